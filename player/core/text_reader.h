#pragma once
// What every melody reader shares about text: the 1 MiB it takes at most, ASCII case (ascii.h), whole numbers
// read digit by digit without overflow, and places named in characters for its error lines.

#include "ascii.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace notica {

// The most text (or, for beep, argument bytes) a melody reader takes.
inline constexpr std::size_t maxNotationBytes = 1 << 20;

namespace notation {

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
using notica::lowerAscii;
using notica::upperAscii;
// Whether `a` and `b` are equal but for ASCII case.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// The end of the run of digits that starts at `from` (`from` itself when none stands there).
std::size_t digitsEnd(std::string_view text, std::size_t from);
// The value of `digits` (all of them '0'-'9'), or `cap` when the value is larger.
std::uint64_t numberOf(std::string_view digits, std::uint64_t cap);

// The column, counted from 1 in characters (UTF-8: bytes 0x80-0xBF continue a character), of the
// byte at `index` of `text` (index may be text.size(): the column after the last character).
std::size_t columnOf(std::string_view text, std::size_t index);
// "column N: message", N the column of byte `index` of `text`.
std::string columnError(std::string_view text, std::size_t index, std::string_view message);
// A byte as an error message names it: 'X' when it is printable ASCII, "a blank", or byte 0xNN.
std::string describeByte(char c);
// A number as written, cut to its first 12 characters ("123456789012...").
std::string shortNumber(std::string_view digits);
// A piece of text as an error message quotes it: printable ASCII as it is, other bytes as \xNN, cut
// after its first 24 bytes ("..."), so the message stays one line.
std::string shownText(std::string_view text);

}  // namespace notation
}  // namespace notica
