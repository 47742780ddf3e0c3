#pragma once
// The note code decoder: the player's command text into the tone table.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace notica {

inline constexpr int maxToneCount = 100;

// The decoder's rest: a pitch above hearing, which the melody holds as silence.
inline constexpr int restFrequency = 32000;

// Tone k (1..toneCount) lies in place k of both arrays; place 0 is never used.
struct ToneTable {
    std::array<std::int16_t, maxToneCount + 1> toneFrequencies{};  // hertz
    std::array<std::int16_t, maxToneCount + 1> toneLengths{};      // ticks
    int toneCount = 0;
};

enum class DecodeStatus {
    Ok,
    Overflow,      // a frequency rounds outside the 16-bit range; nothing may be played
    TooManyTones,  // more than maxToneCount pairs; refused before anything is played
};

struct DecodeResult {
    DecodeStatus status = DecodeStatus::Ok;
    ToneTable table;    // complete only when status is Ok
    int pairCount = 0;  // pairs in the command text, also when refused
};

// Words joined by single blanks: how the player's arguments become one text.
std::string joinedWords(const std::vector<std::string>& words);

// The command text from the player's arguments (argv[1..argc), or the words): joined by single
// blanks, cut at a carriage return, leading blanks dropped, ASCII a-z made upper case. Bytes outside
// ASCII are kept as they are.
std::string commandText(const std::vector<std::string>& words);
std::string commandText(int argc, const char* const* argv);

// Decodes the command text, one tone per pair of characters; never reads or writes past the table.
DecodeResult decodeNotes(std::string_view commandText);

}  // namespace notica
