#include "tone_engine.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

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

constexpr int minSoundedFrequency = 37;
constexpr int maxFrequency = 32767;

int divisorOf(int frequency)
{
    return static_cast<int>(timer::clockHz / frequency);
}

// The slot's state word: a generation in the high bits, so that a tone taken back and replaced is
// never mistaken for the one render() looked at, and the kind of tone in the low two bits.
constexpr std::uint64_t slotEmpty = 0;
constexpr std::uint64_t slotSilent = 1;
constexpr std::uint64_t slotAudible = 2;
constexpr std::uint64_t kindMask = 3;

}  // namespace

// The wavetables, one per prepared divisor; written only by prepareTone, before they are handed over.
struct ToneEngine::Tables {
    std::vector<std::unique_ptr<float[]>> tables;  // tableSize + 1 points, the last repeating the first
    // Index into tables by divisor, -1 when not prepared; this and the sine cycle are built with the
    // first table, so that constructing an engine costs next to nothing.
    std::vector<std::int16_t> slotOfDivisor;
    std::vector<double> sine;  // one cycle, for building tables
    double partialLimitHz = 0;

    // The table of a prepared divisor, in O(1); nullptr when it is not prepared.
    const float* tableOf(int divisor) const
    {
        if (slotOfDivisor.empty() || slotOfDivisor[static_cast<std::size_t>(divisor)] < 0)
            return nullptr;
        return tables[static_cast<std::size_t>(slotOfDivisor[static_cast<std::size_t>(divisor)])].get();
    }
};

// What the two sides share. Every field is an atomic, so no access is a data race.
struct ToneEngine::Shared {
    // The hand-over slot: the control side writes the fields while the state is empty, then publishes
    // them with a release store of the state; render() reads them after an acquire load and takes them
    // with a compare-exchange to empty.
    std::atomic<std::uint64_t> slotState{slotEmpty};
    std::atomic<const float*> slotTable{nullptr};
    std::atomic<std::uint32_t> slotIncrement{0};
    std::atomic<std::int64_t> slotPeriods{0};
    std::atomic<std::uint32_t> slotTone{0};

    std::atomic<std::uint32_t> silenceRequests{0};

    // The progress, published by render() under a sequence lock that only the reader retries.
    std::atomic<std::uint32_t> progressSequence{0};
    std::atomic<std::int64_t> framesRendered{0};
    std::atomic<std::uint32_t> soundingTone{0};
    std::atomic<std::int64_t> soundingStart{0};
    std::atomic<std::int64_t> soundingEnd{0};
    std::atomic<std::uint32_t> previousTone{0};
    std::atomic<std::int64_t> previousStart{0};
    std::atomic<std::int64_t> previousEnd{0};
    std::atomic<bool> idle{true};

    static_assert(std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<std::int64_t>::is_always_lock_free
                      && std::atomic<const float*>::is_always_lock_free,
                  "the hand-over must be lock-free");
};

// Render side only.
struct ToneEngine::RenderState {
    struct Sounding {
        bool valid = false;
        const float* table = nullptr;  // nullptr: silence (frequency 0, or above every partial kept)
        std::uint32_t phaseIncrement = 0;
        std::uint32_t tone = 0;
        std::int64_t startFrame = 0;
        std::int64_t endFrame = 0;
    };

    explicit RenderState(int sampleRate) : timeline(sampleRate) {}

    ToneTimeline timeline;
    Sounding sounding;
    EngineProgress::Span previous;
    std::int64_t framesRendered = 0;
    std::uint32_t silenceSeen = 0;
    int fadeFrames = 0;
    std::vector<float> fadeGain;      // fadeFrames + 1 points of a raised cosine, 0 to 1
    const float* oscTable = nullptr;  // the table of the last audible tone that took over
    std::uint32_t oscIncrement = 0;
    std::uint32_t phase = 0;
    int envelope = 0;  // 0 (off) .. fadeFrames (full)
};

namespace {

// A 50% square as the sum of its odd harmonics below the partial limit.
void buildSquare(float* table, double frequency, const std::vector<double>& sine, double partialLimitHz)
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

std::uint32_t phaseIncrementOf(int frequency, int sampleRate)
{
    const double heardHz = static_cast<double>(timer::clockHz) / divisorOf(frequency);
    return static_cast<std::uint32_t>(std::llround(heardHz / sampleRate * 4294967296.0));
}

}  // namespace

