#pragma once
// A notation's text read from standard input (`notica --mml -`), and the terminal that the keys come
// from then.

#include "result.h"

#include <cstddef>
#include <string>
#include <utility>

namespace notica {

// All of standard input, at most limitBytes (a notation's text: maxNotationBytes). Ctrl-Z stops the
// player while it waits for the text (as it stops `cat`), and it reads on once continued. A stop
// signal ends the wait with an empty failure; any other failure says why.
Result<std::string> readStandardInput(std::size_t limitBytes);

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
