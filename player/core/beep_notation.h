#pragma once
// Command lines of the beep program (1.4): -f, -l, -r, -d, -D and -n, read into a melody on the timer's
// timeline, so that a beep line plays here as it would there; and beep's other options (-e, -h, -v,
// --verbose, -s, -c) for the caller to act on.
//
// Where beep leaves room, this reading:
// - -f takes a decimal without sign or exponent ("440", "440.5", ".5"), 0 to 20000 Hz, whose divisor is
//   worked out exactly however many digits it has; below 18.21 Hz (whose divisor does not fit the
//   timer's 16 bits) the tone is silent, as the speaker is. -l, -d and -D take milliseconds 0 to
//   2147483647, a decimal part dropped as beep drops it ("218.40" is 218), and -r a whole count. A value
//   follows its option as the next argument or joined to it ("-f440").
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

// What beep's command line asks for besides its tones.
struct BeepOptions {
    enum class Input { None, Lines, Characters };
    std::string device;                  // -e DEVICE: the speaker device to sound on; empty: none named
    bool help = false;                   // -h, --help
    bool version = false;                // -v, -V, --version
    bool verbose = false;                // --verbose, --debug: toneLines filled
    Input input = Input::None;           // -s: the melody after each line of standard input; -c: each character
    std::vector<std::string> toneLines;  // with verbose, one line per tone ("440 Hz for 200 ms")
};

// Reads beep's command line as the overload below, and its other options into `options`.
bool parseBeep(const std::vector<std::string>& arguments, Melody& melody, std::string& error, BeepOptions& options);

// Reads beep's options, one to an element (a value may also follow its option at once: "-f440").
// Returns true with `melody` filled, or false with one line in `error` naming the argument, counted
// from 1 ("argument 3: unknown option '-s'"); `melody` is then empty.
bool parseBeep(const std::vector<std::string>& arguments, Melody& melody, std::string& error);

}  // namespace notica
