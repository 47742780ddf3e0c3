#pragma once
// What every notation parser's answer must hold, checked by the fuzz targets: a melody whose tones
// follow one another from period 0, each with a length and a pitch that fits the timer, belonging to
// its notes in order (a note's sound first, then at most one silence), each note named; laid out on a
// timeline of the same length whose tones are found where they lie; or one line of error beginning
// with its place.

#include "fuzz_check.h"
#include "notation_melody.h"
#include "timeline.h"

#include <string>
#include <string_view>

inline void checkMelody(const notica::Melody& melody)
{
    int note = 0;
    bool silenceSeen = false;
    for (const notica::MelodyTone& tone : melody.tones) {
        FUZZ_CHECK(tone.lengthPeriods >= 1);
        FUZZ_CHECK(tone.divisor >= 0 && tone.divisor <= 65535);
        FUZZ_CHECK(tone.note == note || tone.note == note + 1);
        if (tone.note == note) {
            FUZZ_CHECK(tone.divisor == 0 && !silenceSeen);  // only the silence that ends a note follows its sound
        }
        silenceSeen = tone.divisor == 0;
        note = tone.note;
    }
    FUZZ_CHECK(static_cast<std::size_t>(note) == melody.noteNames.size());
    for (std::size_t n = 0; n < melody.noteNames.size(); ++n)
        FUZZ_CHECK(!melody.noteNames[n].empty());
    FUZZ_CHECK(melody.totalPeriods() <= notica::timer::maxMelodyPeriods);  // the timeline counts it exactly

    const notica::Timeline timeline(melody);
    FUZZ_CHECK(timeline.totalPeriods() == melody.totalPeriods());
    for (int k = 1; k <= timeline.toneCount(); ++k) {
        FUZZ_CHECK(timeline.endPeriods(k) > timeline.startPeriods(k));
        FUZZ_CHECK(timeline.noteOf(k) == melody.tones[static_cast<std::size_t>(k - 1)].note);
        FUZZ_CHECK(timeline.toneAt(timeline.start(k, 48000), 48000) == k || timeline.start(k, 48000) == timeline.end(k, 48000));
    }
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
    if (a.tones.size() != b.tones.size() || a.noteNames != b.noteNames)
        return false;
    for (std::size_t k = 0; k < a.tones.size(); ++k) {
        const notica::MelodyTone& x = a.tones[k];
        const notica::MelodyTone& y = b.tones[k];
        if (x.divisor != y.divisor || x.lengthPeriods != y.lengthPeriods || x.note != y.note)
            return false;
    }
    return true;
}