struct ToneEngine::Renderer {
    RenderState& s;
    Shared& shared;

    void publish()
    {
        const std::uint32_t sequence = shared.progressSequence.load(std::memory_order_relaxed);
        shared.progressSequence.store(sequence + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        shared.framesRendered.store(s.framesRendered, std::memory_order_relaxed);
        shared.soundingTone.store(s.sounding.valid ? s.sounding.tone : 0, std::memory_order_relaxed);
        shared.soundingStart.store(s.sounding.startFrame, std::memory_order_relaxed);
        shared.soundingEnd.store(s.sounding.endFrame, std::memory_order_relaxed);
        shared.previousTone.store(s.previous.tone, std::memory_order_relaxed);
        shared.previousStart.store(s.previous.startFrame, std::memory_order_relaxed);
        shared.previousEnd.store(s.previous.endFrame, std::memory_order_relaxed);
        shared.idle.store(!s.sounding.valid && s.envelope == 0, std::memory_order_relaxed);
        shared.progressSequence.store(sequence + 2, std::memory_order_release);
    }

    void endSounding()
    {
        if (s.sounding.valid) {
            s.previous = {s.sounding.tone, s.sounding.startFrame, std::min(s.sounding.endFrame, s.framesRendered)};
            s.sounding.valid = false;
        }
    }

    // Takes the published tone over, if there is one: it follows the sounding tone when that ended
    // exactly here, otherwise it starts a new chain now.
    bool takePending()
    {
        const std::uint64_t state = shared.slotState.load(std::memory_order_acquire);
        if ((state & kindMask) == slotEmpty)
            return false;
        RenderState::Sounding next;
        next.valid = true;
        next.table = shared.slotTable.load(std::memory_order_relaxed);
        next.phaseIncrement = shared.slotIncrement.load(std::memory_order_relaxed);
        next.tone = shared.slotTone.load(std::memory_order_relaxed);
        const std::int64_t periods = shared.slotPeriods.load(std::memory_order_relaxed);
        std::uint64_t expected = state;
        if (!shared.slotState.compare_exchange_strong(expected, state & ~kindMask, std::memory_order_acq_rel))
            return false;  // taken back meanwhile
        const bool follows = s.sounding.valid && s.framesRendered == s.sounding.endFrame;
        endSounding();
        if (!follows)
            s.timeline.startChain(s.framesRendered);
        next.startFrame = s.framesRendered;
        next.endFrame = s.timeline.append(periods);
        s.sounding = next;
        if (next.table) {
            if (s.envelope == 0)
                s.phase = 0;  // sound after silence starts on a rising zero crossing
            s.oscTable = next.table;
            s.oscIncrement = next.phaseIncrement;
        }
        publish();
        return true;
    }

    void advanceEndedTones()
    {
        if (!s.sounding.valid || s.framesRendered >= s.sounding.endFrame) {
            if (!takePending())
                endSounding();
        }
    }

    bool audibleToneWaits() const
    {
        return (shared.slotState.load(std::memory_order_acquire) & kindMask) == slotAudible;
    }

    void oscillate(float* out, std::size_t frameCount)
    {
        const float* t = s.oscTable;
        std::uint32_t ph = s.phase;
        const std::uint32_t inc = s.oscIncrement;
        for (std::size_t i = 0; i < frameCount; ++i) {
            ph += inc;
            const std::uint32_t index = ph >> fractionBits;
            const float fraction = static_cast<float>(ph & fractionMask) * fractionScale;
            const float a = t[index];
            out[i] = a + (t[index + 1] - a) * fraction;
        }
        s.phase = ph;
    }

    // Frames at full level when wanted and faded in, zeros when unwanted and faded out, otherwise one
    // step of the raised-cosine envelope per frame.
    void renderSegment(float* out, std::size_t frameCount, bool wanted)
    {
        if (wanted && s.envelope == s.fadeFrames) {
            oscillate(out, frameCount);
            return;
        }
        if ((!wanted && s.envelope == 0) || !s.oscTable) {
            std::fill(out, out + frameCount, 0.0f);
            return;
        }
        oscillate(out, frameCount);
        for (std::size_t i = 0; i < frameCount; ++i) {
            float gain;
            if (wanted) {
                s.envelope = std::min(s.envelope + 1, s.fadeFrames);
                gain = s.fadeGain[static_cast<std::size_t>(s.envelope)];
            } else {
                gain = s.fadeGain[static_cast<std::size_t>(s.envelope)];
                s.envelope = std::max(s.envelope - 1, 0);
            }
            out[i] *= gain;
        }
    }

    void render(float* out, std::size_t frameCount)
    {
        const std::uint32_t silence = shared.silenceRequests.load(std::memory_order_acquire);
        if (silence != s.silenceSeen) {
            s.silenceSeen = silence;
            endSounding();
        }
        std::size_t done = 0;
        while (done < frameCount) {
            advanceEndedTones();
            std::size_t count = frameCount - done;
            bool wanted = false;
            if (s.sounding.valid) {
                const std::int64_t left = s.sounding.endFrame - s.framesRendered;
                std::int64_t segment = left;
                if (s.sounding.table) {
                    // Fade out over the last frames unless an audible tone follows without a gap.
                    if (audibleToneWaits()) {
                        wanted = true;
                    } else if (left > s.fadeFrames) {
                        wanted = true;
                        segment = left - s.fadeFrames;
                    }
                }
                count = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(count), segment));
            }
            renderSegment(out + done, count, wanted);
            done += count;
            s.framesRendered += static_cast<std::int64_t>(count);
        }
        advanceEndedTones();
        publish();
    }
};

