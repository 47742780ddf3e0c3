#pragma once
// Melody texts as notica reads them: a file named on the command line or all of standard input, each
// at most 1 MiB, and standard input a line or a character at a time for beep's -s and -c.

#include <string>

namespace notica {

// All of standard input, at most maxNotationBytes; false with the reason in `error`, or at once after
// a stop signal (the handlers restart reads, so the wait polls the signals' wake-up too).
bool readStandardInput(std::string& text, std::string& error);

// All of the file at `path`, at most maxNotationBytes; false with one line in `error` naming the path
// and the system's reason ("cannot read x.rtttl: No such file or directory"), or after a stop signal.
bool readTextFile(const std::string& path, std::string& text, std::string& error);

// The next line of standard input (its '\n' kept) or, with `oneCharacter`, its next byte. False at
// its end (`error` empty), on an error (`error` says it) or after a stop signal.
bool readInputPiece(bool oneCharacter, std::string& piece, std::string& error);

}  // namespace notica
