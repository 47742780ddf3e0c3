#include "tone_engine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace notica {

namespace {

// One cycle of a band-limited square per table, read with a 32-bit phase: the top bits index the
// table, the rest interpolate linearly. With 4096 points the images that the interpolation makes
// stay far below the tone, also for the 270 partials of the lowest tone.
constexpr int tableBits = 12;
constexpr std::uint32_t tableSize = 1u << tableBits;
constexpr int fractionBits = 32 - tableBits;
constexpr std::uint32_t fractionMask = (1u << fractionBits) - 1;
constexpr float fractionScale = 1.0f / static_cast<float>(1u << fractionBits);

// The square's nominal level, -12 dBFS: its band-limited edges overshoot by about 9%.
constexpr double squareLevel = 0.25;
// Partials are kept below this frequency (and below 0.45 of the sample rate).
constexpr double highestPartialHz = 20000.0;
// Distinct divisors that can be prepared at once: a whole tone table plus a few.
constexpr int slotCapacity = 128;

struct Slot {
    int divisor = 0;  // 0: unused
    std::unique_ptr<float[]> table;  // tableSize + 1 points, the last repeating the first
};

struct Tone {
    const float* table = nullptr;  // nullptr: silence (frequency 0, or above every partial kept)
    std::uint32_t phaseIncrement = 0;
    std::int64_t endPeriod = 0;  // timer periods from the start of the sound to this tone's end
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;
    bool valid = false;
};

}  // namespace

struct ToneEngine::State {
    int sampleRate = 0;
    int fadeFrames = 0;
    std::int64_t periodFrames = 0;
    double partialLimitHz = 0;
    std::vector<float> fadeGain;  // fadeFrames + 1 points of a raised cosine, 0 to 1
    std::vector<double> sine;     // one cycle, for building tables

    // Playback thread only: which slot holds which divisor, and the slots that handed-over tones may
    // still read (the last two tones and the last two audible ones), which prepareTone never reuses.
    std::array<Slot, slotCapacity> slots;
    int slotsUsed = 0;
    int nextReuse = 0;
    std::array<int, 2> recentSlots{-1, -1};
    std::array<int, 2> recentAudibleSlots{-1, -1};

    // Shared with render(); the caller's lock serialises access.
    Tone sounding;
    Tone pending;
    std::int64_t framesRendered = 0;
    std::int64_t soundStartFrame = 0;
    const float* oscTable = nullptr;  // the table of the last audible tone that took over
    std::uint32_t oscIncrement = 0;
    std::uint32_t phase = 0;
    int envelope = 0;  // 0 (off) .. fadeFrames (full)

    std::int64_t boundaryFrame(std::int64_t periods) const
    {
        const std::int64_t counts = periods * timerCountsPerPeriod * sampleRate;
        return soundStartFrame + (counts + timerHz / 2) / timerHz;
    }

    int divisorOf(int frequency) const { return static_cast<int>(timerHz / frequency); }

    bool isProtected(int slot) const
    {
        return std::find(recentSlots.begin(), recentSlots.end(), slot) != recentSlots.end()
            || std::find(recentAudibleSlots.begin(), recentAudibleSlots.end(), slot)
            != recentAudibleSlots.end();
    }

    // The slot holding the table for this frequency, built if needed; -1 for a silent tone.
    int prepareSlot(int frequency)
    {
        if (frequency < 37 || frequency > 32767)
            return -1;
        const int divisor = divisorOf(frequency);
        const double heardHz = static_cast<double>(timerHz) / divisor;
        if (heardHz >= partialLimitHz)
            return -1;
        for (int i = 0; i < slotsUsed; ++i) {
            if (slots[i].divisor == divisor)
                return i;
        }
        int slot;
        if (slotsUsed < slotCapacity) {
            slot = slotsUsed++;
        } else {
            do {
                slot = nextReuse;
                nextReuse = (nextReuse + 1) % slotCapacity;
            } while (isProtected(slot));
        }
        Slot& s = slots[slot];
        s.divisor = 0;
        if (!s.table)
            s.table = std::make_unique<float[]>(tableSize + 1);
        buildSquare(s.table.get(), heardHz);
        s.divisor = divisor;
        return slot;
    }

