#pragma once
// Fakes for the tests: a sink that keeps frames in memory and a keyboard that plays a script.

#include "keyboard.h"
#include "offline_tone_output.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace notica::test {

class VectorSink : public FrameSink {
public:
    bool write(const float* frames, std::size_t frameCount) override
    {
        this->frames.insert(this->frames.end(), frames, frames + frameCount);
        return true;
    }
    std::vector<float> frames;
};

// Returns the scripted key for each call, counted from 1, and "" for every other call.
class ScriptedKeyboard : public Keyboard {
public:
    explicit ScriptedKeyboard(std::map<int, std::string> keys = {}) : keys_(std::move(keys)) {}
    std::string takeKey() override
    {
        ++calls;
        const auto it = keys_.find(calls);
        return it == keys_.end() ? std::string() : it->second;
    }
    int calls = 0;

private:
    std::map<int, std::string> keys_;
};

// The frame after `periods` whole timer periods from the start of the sound, at 48 000 Hz.
inline std::int64_t boundaryFrame(std::int64_t periods)
{
    return std::llround(static_cast<double>(periods) * 2048.0 * 48000.0 / 1193180.0);
}

// The frequency that the timer chip really makes for a requested one.
inline double heardFrequency(int frequency)
{
    return 1193180.0 / (1193180 / frequency);
}

}  // namespace notica::test
