#pragma once
// The command line that plays a MIDI file: `notica FILE.mid`, `--midi FILE` (`-` for standard input),
// `--channel N`, `--track N`, `--chords`, options before or after the file (-o is the command line's).

#include "midi_melody.h"

#include <string>
#include <vector>

namespace notica {

struct MidiRequest {
    std::string path;                  // "-": standard input
    MidiChoice choice;
};

// Whether `arguments` (argv without the program's name) ask for a MIDI file: --midi, or an
// argument that is no option and ends in .mid or .midi (any case).
bool asksForMidi(const std::vector<std::string>& arguments);

// Reads the MIDI command line. False with one line in `error` (no "notica: " before it) for an
// unknown option, a missing or wrong value, no file or more than one.
bool parseMidiArguments(const std::vector<std::string>& arguments, MidiRequest& request, std::string& error);

}  // namespace notica