    // A 50% square as the sum of its odd harmonics below the partial limit.
    void buildSquare(float* table, double frequency) const
    {
        std::vector<double> sum(tableSize, 0.0);
        for (int k = 1; k * frequency < partialLimitHz; k += 2) {
            const double weight = 1.0 / k;
            for (std::uint32_t i = 0; i < tableSize; ++i)
                sum[i] += weight * sine[(static_cast<std::uint32_t>(k) * i) & (tableSize - 1)];
        }
        const double scale = squareLevel * 4.0 / std::numbers::pi;
        for (std::uint32_t i = 0; i < tableSize; ++i)
            table[i] = static_cast<float>(scale * sum[i]);
        table[tableSize] = table[0];
    }

    std::uint32_t phaseIncrementOf(int frequency) const
    {
        const double heardHz = static_cast<double>(timerHz) / divisorOf(frequency);
        return static_cast<std::uint32_t>(std::llround(heardHz / sampleRate * 4294967296.0));
    }

    void takeOver(const Tone& tone)
    {
        sounding = tone;
        if (tone.table) {
            if (envelope == 0)
                phase = 0;  // sound after silence starts on a rising zero crossing
            oscTable = tone.table;
            oscIncrement = tone.phaseIncrement;
        }
    }

    void advanceEndedTones()
    {
        while (sounding.valid && framesRendered >= sounding.endFrame) {
            if (pending.valid) {
                const Tone next = pending;
                pending.valid = false;
                takeOver(next);
            } else {
                sounding.valid = false;
            }
        }
    }

    void oscillate(float* out, std::size_t frameCount)
    {
        const float* t = oscTable;
        std::uint32_t ph = phase;
        const std::uint32_t inc = oscIncrement;
        for (std::size_t i = 0; i < frameCount; ++i) {
            ph += inc;
            const std::uint32_t index = ph >> fractionBits;
            const float fraction = static_cast<float>(ph & fractionMask) * fractionScale;
            const float a = t[index];
            out[i] = a + (t[index + 1] - a) * fraction;
        }
        phase = ph;
    }

    // Frames at full level when wanted and faded in, zeros when unwanted and faded out, otherwise one
    // step of the raised-cosine envelope per frame.
    void renderSegment(float* out, std::size_t frameCount, bool wanted)
    {
        if (wanted && envelope == fadeFrames) {
            oscillate(out, frameCount);
            return;
        }
        if ((!wanted && envelope == 0) || !oscTable) {
            std::fill(out, out + frameCount, 0.0f);
            return;
        }
        oscillate(out, frameCount);
        for (std::size_t i = 0; i < frameCount; ++i) {
            float gain;
            if (wanted) {
                envelope = std::min(envelope + 1, fadeFrames);
                gain = fadeGain[envelope];
            } else {
                gain = fadeGain[envelope];
                envelope = std::max(envelope - 1, 0);
            }
            out[i] *= gain;
        }
    }
};

ToneEngine::ToneEngine(int sampleRate) : state_(std::make_unique<State>())
{
    if (sampleRate < 8000 || sampleRate > 768000)
        throw std::invalid_argument("ToneEngine: sample rate out of range");
    State& s = *state_;
    s.sampleRate = sampleRate;
    s.periodFrames = (timerCountsPerPeriod * sampleRate + timerHz - 1) / timerHz;
    s.fadeFrames = static_cast<int>(std::clamp<std::int64_t>(std::llround(sampleRate / 1000.0), 1,
                                                             std::max<std::int64_t>(1, s.periodFrames - 1)));
    s.partialLimitHz = std::min(highestPartialHz, 0.45 * sampleRate);
    s.fadeGain.resize(static_cast<std::size_t>(s.fadeFrames) + 1);
    for (int i = 0; i <= s.fadeFrames; ++i)
        s.fadeGain[i] = static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * i / s.fadeFrames));
    s.sine.resize(tableSize);
    for (std::uint32_t i = 0; i < tableSize; ++i)
        s.sine[i] = std::sin(2.0 * std::numbers::pi * i / tableSize);
}

ToneEngine::~ToneEngine() = default;

