// MIDI files: every file read or refused with one line naming its place; every file read gives, for
// each way of choosing its notes, a well-formed melody or one line, and the highest note and the
// arpeggios of the same notes end together, where the last note ends.

#include "melody_check.h"
#include "midi_file.h"
#include "midi_melody.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

bool startsWith(const std::string& text, std::string_view start)
{
    return text.compare(0, start.size(), start) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    notica::MidiFile file;
    std::string error;
    if (!notica::readMidiFile(bytes, file, error)) {
        FUZZ_CHECK(error.find('\n') == std::string::npos);
        FUZZ_CHECK(startsWith(error, "byte ") || startsWith(error, "track "));
        return 0;
    }
    FUZZ_CHECK(file.format == 0 || file.format == 1);
    FUZZ_CHECK(file.ticksPerQuarter >= 1 && file.ticksPerQuarter <= 32767);
    for (const notica::MidiTrack& track : file.tracks) {
        std::uint64_t tick = 0;
        for (const notica::MidiEvent& event : track.events) {
            FUZZ_CHECK(event.tick >= tick && event.key < 128 && event.channel < 16);
            tick = event.tick;
        }
        FUZZ_CHECK(track.endTick >= tick);
    }

    notica::Melody highest;
    const bool highestOk = notica::midiMelody(file, {}, highest, error);
    if (highestOk)
        checkMelody(highest);
    else
        FUZZ_CHECK(error == "the melody lasts more than 2^40 timer periods (about 60 years)");

    notica::Melody chords;
    if (notica::midiMelody(file, {0, 0, true}, chords, error)) {
        checkMelody(chords);
        FUZZ_CHECK(highestOk && chords.totalPeriods() == highest.totalPeriods());
    } else {
        FUZZ_CHECK(error.find('\n') == std::string::npos && startsWith(error, highestOk ? "--chords: " : "the melody "));
    }

    // One channel, one track: never longer than all of them.
    for (const notica::MidiChoice choice : {notica::MidiChoice{1, 0, false}, notica::MidiChoice{0, 1, false}}) {
        notica::Melody part;
        if (notica::midiMelody(file, choice, part, error)) {
            checkMelody(part);
            FUZZ_CHECK(!highestOk || part.totalPeriods() <= highest.totalPeriods());
        }
    }
    return 0;
}
