#pragma once
// What the tests of notica's file output share: the program run with NOTICA_OUTPUT naming the file
// (and standard input from a file), the 16-bit frames of what it wrote, and frames held against frames.

#include "child_process.h"
#include "tone_analysis.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace notica::test {

// Runs `program` with NOTICA_OUTPUT set to `output` and, when `input` is given, standard input read
// from that file; a sound device that it should not need cannot open. At most 20 s.
inline ChildResult runWritingFile(const std::string& program, const std::vector<std::string>& args,
                                  const std::filesystem::path& output, const std::filesystem::path& input = {})
{
    const std::map<std::string, std::string> env = {{"NOTICA_OUTPUT", output.string()}, {"SDL_AUDIODRIVER", "nonexistent"}};
    if (input.empty())
        return runChild(program, args, env, 20);
    const std::string inputPath = input.string();
    const char* inputName = inputPath.c_str();
    return runChild(program, args, env, 20, [inputName] {
        const int fd = open(inputName, O_RDONLY | O_CLOEXEC);
        if (fd < 0 || dup2(fd, 0) < 0)
            _exit(126);
        close(fd);
    });
}

// The 16-bit frames of a 16-bit audio file (libsndfile reads sample s as s / 32768).
inline std::vector<std::int16_t> pcmOfFile(const std::filesystem::path& path)
{
    const AudioFile audio = readAudioFile(path.string());
    EXPECT_EQ(audio.sampleRate, 48000);
    EXPECT_EQ(audio.channels, 1);
    EXPECT_EQ(audio.subFormat, SF_FORMAT_PCM_16);
    std::vector<std::int16_t> pcm;
    pcm.reserve(audio.frames.size());
    for (const float x : audio.frames)
        pcm.push_back(static_cast<std::int16_t>(std::lrintf(x * 32768.0f)));
    return pcm;
}

// Whether two runs of frames are the same, naming the first frame where they part.
inline ::testing::AssertionResult sameFrames(const std::vector<std::int16_t>& got, const std::vector<std::int16_t>& expected)
{
    const auto parted = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
    if (parted.first == got.end() && parted.second == expected.end())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << got.size() << " frames against " << expected.size()
                                         << ", first different at frame " << parted.first - got.begin();
}

}  // namespace notica::test