ToneEngine::ToneEngine(int sampleRate)
    : sampleRate_(sampleRate), tables_(std::make_unique<Tables>()), shared_(std::make_unique<Shared>()),
      render_(std::make_unique<RenderState>(sampleRate))
{
    if (sampleRate < 8000 || sampleRate > 768000)
        throw std::invalid_argument("ToneEngine: sample rate out of range");
    periodFrames_ = (timer::countsPerPeriod * sampleRate + timer::clockHz - 1) / timer::clockHz;
    RenderState& r = *render_;
    r.fadeFrames = static_cast<int>(std::clamp<std::int64_t>(std::llround(sampleRate / 1000.0), 1,
                                                             std::max<std::int64_t>(1, periodFrames_ - 1)));
    r.fadeGain.resize(static_cast<std::size_t>(r.fadeFrames) + 1);
    for (int i = 0; i <= r.fadeFrames; ++i)
        r.fadeGain[static_cast<std::size_t>(i)] = static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * i / r.fadeFrames));
    Tables& t = *tables_;
    t.partialLimitHz = std::min(highestPartialHz, 0.45 * sampleRate);
}

ToneEngine::~ToneEngine() = default;

bool ToneEngine::accepts(int frequency, int lengthTicks)
{
    const bool frequencyOk = frequency == 0 || (frequency >= minSoundedFrequency && frequency <= maxFrequency);
    return frequencyOk && lengthTicks >= 0 && lengthTicks <= 65535;
}

namespace {

// Whether a frequency sounds at all: 0 is silence, and so is a pitch above every partial kept.
bool isAudible(int frequency, double partialLimitHz)
{
    return frequency >= minSoundedFrequency
        && static_cast<double>(timer::clockHz) / divisorOf(frequency) < partialLimitHz;
}

}  // namespace

void ToneEngine::prepareTone(int frequency)
{
    if (!accepts(frequency, 0))
        throw std::invalid_argument("ToneEngine::prepareTone: frequency out of range");
    Tables& t = *tables_;
    if (!isAudible(frequency, t.partialLimitHz) || isPrepared(frequency))
        return;
    if (t.tables.size() >= static_cast<std::size_t>(maxPreparedDivisors))
        throw std::length_error("ToneEngine::prepareTone: too many distinct frequencies");
    if (t.sine.empty()) {
        t.slotOfDivisor.assign(static_cast<std::size_t>(divisorOf(minSoundedFrequency)) + 1, -1);
        t.sine.resize(tableSize);
        for (std::uint32_t i = 0; i < tableSize; ++i)
            t.sine[i] = std::sin(2.0 * std::numbers::pi * i / tableSize);
    }
    auto table = std::make_unique<float[]>(tableSize + 1);
    const int divisor = divisorOf(frequency);
    buildSquare(table.get(), static_cast<double>(timer::clockHz) / divisor, t.sine, t.partialLimitHz);
    t.slotOfDivisor[static_cast<std::size_t>(divisor)] = static_cast<std::int16_t>(t.tables.size());
    t.tables.push_back(std::move(table));
}

bool ToneEngine::isPrepared(int frequency) const
{
    if (!accepts(frequency, 0))
        return false;
    if (!isAudible(frequency, tables_->partialLimitHz))
        return true;
    return tables_->tableOf(divisorOf(frequency)) != nullptr;
}

