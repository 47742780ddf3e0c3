#pragma once
// The note notation: the encoder from note text to note codes, and the entry filter's test of which
// characters the note entry box keeps.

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

}  // namespace notica
