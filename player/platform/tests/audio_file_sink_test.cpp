// The audio file sink on its own: which container holds how many frames, and the RF64 file it
// writes for a WAV too big for RIFF's 32-bit sizes, read back by sox as well as by libsndfile.

#include "audio_file_sink.h"
#include "child_process.h"
#include "temp_folder.h"
#include "timeline.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace notica;
using namespace notica::test;

namespace {

std::string fileBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

std::uint32_t littleEndian32(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
    return value;
}

// Writes frames through a sink of that container into path; the error text, "" when it worked.
std::string writeThroughSink(const std::string& path, AudioContainer container, const std::vector<float>& frames)
{
    std::string error;
    auto sink = AudioFileSink::create(path, container, 48000, error);
    if (!sink)
        return "create: " + error;
    if (!sink->write(frames.data(), frames.size()))
        return "write: " + sink->writeError();
    if (!sink->commit(error))
        return "commit: " + error;
    return "";
}

// A RIFF WAV's size field counts the file less its first 8 bytes: "WAVE", the fmt chunk (8 + 16
// bytes for mono PCM), the data chunk's 8 bytes and the data. 32 bits hold it up to 0xFFFFFFFF.
constexpr std::int64_t riffSizeOf(std::int64_t frames)
{
    return 4 + (8 + 16) + 8 + 2 * frames;
}
constexpr std::int64_t riffLimit = 0xFFFF'FFFFLL;

TEST(AudioContainerChoice, EachTypeHoldsTheFramesItsSizesCount)
{
    // The longest melody the timeline counts, at 48 kHz: some 60 years of frames.
    const std::int64_t longestMelody = timer::positionAfter(timer::maxMelodyPeriods, 48000);
    // T32 L1 MN with 6000 notes: 12.5 hours, 4.32 GB of 16-bit frames.
    const std::int64_t twelveHours = 45000LL * 48000;
    const std::int64_t lastPlainWav = 2'147'483'629;  // 36 + 2 * 2147483629 = 0xFFFFFFFE
    const std::int64_t flacCount = std::int64_t{1} << 36;  // STREAMINFO's 36-bit total
    struct Case {
        AudioFileType type;
        std::int64_t frames;
        std::optional<AudioContainer> container;
    };
    for (const Case& c : {Case{AudioFileType::Wav, 0, AudioContainer::Wav},
                          Case{AudioFileType::Wav, 48000, AudioContainer::Wav},
                          Case{AudioFileType::Wav, lastPlainWav, AudioContainer::Wav},
                          Case{AudioFileType::Wav, lastPlainWav + 1, AudioContainer::Rf64},
                          Case{AudioFileType::Wav, twelveHours, AudioContainer::Rf64},
                          Case{AudioFileType::Wav, longestMelody, AudioContainer::Rf64},
                          Case{AudioFileType::Flac, 0, AudioContainer::Flac},
                          Case{AudioFileType::Flac, twelveHours, AudioContainer::Flac},
                          Case{AudioFileType::Flac, flacCount - 1, AudioContainer::Flac},
                          Case{AudioFileType::Flac, flacCount, std::nullopt},
                          Case{AudioFileType::Flac, longestMelody, std::nullopt},
                          Case{AudioFileType::OggVorbis, 0, AudioContainer::OggVorbis},
                          Case{AudioFileType::OggVorbis, longestMelody, AudioContainer::OggVorbis}}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.type)) + " with " + std::to_string(c.frames) + " frames");
        EXPECT_EQ(containerFor(c.type, c.frames), c.container);
    }
    EXPECT_LE(riffSizeOf(lastPlainWav), riffLimit);
    EXPECT_GT(riffSizeOf(lastPlainWav + 1), riffLimit);
}

TEST(AudioFileSink, APlainWavHasTheHeaderItsSizeRuleCounts)
{
    // The limit above counts 36 header bytes in the RIFF size: what libsndfile writes must agree.
    TempFolder temp("notica-sink");
    const std::string path = (temp.path() / "three.wav").string();
    ASSERT_EQ(writeThroughSink(path, AudioContainer::Wav, {0.25f, -0.25f, 0.5f}), "");
    const std::string bytes = fileBytes(path);
    ASSERT_EQ(bytes.size(), 8 + riffSizeOf(3));
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(littleEndian32(bytes, 4), riffSizeOf(3));
    EXPECT_EQ(bytes.substr(36, 4), "data");
    EXPECT_EQ(littleEndian32(bytes, 40), 6u);
}

TEST(AudioFileSink, Rf64FileReadsBackThroughSoxAndLibsndfile)
{
    TempFolder temp("notica-sink");
    const std::string path = (temp.path() / "big.wav").string();
    // A second of a 1 kHz square at half level, then a quarter second of silence.
    std::vector<float> frames(60000, 0.0f);
    for (std::size_t i = 0; i < 48000; ++i)
        frames[i] = (i / 24) % 2 == 0 ? 0.5f : -0.5f;
    ASSERT_EQ(writeThroughSink(path, AudioContainer::Rf64, frames), "");

    const std::string bytes = fileBytes(path);
    ASSERT_GE(bytes.size(), 12u);
    EXPECT_EQ(bytes.substr(0, 4), "RF64");
    EXPECT_EQ(bytes.substr(8, 4), "WAVE");

    if (!std::filesystem::exists("/usr/bin/sox"))
        GTEST_SKIP() << "no /usr/bin/sox (package sox) to read the file back";
    const ChildResult info = runChild("/usr/bin/sox", {"--i", "-s", path});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.out, "60000\n");
    // sox's samples, as raw 16-bit words, against libsndfile's.
    const ChildResult raw = runChild("/usr/bin/sox", {path, "-t", "raw", "-e", "signed", "-b", "16", "-L", "-"});
    ASSERT_EQ(raw.status, 0) << raw.err;
    ASSERT_EQ(raw.out.size(), 2 * frames.size());
    SF_INFO infoRead = {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &infoRead);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(infoRead.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
    std::vector<short> pcm(frames.size());
    EXPECT_EQ(sf_readf_short(file, pcm.data(), static_cast<sf_count_t>(pcm.size())), 60000);
    sf_close(file);
    EXPECT_EQ(std::memcmp(raw.out.data(), pcm.data(), raw.out.size()), 0);
    EXPECT_NEAR(pcm[0], 16384, 1);
    EXPECT_NEAR(pcm[24], -16384, 1);
    EXPECT_EQ(pcm[50000], 0);
}

}  // namespace
