#pragma once
// How the melody notations (PLAY strings, RTTTL ringtones, beep command lines) are read into a melody.
// Each notation gives its notes exact lengths, as fractions of a timer period; MelodyBuilder keeps the
// exact start of the next note and places every note on the period nearest its exact start, so that
// rounding never accumulates along the melody.

#include "ascii.h"
#include "melody.h"
#include "pitch.h"
#include "text_reader.h"
#include "timer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace notica {

// A length in timer periods as the exact fraction num / den (den > 0).
struct PeriodFraction {
    std::uint64_t num = 0;
    std::uint64_t den = 1;
};

// A point on the timeline in timer periods, kept exactly as a whole number and a reduced fraction of
// 64-bit integers. When a sum's common denominator would pass 2^62 (lengths of many different tempos), the
// kept fraction and the length added are first rounded to multiples of 2^-60 period, so the point may
// move by at most 2^-60 period at such a step; approximated() then says so.
class ExactPeriods {
public:
    // Moves the point later by `length`.
    void advance(PeriodFraction length);
    // The point `length` later, this one unchanged.
    ExactPeriods plus(PeriodFraction length) const;
    // The whole period nearest the point, halves rounded up.
    std::int64_t nearest() const;
    bool approximated() const { return approximated_; }

private:
    void addFraction(std::uint64_t num, std::uint64_t den);

    std::int64_t whole_ = 0;
    std::uint64_t num_ = 0;  // 0 <= num_ < den_; den_ <= 2^62 unless it is a single length's
    std::uint64_t den_ = 1;
    bool approximated_ = false;
};

// Appends notes to a melody, each at the period nearest its exact start. Not thread-safe: one owner.
class MelodyBuilder {
public:
    // Empties `melody`, which must outlive the builder.
    explicit MelodyBuilder(Melody& melody);

    // Starts a part titled `title` at the next note added.
    void beginPart(std::string title);

    // Appends a note of `divisor` (0: a rest) lasting `length`, sounding for `sound` (at most `length`)
    // from its start: a tone of its pitch that ends on the period nearest its sound's exact end, then
    // one of silence to the next note's start. A note of length 0, or one that starts and ends on the
    // same period, adds nothing to the melody (its exact length still counts).
    void add(int divisor, PeriodFraction length, PeriodFraction sound, std::string_view name);
    // Appends a rest, or a note that sounds its whole length.
    void add(int divisor, PeriodFraction length, std::string_view name) { add(divisor, length, length, name); }

    std::size_t noteCount() const { return melody_.noteNames.size(); }
    const ExactPeriods& position() const { return position_; }

private:
    Melody& melody_;
    ExactPeriods position_;
};

}  // namespace notica
