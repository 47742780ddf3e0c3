#pragma once
// What every notation parser's answer must hold, checked by the fuzz targets: a melody whose notes
// follow one another from period 0 without a gap and end at its total, each with a pitch that fits
// the timer and a sound no longer than its length, laid out on a timeline of the same length whose
// tones find their notes; or one line of error beginning with its place.

#include "fuzz_check.h"
#include "notation_melody.h"
#include "timeline.h"

#include <string>
#include <string_view>

inline void checkMelody(const notica::Melody& melody)
{
    std::int64_t next = 0;
    for (const notica::MelodyNote& note : melody.notes) {
        FUZZ_CHECK(note.startPeriods == next);
        FUZZ_CHECK(note.lengthPeriods >= 1);
        FUZZ_CHECK(note.soundPeriods >= 0 && note.soundPeriods <= note.lengthPeriods);
        FUZZ_CHECK(note.divisor >= 0 && note.divisor <= 65535);
        FUZZ_CHECK(note.divisor != 0 || note.soundPeriods == note.lengthPeriods);
        FUZZ_CHECK(!note.name.empty());
        next += note.lengthPeriods;
    }
    FUZZ_CHECK(melody.totalPeriods == next);
    FUZZ_CHECK(melody.totalPeriods <= notica::timer::maxMelodyPeriods);  // the timeline counts it exactly

    const std::vector<notica::TimedTone> tones = notica::timedTonesOf(melody);
    const notica::Timeline timeline{std::span<const notica::TimedTone>(tones)};
    FUZZ_CHECK(timeline.totalPeriods() == melody.totalPeriods);
    int note = 0;
    for (int k = 1; k <= timeline.toneCount(); ++k) {
        FUZZ_CHECK(timeline.endPeriods(k) > timeline.startPeriods(k));
        FUZZ_CHECK(timeline.noteOf(k) == note || timeline.noteOf(k) == note + 1);
        note = timeline.noteOf(k);
        const notica::MelodyNote& held = melody.notes[static_cast<std::size_t>(note - 1)];
        FUZZ_CHECK(timeline.startPeriods(k) == held.startPeriods || timeline.divisor(k) == 0);
        FUZZ_CHECK(timeline.toneAt(timeline.start(k, 48000), 48000) == k || timeline.start(k, 48000) == timeline.end(k, 48000));
    }
    FUZZ_CHECK(static_cast<std::size_t>(note) == melody.notes.size());
}

// The error's place, "column N: " or "argument N: " with N from 1 to `highest`.
inline void checkError(const std::string& error, std::string_view place, std::size_t highest)
{
    FUZZ_CHECK(error.find('\n') == std::string::npos);
    FUZZ_CHECK(error.compare(0, place.size(), place) == 0);
    std::size_t at = place.size();
    std::size_t number = 0;
    while (at < error.size() && error[at] >= '0' && error[at] <= '9' && number <= highest)
        number = number * 10 + static_cast<std::size_t>(error[at++] - '0');
    FUZZ_CHECK(number >= 1 && number <= highest);
    FUZZ_CHECK(error.compare(at, 2, ": ") == 0 && error.size() > at + 2);
}

inline bool sameNotes(const notica::Melody& a, const notica::Melody& b)
{
    if (a.notes.size() != b.notes.size() || a.totalPeriods != b.totalPeriods)
        return false;
    for (std::size_t k = 0; k < a.notes.size(); ++k) {
        const notica::MelodyNote& x = a.notes[k];
        const notica::MelodyNote& y = b.notes[k];
        if (x.divisor != y.divisor || x.startPeriods != y.startPeriods || x.soundPeriods != y.soundPeriods
            || x.lengthPeriods != y.lengthPeriods || x.name != y.name)
            return false;
    }
    return true;
}
