#pragma once
// A file read whole, with a cap on its size, refusing what is no regular file (a FIFO would block the
// open, /dev/zero never ends).

#include <cstddef>
#include <string>

namespace notica {

// The bytes of the regular file at `path`, at most `limitBytes`. False with the reason in `error`
// (the system's message, "not a regular file", or "the file holds more than N MiB").
bool readRegularFile(const std::string& path, std::size_t limitBytes, std::string& bytes, std::string& error);

}  // namespace notica