bool ToneEngine::accepts(int frequency, double lengthTicks)
{
    const bool frequencyOk = frequency == 0 || (frequency >= 37 && frequency <= 32767);
    return frequencyOk && lengthTicks >= 0.0 && lengthTicks < 65535.5;
}

void ToneEngine::prepareTone(int frequency)
{
    state_->prepareSlot(frequency);
}

void ToneEngine::soundTone(int frequency, double lengthTicks)
{
    if (!accepts(frequency, lengthTicks))
        throw std::invalid_argument("ToneEngine::soundTone: frequency or length out of range");
    State& s = *state_;
    if (lengthTicks == 0.0) {
        silenceTones();
        return;
    }
    if (s.pending.valid)
        throw std::logic_error("ToneEngine::soundTone: a tone is already pending");

    const int slot = s.prepareSlot(frequency);
    s.recentSlots = {s.recentSlots[1], slot};
    if (slot >= 0)
        s.recentAudibleSlots = {s.recentAudibleSlots[1], slot};

    Tone tone;
    tone.valid = true;
    if (slot >= 0) {
        tone.table = s.slots[slot].table.get();
        tone.phaseIncrement = s.phaseIncrementOf(frequency);
    }
    const auto periods = std::clamp<std::int64_t>(
        static_cast<std::int64_t>(std::nearbyint(lengthTicks * periodsPerTick)), 1, maxPeriodsPerTone);
    if (s.sounding.valid) {
        tone.endPeriod = s.sounding.endPeriod + periods;
        tone.startFrame = s.sounding.endFrame;
        tone.endFrame = s.boundaryFrame(tone.endPeriod);
        s.pending = tone;
    } else {
        s.soundStartFrame = s.framesRendered;
        tone.endPeriod = periods;
        tone.startFrame = s.framesRendered;
        tone.endFrame = s.boundaryFrame(tone.endPeriod);
        s.takeOver(tone);
    }
}

void ToneEngine::silenceTones()
{
    state_->sounding.valid = false;
    state_->pending.valid = false;
}

void ToneEngine::endWithSoundingTone()
{
    State& s = *state_;
    s.pending.valid = false;
    if (s.sounding.valid && s.framesRendered <= s.sounding.startFrame)
        s.sounding.valid = false;
}

void ToneEngine::render(float* out, std::size_t frameCount)
{
    // Audio thread: no allocation, no lock, no wait in here.
    State& s = *state_;
    std::size_t done = 0;
    while (done < frameCount) {
        s.advanceEndedTones();
        std::size_t count = frameCount - done;
        bool wanted = false;
        if (s.sounding.valid) {
            const std::int64_t left = s.sounding.endFrame - s.framesRendered;
            std::int64_t segment = left;
            if (s.sounding.table) {
                // Fade out over the last frames unless an audible tone follows without a gap.
                const bool audibleNext = s.pending.valid && s.pending.table;
                if (audibleNext) {
                    wanted = true;
                } else if (left > s.fadeFrames) {
                    wanted = true;
                    segment = left - s.fadeFrames;
                }
            }
            count = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(count), segment));
        }
        s.renderSegment(out + done, count, wanted);
        done += count;
        s.framesRendered += static_cast<std::int64_t>(count);
    }
    s.advanceEndedTones();
}

bool ToneEngine::isIdle() const
{
    return !state_->sounding.valid && !state_->pending.valid && state_->envelope == 0;
}

bool ToneEngine::hasPendingTone() const
{
    return state_->pending.valid;
}

std::int64_t ToneEngine::framesLeftInSoundingTone() const
{
    return state_->sounding.valid ? state_->sounding.endFrame - state_->framesRendered : 0;
}

bool ToneEngine::readyForHandOver(std::int64_t marginFrames) const
{
    return !state_->pending.valid && framesLeftInSoundingTone() <= marginFrames;
}

std::int64_t ToneEngine::periodFrames() const
{
    return state_->periodFrames;
}

std::int64_t ToneEngine::framesRendered() const
{
    return state_->framesRendered;
}

int ToneEngine::sampleRate() const
{
    return state_->sampleRate;
}

}  // namespace notica
