/*
 * Loads the first channel of an audio file as float samples and finds where such samples are loud,
 * where they fall quiet, and what pitch they have. The functions share no state: they pass sample
 * vectors and half-open frame ranges, so the result of findSoundingPart can bound
 * findQuietStretches or measurePitch. The two pitch functions hand their arguments on unchanged to
 * shared helpers.
 */
#include "tone_analysis.h"

#include "signal_analysis.h"
#include "test_support.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace notica::test {

AudioFile readAudioFile(const std::string& path)
{
    SF_INFO info = {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        throw std::runtime_error("cannot open " + path + ": " + sf_strerror(nullptr));
    AudioFile audio;
    audio.sampleRate = info.samplerate;
    audio.channels = info.channels;
    audio.majorFormat = info.format & SF_FORMAT_TYPEMASK;
    audio.subFormat = info.format & SF_FORMAT_SUBMASK;
    // Read in blocks: a FLAC file without frames gives its length as unknown.
    std::vector<float> block(4096 * static_cast<std::size_t>(info.channels));
    sf_count_t read;
    while ((read = sf_readf_float(file, block.data(), 4096)) > 0) {
        // Samples are interleaved, so with 2 channels the first sample of frame 3 is at index 6.
        for (sf_count_t i = 0; i < read; ++i)
            audio.frames.push_back(block[static_cast<std::size_t>(i * info.channels)]);
    }
    sf_close(file);
    return audio;
}

SoundingPart findSoundingPart(const std::vector<float>& frames, float threshold)
{
    SoundingPart part;
    std::size_t i = 0;
    while (i < frames.size() && std::fabs(frames[i]) <= threshold)
        ++i;
    if (i == frames.size())
        return part;
    // Stops at i + 1 at the latest, since frame i is loud. Quiet frames between loud ones stay
    // inside: 0, 0.5, 0, 0.6, 0 with threshold 0.1 gives [1, 4).
    std::size_t j = frames.size();
    while (j > i && std::fabs(frames[j - 1]) <= threshold)
        --j;
    part.begin = i;
    part.end = j;
    return part;
}

std::vector<SoundingPart> findQuietStretches(const std::vector<float>& frames, std::size_t begin, std::size_t end,
                                             float threshold, std::size_t minFrames)
{
    std::vector<SoundingPart> quiet;
    end = std::min(end, frames.size());
    std::size_t i = begin;
    while (i < end) {
        if (std::fabs(frames[i]) > threshold) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < end && std::fabs(frames[j]) <= threshold)
            ++j;
        // A stretch still quiet at end is cut there, and only its frames inside the range count
        // towards minFrames.
        if (j - i >= minFrames)
            quiet.push_back({i, j});
        i = j;
    }
    return quiet;
}

double measurePitch(const std::vector<float>& frames, std::size_t begin, std::size_t end, int sampleRate)
{
    return zeroCrossingFrequency(frames, begin, end, sampleRate);
}

double timerPitch(int frequency)
{
    return heardFrequency(frequency);
}

}  // namespace notica::test
