#include "notation_melody.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace notica {

namespace {

__extension__ typedef unsigned __int128 Wide;

// Denominators are kept at or below 2^126, so every sum of two fractions below 1 fits in 128 bits.
constexpr Wide denominatorLimit = Wide(1) << 126;
constexpr int gridBits = 60;

Wide gcdOf(Wide a, Wide b)
{
    while (b != 0) {
        const Wide r = a % b;
        a = b;
        b = r;
    }
    return a;
}

}  // namespace

void ExactPeriods::roundToGrid()
{
    // floor(num * 2^60 / den) by long division; num < den <= 2^126, so twice the remainder fits.
    Wide remainder = num_;
    Wide quotient = 0;
    for (int bit = 0; bit < gridBits; ++bit) {
        remainder <<= 1;
        quotient <<= 1;
        if (remainder >= den_) {
            remainder -= den_;
            quotient |= 1;
        }
    }
    if (2 * remainder >= den_)
        ++quotient;
    den_ = Wide(1) << gridBits;
    if (quotient == den_) {
        ++whole_;
        quotient = 0;
    }
    num_ = quotient;
    const Wide g = gcdOf(num_, den_);
    num_ /= g;
    den_ /= g;
    approximated_ = true;
}

void ExactPeriods::advance(PeriodFraction length)
{
    whole_ += static_cast<std::int64_t>(length.num / length.den);
    const Wide rest = length.num % length.den;
    if (rest == 0)
        return;
    const Wide den = length.den;
    Wide g = gcdOf(den_, den);
    if (den_ / g > denominatorLimit / den) {
        roundToGrid();
        g = gcdOf(den_, den);
    }
    const Wide common = den_ / g * den;
    Wide sum = num_ * (common / den_) + rest * (common / den);
    if (sum >= common) {
        sum -= common;
        ++whole_;
    }
    const Wide reduce = sum == 0 ? common : gcdOf(sum, common);
    num_ = sum / reduce;
    den_ = common / reduce;
}

ExactPeriods ExactPeriods::plus(PeriodFraction length) const
{
    ExactPeriods later = *this;
    later.advance(length);
    return later;
}

std::int64_t ExactPeriods::nearest() const
{
    return whole_ + (2 * num_ >= den_ ? 1 : 0);
}

MelodyBuilder::MelodyBuilder(Melody& melody) : melody_(melody)
{
    melody_.notes.clear();
    melody_.totalPeriods = 0;
    melody_.parts.clear();
}

void MelodyBuilder::beginPart(std::string title)
{
    melody_.parts.push_back({melody_.notes.size(), std::move(title)});
}

void MelodyBuilder::add(int divisor, PeriodFraction length, PeriodFraction sound, std::string name)
{
    if (length.num == 0)
        return;
    const std::int64_t start = position_.nearest();
    const std::int64_t soundEnd = divisor == 0 ? 0 : position_.plus(sound).nearest();
    position_.advance(length);
    const std::int64_t next = position_.nearest();
    if (next == start)
        return;
    MelodyNote note;
    note.divisor = divisor;
    note.startPeriods = start;
    note.lengthPeriods = next - start;
    note.soundPeriods = divisor == 0 ? note.lengthPeriods : soundEnd - start;
    note.name = std::move(name);
    melody_.notes.push_back(std::move(note));
}

std::vector<TimedTone> timedTonesOf(const Melody& melody)
{
    std::vector<TimedTone> tones;
    tones.reserve(melody.notes.size());
    int note = 0;
    for (const MelodyNote& n : melody.notes) {
        ++note;
        const std::int64_t sound = n.divisor == 0 ? 0 : std::clamp<std::int64_t>(n.soundPeriods, 0, n.lengthPeriods);
        if (sound > 0)
            tones.push_back({n.divisor, sound, note});
        if (sound < n.lengthPeriods)
            tones.push_back({0, n.lengthPeriods - sound, note});
    }
    return tones;
}

void MelodyBuilder::finish()
{
    melody_.totalPeriods = position_.nearest();
}

}  // namespace notica
