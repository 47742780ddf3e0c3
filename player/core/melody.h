#pragma once
// The melody: the one value every reader produces (the note codes' tone table, PLAY strings, RTTTL
// ringtones, beep's options). Its tones lie back to back from period 0 in whole timer periods, each a
// pitch or silence; a note of a notation may take two tones, its sound and the silence that ends it.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace notica {

struct ToneTable;

// 16 bytes: a melody of a million notes has two million of them.
struct MelodyTone {
    MelodyTone() = default;
    MelodyTone(int divisor, std::int64_t lengthPeriods, int note) : lengthPeriods(lengthPeriods), divisor(divisor), note(note) {}

    std::int64_t lengthPeriods = 0;  // 0: the tone takes no time
    int divisor = 0;                 // the timer divisor of its pitch, floor(1193180 / f); 0: silence
    int note = 0;                    // the note it belongs to, from 1 (what the status line shows)
};
static_assert(sizeof(MelodyTone) == 16);

// A piece of a melody that has its own title: one ringtone of a file of several, a track.
struct MelodyPart {
    int firstNote = 1;  // the part's first note, from 1
    std::string title;
};

// The notes' names, as the status line shows them, one after another in one string: a melody of a
// million notes has a million names of a letter or two.
class NoteNames {
public:
    NoteNames() = default;
    NoteNames(std::initializer_list<std::string_view> names);

    void push_back(std::string_view name);

    std::size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    // Name i (0-based; i < size()), valid while no name is added.
    std::string_view operator[](std::size_t i) const
    {
        const std::uint32_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(text_).substr(begin, ends_[i] - begin);
    }
    bool operator==(const NoteNames&) const = default;

private:
    std::string text_;
    std::vector<std::uint32_t> ends_;  // where name i ends in text_
};

struct Melody {
    std::vector<MelodyTone> tones;
    NoteNames noteNames;  // note n's name at noteNames[n - 1]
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
Melody melodyOf(const ToneTable& table, NoteNames noteNames = {});

}  // namespace notica
