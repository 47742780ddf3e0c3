#pragma once
// Melody texts as notica reads them: all of standard input (`notica --mml -`) or of a file named on
// the command line, each at most 1 MiB; standard input a line or a character at a time (beep's -s
// and -c); and the terminal that the keys come from when standard input held the text.

#include "result.h"

#include <cstddef>
#include <string>
#include <utility>

namespace notica {

// All of standard input, at most limitBytes (a notation's text: maxNotationBytes). Ctrl-Z stops the
// player while it waits for the text (as it stops `cat`), and it reads on once continued. A stop
// signal ends the wait with an empty failure; any other failure says why.
Result<std::string> readStandardInput(std::size_t limitBytes);

// All of the regular file at `path`, at most limitBytes; a failure names the path and the system's
// reason ("cannot read x.rtttl: No such file or directory"), "not a regular file" or the limit, or is
// empty after a stop signal.
Result<std::string> readWholeFile(const std::string& path, std::size_t limitBytes);

// The next line of standard input (its '\n' kept) or, with `oneCharacter`, its next byte; an empty
// string at its end. A stop signal gives an empty failure; a failure of the read says why.
Result<std::string> readInputPiece(bool oneCharacter);

// The controlling terminal, opened for the keys when standard input held the text; -1 without one.
// Closed with the object.
class ControllingTerminal {
public:
    ControllingTerminal();
    ~ControllingTerminal();
    ControllingTerminal(ControllingTerminal&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    ControllingTerminal& operator=(ControllingTerminal&&) = delete;

    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

}  // namespace notica
