#include "square_wave.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>
#include <numbers>
#include <string>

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

constexpr int maxDivisor = 65535;  // the timer's 16-bit counter
constexpr int minSampleRate = 8000;
constexpr int maxSampleRate = 768000;

double heardHzOf(int divisor)
{
    return static_cast<double>(timer::clockHz) / divisor;
}

// The odd partials a square of divisor's pitch keeps below the limit; 0 for a pitch above it, which
// sounds as silence.
int partialCountOf(int divisor, double partialLimitHz)
{
    const double frequency = heardHzOf(divisor);
    int count = 0;
    for (int k = 1; k * frequency < partialLimitHz; k += 2)
        ++count;
    return count;
}

// A 50% square as the sum of its first odd harmonics, one table for each count asked for: the shape
// depends only on that count, and the pitch only on the speed it is read at. Each table adds the
// harmonics the one before it lacks, so all of them together cost what the largest alone does.
std::map<int, std::unique_ptr<float[]>> buildSquares(const std::set<int>& partialCounts)
{
    std::map<int, std::unique_ptr<float[]>> tables;
    std::vector<double> sine(tableSize);
    for (std::uint32_t i = 0; i < tableSize; ++i)
        sine[i] = std::sin(2.0 * std::numbers::pi * i / tableSize);
    std::vector<double> sum(tableSize, 0.0);
    const double scale = squareLevel * 4.0 / std::numbers::pi;
    int added = 0;
    for (const int count : partialCounts) {
        for (; added < count; ++added) {
            const std::uint32_t k = 2 * static_cast<std::uint32_t>(added) + 1;
            const double weight = 1.0 / k;
            for (std::uint32_t i = 0; i < tableSize; ++i)
                sum[i] += weight * sine[(k * i) & (tableSize - 1)];
        }
        auto table = std::make_unique<float[]>(tableSize + 1);
        for (std::uint32_t i = 0; i < tableSize; ++i)
            table[i] = static_cast<float>(scale * sum[i]);
        table[tableSize] = table[0];
        tables.emplace(count, std::move(table));
    }
    return tables;
}

}  // namespace

bool SquareWave::accepts(int divisor)
{
    return divisor >= 0 && divisor <= maxDivisor;
}

Result<void> SquareWave::check(const Melody& melody, int sampleRate)
{
    if (sampleRate < minSampleRate || sampleRate > maxSampleRate)
        return Failure{"a sample rate of " + std::to_string(sampleRate) + " Hz, outside " + std::to_string(minSampleRate)
                       + " to " + std::to_string(maxSampleRate)};
    for (const MelodyTone& tone : melody.tones) {
        if (!accepts(tone.divisor))
            return Failure{"note " + std::to_string(tone.note) + " has the timer divisor " + std::to_string(tone.divisor)
                           + ", outside 0 to " + std::to_string(maxDivisor)};
    }
    return {};
}

SquareWave::SquareWave(const Timeline& timeline, int sampleRate)
    : timeline_(timeline), sampleRate_(std::clamp(sampleRate, minSampleRate, maxSampleRate))
{
    sampleRate = sampleRate_;
    const std::int64_t periodFrames = (timer::countsPerPeriod * sampleRate + timer::clockHz - 1) / timer::clockHz;
    fadeFrames_ = std::clamp<std::int64_t>(std::llround(sampleRate / 1000.0), 1, std::max<std::int64_t>(1, periodFrames - 1));
    fadeGain_.resize(static_cast<std::size_t>(fadeFrames_) + 1);
    for (std::int64_t i = 0; i <= fadeFrames_; ++i)
        fadeGain_[static_cast<std::size_t>(i)] =
            static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(i) / static_cast<double>(fadeFrames_)));

    // The partials each pitch keeps, once for each divisor in the melody.
    const double partialLimitHz = std::min(highestPartialHz, 0.45 * sampleRate);
    std::unordered_map<int, int> partialsOfDivisor;
    std::set<int> partialCounts;
    for (int k = 1; k <= timeline.toneCount(); ++k) {
        const int divisor = timeline.divisor(k);
        if (divisor == 0 || !accepts(divisor) || partialsOfDivisor.contains(divisor))
            continue;
        const int count = partialCountOf(divisor, partialLimitHz);
        partialsOfDivisor.emplace(divisor, count);
        if (count > 0)
            partialCounts.insert(count);
    }
    tables_ = buildSquares(partialCounts);

    for (const auto& [divisor, count] : partialsOfDivisor) {
        if (count > 0)
            voices_.emplace(divisor, Voice{tables_.at(count).get(),
                                           static_cast<std::uint32_t>(std::llround(heardHzOf(divisor) / sampleRate * 4294967296.0))});
    }

    // The phase is carried from tone to tone; every checkpoint keeps it, so that rendering can start
    // anywhere after walking at most that many tones.
    if (timeline.toneCount() == 0)
        return;
    checkpoints_.reserve(static_cast<std::size_t>(timeline.toneCount() / Timeline::checkpointTones + 1));
    Cursor tone;
    enter(tone);
    for (;;) {
        if ((tone.k - 1) % Timeline::checkpointTones == 0)
            checkpoints_.push_back(tone.before);
        if (tone.k == timeline.toneCount())
            break;
        advance(tone);
    }
}

SquareWave::~SquareWave() = default;

SquareWave::Voice SquareWave::voiceOf(int divisor) const
{
    const auto found = voices_.find(divisor);
    return found == voices_.end() ? Voice{} : found->second;
}

