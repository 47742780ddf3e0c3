/*
 * Sums exact note lengths and cuts them into whole-period tones. The melody builder asks its
 * running point for the nearest period before and after each note, and the point adds lengths
 * through addFraction, which falls back to the 2^-60 grid only when a common denominator would
 * grow too large. Since a note's end and the next note's start are the same rounded point, tones
 * meet without gap or overlap.
 */
#include "notation_melody.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace notica {

namespace {

// Denominators are kept at or below 2^62, so that the sum of two fractions below 1 fits in 64 bits.
constexpr std::uint64_t denominatorLimit = std::uint64_t{1} << 62;
constexpr int gridBits = 60;
constexpr std::uint64_t grid = std::uint64_t{1} << gridBits;

std::uint64_t gcdOf(std::uint64_t a, std::uint64_t b)
{
    while (b != 0) {
        const std::uint64_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// round(num * 2^60 / den), halves up, for num < den, by long division (no step passes den).
std::uint64_t onGrid(std::uint64_t num, std::uint64_t den)
{
    std::uint64_t remainder = num;
    std::uint64_t quotient = 0;
    for (int bit = 0; bit < gridBits; ++bit) {
        quotient <<= 1;
        // Doubling is tested as remainder >= den - remainder because 2 * remainder could overflow
        // 64 bits; for 1/3 the bits come out 0, 1, 0, 1.
        if (remainder >= den - remainder) {
            remainder -= den - remainder;
            quotient |= 1;
        } else {
            remainder <<= 1;
        }
    }
    return remainder >= den - remainder ? quotient + 1 : quotient;
}

}  // namespace

void ExactPeriods::addFraction(std::uint64_t num, std::uint64_t den)
{
    // num / den below 1; the sum num_ / den_ + num / den is kept reduced.
    if (num_ == 0) {
        const std::uint64_t g = gcdOf(num, den);
        num_ = num / g;
        den_ = den / g;
        return;
    }
    std::uint64_t g = gcdOf(den_, den);
    // Tested by division, since the product itself could overflow. 1/4 + 1/6 has g 2 and 4 / 2 * 6
    // = 12, so it stays exact as 5/12.
    if (den_ / g > denominatorLimit / den) {  // the common denominator would pass the limit
        num_ = onGrid(num_, den_);
        num = onGrid(num, den);
        den_ = den = grid;
        g = grid;
        approximated_ = true;
    }
    const std::uint64_t common = den_ / g * den;
    // Below 2^63; a grid's rounding may make either part a whole 1.
    std::uint64_t sum = num_ * (common / den_) + num * (common / den);
    while (sum >= common) {
        sum -= common;
        ++whole_;
    }
    const std::uint64_t reduce = sum == 0 ? common : gcdOf(sum, common);
    num_ = sum / reduce;
    den_ = common / reduce;
}

void ExactPeriods::advance(PeriodFraction length)
{
    whole_ += static_cast<std::int64_t>(length.num / length.den);
    // addFraction and onGrid need a part below 1, so the whole periods go to whole_ first.
    if (const std::uint64_t rest = length.num % length.den; rest != 0)
        addFraction(rest, length.den);
}

ExactPeriods ExactPeriods::plus(PeriodFraction length) const
{
    ExactPeriods later = *this;
    later.advance(length);
    return later;
}

std::int64_t ExactPeriods::nearest() const
{
    return whole_ + (num_ >= den_ - num_ ? 1 : 0);
}

MelodyBuilder::MelodyBuilder(Melody& melody) : melody_(melody)
{
    melody_ = Melody();
}

void MelodyBuilder::beginPart(std::string title)
{
    melody_.parts.push_back({static_cast<int>(noteCount()) + 1, std::move(title)});
}

void MelodyBuilder::add(int divisor, PeriodFraction length, PeriodFraction sound, std::string_view name)
{
    if (length.num == 0)
        return;
    // Both ends are rounded from the exact point, never from a rounded length: three notes of 3/2
    // periods start at 0, 2 and 3 and last 2, 1 and 2.
    const std::int64_t start = position_.nearest();
    const std::int64_t soundEnd = divisor == 0 ? start : position_.plus(sound).nearest();
    position_.advance(length);
    const std::int64_t next = position_.nearest();
    if (next == start)
        return;
    melody_.noteNames.push_back(name);
    const int note = static_cast<int>(noteCount());
    const std::int64_t sounding = std::clamp<std::int64_t>(soundEnd - start, 0, next - start);
    if (sounding > 0)
        melody_.tones.push_back({divisor, sounding, note});
    if (sounding < next - start)
        melody_.tones.push_back({0, next - start - sounding, note});
}

}  // namespace notica
