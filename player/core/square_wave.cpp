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

    const ToneSpan* previous = nullptr;  // the last tone with a length
    spans_.resize(static_cast<std::size_t>(timeline.toneCount()));
    for (int k = 1; k <= timeline.toneCount(); ++k) {
        const int divisor = accepts(timeline.divisor(k)) ? timeline.divisor(k) : 0;
        ToneSpan& span = spans_[static_cast<std::size_t>(k - 1)];
        span.startFrame = timeline.start(k, sampleRate);
        span.endFrame = timeline.end(k, sampleRate);
        if (divisor != 0) {
            if (const int count = partialsOfDivisor.at(divisor); count > 0) {
                span.table = tables_.at(count).get();
                span.phaseIncrement = static_cast<std::uint32_t>(std::llround(heardHzOf(divisor) / sampleRate * 4294967296.0));
            }
        }
        if (span.startFrame == span.endFrame)
            continue;
        const bool followsSound = previous && previous->table;
        span.fadesIn = span.table && !followsSound;
        if (span.table && followsSound)
            span.startPhase = previous->startPhase
                              + previous->phaseIncrement * static_cast<std::uint32_t>(previous->endFrame - previous->startFrame);
        if (previous)
            spans_[static_cast<std::size_t>(previous - spans_.data())].audibleNext = span.table != nullptr;
        previous = &span;
    }
}

SquareWave::~SquareWave() = default;

std::int64_t SquareWave::endFrame(int k) const
{
    if (k <= 0 || spans_.empty())
        return 0;
    return spans_[static_cast<std::size_t>(std::min<std::size_t>(static_cast<std::size_t>(k), spans_.size()) - 1)].endFrame;
}

std::int64_t SquareWave::totalFrames() const
{
    return endFrame(timeline_.toneCount());
}

void SquareWave::renderTone(const ToneSpan& tone, bool fadesOut, std::int64_t from, float* out, std::size_t count) const
{
    if (!tone.table) {
        std::fill(out, out + count, 0.0f);
        return;
    }
    const float* table = tone.table;
    const std::uint32_t increment = tone.phaseIncrement;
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
    std::size_t done = 0;
    // The first tone that ends after `from`.
    auto tone = std::upper_bound(spans_.begin(), spans_.begin() + released, from,
                                 [](std::int64_t frame, const ToneSpan& span) { return frame < span.endFrame; });
    while (done < out.size()) {
        const std::int64_t frame = from + static_cast<std::int64_t>(done);
        if (frame < 0 || frame >= soundEnd || tone == spans_.begin() + released) {
            // Before the melody, or past the last tone released: silence up to the melody's start.
            const std::int64_t silentTo = frame < 0 ? 0 : std::numeric_limits<std::int64_t>::max();
            const auto count = static_cast<std::size_t>(
                std::min<std::int64_t>(static_cast<std::int64_t>(out.size() - done), silentTo - frame));
            std::fill(out.begin() + static_cast<std::ptrdiff_t>(done), out.begin() + static_cast<std::ptrdiff_t>(done + count), 0.0f);
            done += count;
            continue;
        }
        const auto count = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(out.size() - done), tone->endFrame - frame));
        const bool last = tone - spans_.begin() + 1 == released;
        renderTone(*tone, last || !tone->audibleNext, frame, out.data() + done, count);
        done += count;
        ++tone;
    }
}

}  // namespace notica
