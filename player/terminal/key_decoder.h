#pragma once
// Splits the bytes that a terminal sends into key presses, as the PC keyboard would give them.

#include <string>
#include <string_view>

namespace notica {

// Scan codes of the PC keyboard for the extended keys that terminals send as escape sequences.
namespace scanCode {
inline constexpr char unknown = 0;  // a complete escape sequence of a key we do not know
inline constexpr char f1 = 59;      // F1 to F10 are 59 to 68
inline constexpr char home = 71;
inline constexpr char up = 72;
inline constexpr char pageUp = 73;
inline constexpr char left = 75;
inline constexpr char center = 76;  // keypad 5
inline constexpr char right = 77;
inline constexpr char end = 79;
inline constexpr char down = 80;
inline constexpr char pageDown = 81;
inline constexpr char insert = 82;
inline constexpr char del = 83;
inline constexpr char f11 = static_cast<char>(133);
inline constexpr char f12 = static_cast<char>(134);
inline constexpr char shiftTab = 15;
}  // namespace scanCode

// The two-character key "\0" + scan code.
std::string extendedKey(char scan);

// Bytes go in as they are read, keys come out in order: one key per key press. An escape sequence
// (CSI "ESC [ ...", SS3 "ESC O x", the Linux console's "ESC [ [ x") is one extended key, its
// modifiers ignored; Esc with a printable character behind it (Alt+character, as many terminals send
// it) is one extended key too; a UTF-8 character is one key of its bytes; any other byte is one key.
// Pure: no terminal, no clock. The caller tells when the wait for the rest of a key ran out.
class KeyDecoder {
public:
    // Appends bytes just read.
    void feed(std::string_view bytes);

    // Takes the oldest complete key: "" when no bytes wait, or when they only begin a key whose rest
    // may still come (then incomplete() is true).
    std::string takeKey();

    // Whether the waiting bytes begin a key that more bytes could still complete.
    bool incomplete() const;

    // No more bytes came in time: the key begun so far is finished as it stands, and bytes fed later
    // begin a new key. takeKey() then gives it: a lone ESC is Esc, a cut escape sequence an extended
    // key with scan code 0 (never Esc), a cut UTF-8 character its bytes.
    void waitRanOut();

    // Drops every byte not yet taken.
    void clear();

private:
    struct Front {
        std::size_t length;  // 0 when there is no key yet
        bool cut;            // the key was ended by waitRanOut()
    };
    Front front() const;

    std::string pending_;
    std::size_t finished_ = 0;  // the first finished_ bytes of pending_ were read before a wait ran out
};

}  // namespace notica