void ToneEngine::handOver(Tone tone)
{
    if (!accepts(tone.frequency, tone.lengthTicks))
        throw std::invalid_argument("ToneEngine::handOver: frequency or length out of range");
    if (!isPrepared(tone.frequency))
        throw std::logic_error("ToneEngine::handOver: frequency not prepared");
    Shared& sh = *shared_;
    if (tone.lengthTicks == 0) {
        ++handedOver_;
        silenceTones();
        return;
    }
    const std::uint64_t state = sh.slotState.load(std::memory_order_acquire);
    if ((state & kindMask) != slotEmpty)
        throw std::logic_error("ToneEngine::handOver: a tone is already pending");
    ++handedOver_;
    const float* table = nullptr;
    if (isAudible(tone.frequency, tables_->partialLimitHz))
        table = tables_->tableOf(divisorOf(tone.frequency));
    sh.slotTable.store(table, std::memory_order_relaxed);
    sh.slotIncrement.store(table ? phaseIncrementOf(tone.frequency, sampleRate_) : 0, std::memory_order_relaxed);
    sh.slotPeriods.store(timer::periodsOfTicks(tone.lengthTicks), std::memory_order_relaxed);
    sh.slotTone.store(handedOver_, std::memory_order_relaxed);
    lastPublished_ = handedOver_;
    const std::uint64_t generation = (state & ~kindMask) + 4;
    sh.slotState.store(generation | (table ? slotAudible : slotSilent), std::memory_order_release);
}

bool ToneEngine::withdrawHandOver()
{
    Shared& sh = *shared_;
    std::uint64_t state = sh.slotState.load(std::memory_order_acquire);
    while ((state & kindMask) != slotEmpty) {
        if (sh.slotState.compare_exchange_weak(state, state & ~kindMask, std::memory_order_acq_rel)) {
            lastPublished_ = 0;
            return true;
        }
    }
    return false;
}

void ToneEngine::silenceTones()
{
    withdrawHandOver();
    lastPublished_ = 0;
    shared_->silenceRequests.store(++silenceRequests_, std::memory_order_release);
}

void ToneEngine::endWithSoundingTone()
{
    withdrawHandOver();
    const EngineProgress p = progress();
    if (p.sounding.tone != 0 && p.sounding.startFrame >= p.framesRendered)
        silenceTones();
}

void ToneEngine::render(float* out, std::size_t frameCount)
{
    // Real-time code: no allocation, no lock, no system call, no wait in here or below.
    Renderer{*render_, *shared_}.render(out, frameCount);
}

EngineProgress ToneEngine::progress() const
{
    const Shared& sh = *shared_;
    EngineProgress p;
    for (;;) {
        const std::uint32_t before = sh.progressSequence.load(std::memory_order_acquire);
        if (before % 2 == 0) {
            p.framesRendered = sh.framesRendered.load(std::memory_order_relaxed);
            p.sounding = {sh.soundingTone.load(std::memory_order_relaxed), sh.soundingStart.load(std::memory_order_relaxed),
                          sh.soundingEnd.load(std::memory_order_relaxed)};
            p.previous = {sh.previousTone.load(std::memory_order_relaxed), sh.previousStart.load(std::memory_order_relaxed),
                          sh.previousEnd.load(std::memory_order_relaxed)};
            p.idle = sh.idle.load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (sh.progressSequence.load(std::memory_order_relaxed) == before)
                return p;
        }
    }
}

bool ToneEngine::readyForHandOver(std::int64_t marginFrames) const
{
    if (hasPendingTone())
        return false;
    const EngineProgress p = progress();
    // The tone handed over last must have been taken: render() publishes that right after taking it.
    if (lastPublished_ != 0 && std::max(p.sounding.tone, p.previous.tone) < lastPublished_)
        return false;
    return p.sounding.tone == 0 || p.sounding.endFrame - p.framesRendered <= marginFrames;
}

bool ToneEngine::hasPendingTone() const
{
    return (shared_->slotState.load(std::memory_order_acquire) & kindMask) != slotEmpty;
}

std::int64_t ToneEngine::periodFrames() const
{
    return periodFrames_;
}

int ToneEngine::sampleRate() const
{
    return sampleRate_;
}

std::uint32_t ToneEngine::tonesHandedOver() const
{
    return handedOver_;
}

}  // namespace notica
