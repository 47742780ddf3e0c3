#pragma once
// A MIDI file read for playing: from its path or standard input, read whole (at most 16 MiB), reduced
// to its one voice and titled, before anything sounds or any file is written.

#include "melody.h"
#include "midi_arguments.h"
#include "result.h"

namespace notica {

// The melody of the file `request` names ("-": standard input), its part titled by the file's track
// name or the file's name. A failure's line names the file ("song.mid: track 2, byte 42: ..."),
// "cannot read PATH: ..." when the file cannot be read at all, and is empty after a stop signal.
Result<Melody> readMidiMelody(const MidiRequest& request);

}  // namespace notica
