/*
 * Turns a decoded tone table into a melody, tone by tone through tableTone and divisorOfFrequency,
 * and packs note names into one shared string with end offsets.
 */
#include "melody.h"

#include "decoder.h"
#include "timer.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace notica {

NoteNames::NoteNames(std::initializer_list<std::string_view> names)
{
    for (std::string_view name : names)
        push_back(name);
}

void NoteNames::push_back(std::string_view name)
{
    // The readers' inputs (1 MiB of text, 16 MiB of MIDI) stay far below 4 GiB of names.
    if (text_.size() + name.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("more than 4 GiB of note names");
    text_ += name;
    // Taken after the append, so it is also where the next name begins: "C" then "D#" gives ends 1
    // and 3, and an empty name repeats the previous end.
    ends_.push_back(static_cast<std::uint32_t>(text_.size()));
}

std::int64_t Melody::totalPeriods() const
{
    // A negative length counts as 0 and cannot shorten the total.
    std::int64_t total = 0;
    for (const MelodyTone& tone : tones)
        total += std::max<std::int64_t>(tone.lengthPeriods, 0);
    return total;
}

int divisorOfFrequency(int frequency)
{
    // Without the rest check, 32000 Hz would become divisor 37, a pitch instead of silence.
    if (frequency <= 0 || frequency == restFrequency)
        return 0;
    return static_cast<int>(timer::clockHz / frequency);
}

MelodyTone tableTone(int frequency, int lengthTicks, int note)
{
    return {divisorOfFrequency(frequency), timer::periodsOfTicks(lengthTicks), note};
}

Melody melodyOf(const ToneTable& table, NoteNames noteNames)
{
    Melody melody;
    // Keeps k inside the arrays, whose last place is maxToneCount.
    const int count = std::clamp(table.toneCount, 0, maxToneCount);
    melody.tones.reserve(static_cast<std::size_t>(count));
    for (int k = 1; k <= count; ++k) {
        const auto at = static_cast<std::size_t>(k);
        melody.tones.push_back(tableTone(table.toneFrequencies[at], table.toneLengths[at], k));
    }
    melody.noteNames = std::move(noteNames);
    return melody;
}

}  // namespace notica
