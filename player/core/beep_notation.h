#pragma once
// Command lines of the beep program (1.4): -f, -l, -r, -d, -D and -n, read into a melody on the timer's
// timeline, so that a beep line plays here as it would there.
//
// Where beep leaves room, this reading:
// - -f takes a decimal without sign or exponent ("440", "440.5", ".5"), whose divisor is worked out
//   exactly however many digits it has; -l, -d and -D take whole milliseconds and -r a whole count, each
//   0 to 2147483647. A value follows its option as the next argument or joined to it ("-f440").
// - -d and -D set one silence: the later of the two decides its length and whether it follows the
//   last repetition too.
// - -l 0 sounds no tone but keeps the silences; -r 0 adds nothing at all, silences included.
// - A melody holds at most 1048576 notes (tones and silences), as many as 1 MiB of text could, and
//   lasts at most 50 years: beyond some 290 years its end in nanoseconds no longer fits 64 bits, and the
//   timeline places a boundary exactly only within 2^40 periods (59.8 years).
// - The tones are named "440 Hz", the silences "-d 100" or "-D 100".

#include "notation_melody.h"

#include <string>
#include <vector>

namespace notica {

// Reads beep's options, one to an element (a value may also follow its option at once: "-f440").
// Returns true with `melody` filled, or false with one line in `error` naming the argument, counted
// from 1 ("argument 3: unknown option '-s'"); `melody` is then empty.
bool parseBeep(const std::vector<std::string>& arguments, Melody& melody, std::string& error);

}  // namespace notica
