#pragma once
// The keyboard as the playback loop sees it.

#include <string>

namespace notica {

inline constexpr char escKey = '\x1b';

class Keyboard {
public:
    virtual ~Keyboard() = default;
    // Takes the oldest pending key without waiting: "" when none; one character (its code) for an
    // ordinary key, Esc being "\x1b"; for an extended key (arrows, function keys) two characters,
    // '\0' followed by the PC scan code (Up 72, F1 59, ...).
    virtual std::string takeKey() = 0;
};

}  // namespace notica
