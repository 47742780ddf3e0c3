#pragma once
// Measures recorded or written melodies: where the sound is, and the pitch of a stretch of it.

#include <cstddef>
#include <string>
#include <vector>

namespace notica::test {

struct AudioFile {
    int sampleRate = 0;
    int channels = 0;
    int majorFormat = 0;  // SF_FORMAT_WAV, SF_FORMAT_FLAC, SF_FORMAT_OGG
    int subFormat = 0;    // SF_FORMAT_PCM_16, SF_FORMAT_VORBIS
    std::vector<float> frames;  // the first channel
};

// Reads a whole audio file through libsndfile; throws std::runtime_error when it cannot be opened.
AudioFile readAudioFile(const std::string& path);

// Frames [begin, end) holding sound louder than threshold; begin == end when there is none.
struct SoundingPart {
    std::size_t begin = 0;
    std::size_t end = 0;
};
SoundingPart findSoundingPart(const std::vector<float>& frames, float threshold);

// Stretches of at least minFrames frames no louder than threshold that lie inside frames [begin, end):
// the holes in a sound that should not stop.
std::vector<SoundingPart> findQuietStretches(const std::vector<float>& frames, std::size_t begin, std::size_t end,
                                             float threshold, std::size_t minFrames);

// The fundamental of a square wave between frames begin and end, from its rising zero crossings
// (interpolated between frames); 0 when there are fewer than two crossings.
double measurePitch(const std::vector<float>& frames, std::size_t begin, std::size_t end, int sampleRate);

// The frequency that the PC timer makes of a frequency: 1193180 over the whole divisor.
double timerPitch(int frequency);

}  // namespace notica::test