void SquareWave::enter(Cursor& tone) const
{
    const std::int64_t length = timeline_.lengthPeriods(tone.k);
    tone.startFrame = timer::positionAfter(tone.startPeriods, sampleRate_);
    tone.endFrame = timer::positionAfter(tone.startPeriods + length, sampleRate_);
    tone.voice = voiceOf(timeline_.divisor(tone.k));
    const bool sounds = tone.voice.table != nullptr && length > 0;
    tone.fadesIn = sounds && !tone.before.sound;
    tone.startPhase = sounds && tone.before.sound ? tone.before.phase : 0;
}

void SquareWave::advance(Cursor& tone) const
{
    if (timeline_.lengthPeriods(tone.k) > 0) {
        tone.before.sound = tone.voice.table != nullptr;
        tone.before.phase = tone.startPhase + tone.voice.phaseIncrement * static_cast<std::uint32_t>(tone.endFrame - tone.startFrame);
    }
    tone.startPeriods += timeline_.lengthPeriods(tone.k);
    ++tone.k;
    if (tone.k <= timeline_.toneCount())
        enter(tone);
}

SquareWave::Cursor SquareWave::cursorAt(int k) const
{
    const int checkpoint = (k - 1) / Timeline::checkpointTones;
    Cursor tone;
    tone.k = checkpoint * Timeline::checkpointTones + 1;
    tone.startPeriods = timeline_.startPeriods(tone.k);
    tone.before = checkpoints_[static_cast<std::size_t>(checkpoint)];
    enter(tone);
    while (tone.k < k)
        advance(tone);
    return tone;
}

SquareWave::Cursor SquareWave::cursorHolding(std::int64_t frame) const
{
    if (lastRendered_ && lastRendered_->startFrame <= frame) {
        Cursor tone = *lastRendered_;
        for (int steps = 0; steps < Timeline::checkpointTones && tone.k <= timeline_.toneCount(); ++steps) {
            if (frame < tone.endFrame)
                return tone;
            advance(tone);
        }
    }
    return cursorAt(timeline_.toneAt(frame, sampleRate_));
}

bool SquareWave::audibleAfter(int k) const
{
    for (int next = k + 1; next <= timeline_.toneCount(); ++next) {
        if (timeline_.lengthPeriods(next) > 0)
            return voiceOf(timeline_.divisor(next)).table != nullptr;
    }
    return false;
}

std::int64_t SquareWave::endFrame(int k) const
{
    if (k <= 0)
        return 0;
    return timeline_.end(std::min(k, timeline_.toneCount()), sampleRate_);
}

std::int64_t SquareWave::totalFrames() const
{
    return endFrame(timeline_.toneCount());
}

void SquareWave::renderTone(const Cursor& tone, bool fadesOut, std::int64_t from, float* out, std::size_t count) const
{
    if (!tone.voice.table) {
        std::fill(out, out + count, 0.0f);
        return;
    }
    const float* table = tone.voice.table;
    const std::uint32_t increment = tone.voice.phaseIncrement;
    // The phase after frame j of the tone is startPhase + increment * (j + 1), modulo 2^32.
    std::uint32_t phase = tone.startPhase + increment * static_cast<std::uint32_t>(from - tone.startFrame);
    for (std::size_t i = 0; i < count; ++i) {
        phase += increment;
        const std::uint32_t index = phase >> fractionBits;
        const float fraction = static_cast<float>(phase & fractionMask) * fractionScale;
        const float a = table[index];
        out[i] = a + (table[index + 1] - a) * fraction;
    }
    // The envelope: in over the first fadeFrames of a sound after silence, out over the last ones of
    // a sound that nothing audible follows.
    const auto level = [&](std::int64_t frame) {
        std::int64_t steps = fadeFrames_;
        if (tone.fadesIn)
            steps = std::min(steps, frame - tone.startFrame + 1);
        if (fadesOut)
            steps = std::min(steps, tone.endFrame - frame);
        return fadeGain_[static_cast<std::size_t>(steps)];
    };
    const std::int64_t to = from + static_cast<std::int64_t>(count);
    const std::int64_t fadeInEnd = tone.fadesIn ? tone.startFrame + fadeFrames_ : tone.startFrame;
    const std::int64_t fadeOutStart = fadesOut ? tone.endFrame - fadeFrames_ : tone.endFrame;
    for (std::int64_t frame = from; frame < std::min(to, fadeInEnd); ++frame)
        out[frame - from] *= level(frame);
    for (std::int64_t frame = std::max({from, fadeInEnd, fadeOutStart}); frame < to; ++frame)
        out[frame - from] *= level(frame);
}

void SquareWave::render(std::int64_t from, std::span<float> out, int lastReleased) const
{
    const int released = std::clamp(lastReleased, 0, timeline_.toneCount());
    const std::int64_t soundEnd = endFrame(released);
    // Before the melody: silence up to its start.
    std::size_t done = from < 0 ? static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(out.size()), -from)) : 0;
    std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(done), 0.0f);
    if (done < out.size() && from + static_cast<std::int64_t>(done) < soundEnd) {
        // The tone that holds the first frame: one with a length, since the frame lies before soundEnd.
        Cursor tone = cursorHolding(from + static_cast<std::int64_t>(done));
        while (tone.k <= released) {
            const std::int64_t frame = from + static_cast<std::int64_t>(done);
            const auto count = static_cast<std::size_t>(
                std::clamp<std::int64_t>(tone.endFrame - frame, 0, static_cast<std::int64_t>(out.size() - done)));
            if (count > 0)
                renderTone(tone, tone.k == released || !audibleAfter(tone.k), frame, out.data() + done, count);
            done += count;
            if (done == out.size())
                break;
            advance(tone);
        }
        lastRendered_ = tone;
    }
    // Past the last tone released: silence.
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(done), out.end(), 0.0f);
}

}  // namespace notica
