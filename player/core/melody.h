#pragma once
// The melody: the one value every reader produces (the note codes' tone table, PLAY strings, RTTTL
// ringtones, beep's options). Its tones lie back to back from period 0 in whole timer periods, each a
// pitch or silence; a note of a notation may take two tones, its sound and the silence that ends it.

#include <cstdint>
#include <string>
#include <vector>

namespace notica {

struct ToneTable;

struct MelodyTone {
    int divisor = 0;                 // the timer divisor of its pitch, floor(1193180 / f); 0: silence
    std::int64_t lengthPeriods = 0;  // 0: the tone takes no time
    int note = 0;                    // the note it belongs to, from 1 (what the status line shows)
};

// A piece of a melody that has its own title: one ringtone of a file of several, a track.
struct MelodyPart {
    int firstNote = 1;  // the part's first note, from 1
    std::string title;
};

struct Melody {
    std::vector<MelodyTone> tones;
    std::vector<std::string> noteNames;  // note n's name at noteNames[n - 1], as the status line shows it
    std::vector<MelodyPart> parts;       // in order of their first notes; empty for a melody of one piece

    // The whole length: the tones' lengths added up.
    std::int64_t totalPeriods() const;
};

// The timer divisor that sounds a frequency of the tone table: floor(1193180 / f), or 0 (silence) for a
// rest (0 Hz, the decoder's rest above hearing, anything below 1).
int divisorOfFrequency(int frequency);

// One entry of the tone table as a tone of note `note`: its divisor, and 33 periods a tick (at most
// 65535).
MelodyTone tableTone(int frequency, int lengthTicks, int note);

// The table's tones 1..toneCount (the count clamped to 0..maxToneCount), tone k as note k, named by
// `noteNames` (may be empty).
Melody melodyOf(const ToneTable& table, std::vector<std::string> noteNames = {});

}  // namespace notica
