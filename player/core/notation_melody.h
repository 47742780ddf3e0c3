#pragma once
// What the melody notations (PLAY strings, RTTTL ringtones, beep command lines) are read into: notes
// and rests placed on the timer's timeline. Each notation gives its notes exact lengths, as fractions of
// a timer period; MelodyBuilder keeps the exact start of the next note and places every note on the
// period nearest its exact start, so that rounding never accumulates along the melody.

#include "pitch.h"
#include "text_reader.h"
#include "timeline.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace notica {

// One note or rest of a melody, placed on the timer's timeline (periods of 2048 / 1193180 s).
struct MelodyNote {
    int divisor = 0;                 // the timer divisor of its pitch, floor(1193180 / f); 0 for a rest
    std::int64_t startPeriods = 0;   // where it starts, from the start of the melody
    std::int64_t soundPeriods = 0;   // how long it sounds from its start (a rest: its whole length)
    std::int64_t lengthPeriods = 0;  // until the next note starts (the last: until the melody ends)
    std::string name;                // the note as its notation writes it, for the status line
};

// A named stretch of a melody (one ringtone of several), from its first note on.
struct MelodyPart {
    std::size_t firstNote = 0;  // the index in Melody::notes of its first note
    std::string title;
};

struct Melody {
    std::vector<MelodyNote> notes;
    std::int64_t totalPeriods = 0;
    std::vector<MelodyPart> parts;  // empty for a melody of one piece
};

// The melody's notes as timeline tones, note k of the timeline at melody.notes[k - 1]: a note that
// sounds for only part of its length becomes two tones, its sound and then silence.
std::vector<TimedTone> timedTonesOf(const Melody& melody);

// A length in timer periods as the exact fraction num / den (den > 0).
struct PeriodFraction {
    std::uint64_t num = 0;
    std::uint64_t den = 1;
};

// A point on the timeline in timer periods, kept exactly as a whole number and a fraction in 128 bits.
// When a sum's denominator would outgrow 128 bits (lengths of very many different tempos), the kept
// fraction is first rounded to a multiple of 2^-60 period, so the point may move by at most 2^-61
// period at such a step; approximated() then says so.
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
    __extension__ typedef unsigned __int128 Wide;
    void roundToGrid();

    std::int64_t whole_ = 0;
    Wide num_ = 0;  // 0 <= num_ < den_
    Wide den_ = 1;
    bool approximated_ = false;
};

// Appends notes to a melody, each at the period nearest its exact start. Not thread-safe: one owner.
class MelodyBuilder {
public:
    // Empties `melody`, which must outlive the builder.
    explicit MelodyBuilder(Melody& melody);

    // Appends a note of `divisor` (0: a rest) lasting `length`, sounding for `sound` (at most `length`)
    // from its start; its sound ends on the period nearest its exact end. A note of length 0, or one
    // that starts and ends on the same period, adds nothing to the notes (its exact length still counts).
    void add(int divisor, PeriodFraction length, PeriodFraction sound, std::string name);
    // Appends a rest, or a note that sounds its whole length.
    void add(int divisor, PeriodFraction length, std::string name) { add(divisor, length, length, std::move(name)); }
    // Starts a part named `title` at the next note added.
    void beginPart(std::string title);
    // Sets the melody's total length: the period nearest the exact end of the last note.
    void finish();

    std::size_t noteCount() const { return melody_.notes.size(); }
    const ExactPeriods& position() const { return position_; }

private:
    Melody& melody_;
    ExactPeriods position_;
};

}  // namespace notica
