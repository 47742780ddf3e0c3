#pragma once
// RTTTL ringtones (name:settings:notes, as Nokia phones and many ringtone collections write them),
// read into a melody on the timer's timeline.

#include "notation_melody.h"

#include <string>
#include <string_view>

namespace notica {

// Reads a whole ringtone. Returns true with `melody` filled, or false with one line in `error` naming
// the place ("column 14: duration 3 is not 1, 2, 4, 8, 16 or 32"); `melody` is then empty.
bool parseRtttl(std::string_view text, Melody& melody, std::string& error);

}  // namespace notica
