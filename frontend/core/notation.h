#pragma once
// The note notation: the encoder from note text to note codes, and the entry filter's test of which
// characters the note entry box keeps.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The note code string of a note text: two digits per note or rest, in order. Characters outside the
// notation are passed over; never fails. Holds every note of the text, however many.
std::string EncodeNotes(std::string_view noteText);

namespace notica {

// True for the 18 characters of the notation: A-G, a-g, p, '#', '+' and the space.
bool isNoteCharacter(char16_t c);

// The number of characters in front of the first refused one, or -1 when every character is accepted.
int keptLength(std::u16string_view text);

// How much of inserted the note entry box keeps when the user puts it in front of charactersBehind
// characters that the box holds: all of it when every character is accepted; otherwise its part in
// front of the first refused character, provided nothing stands behind it and that part is not
// empty. Nothing (the change is refused whole) otherwise: the cut never takes what the box held.
std::optional<std::size_t> keptInsertion(std::u16string_view inserted, std::size_t charactersBehind);

// The length of a tick, the unit of the player's tone lengths: 33 periods of its 582.6 Hz timer
// (1 193 180 Hz divided by 2048).
constexpr double secondsPerTick = 33.0 * 2048 / 1193180;

// How many ticks the melody of a note code string (as EncodeNotes writes it) lasts: a short note 5,
// a long one 12, a rest 8, and 3 more for a note whose second digit tells a "#".
long melodyTicks(std::string_view noteCodes);

}  // namespace notica
