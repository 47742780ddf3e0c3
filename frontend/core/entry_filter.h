#pragma once
// The note entry filter: which characters the note entry box keeps.

#include <string_view>

namespace notica {

// True for the 18 characters of the notation: A-G, a-g, p, '#', '+' and the space.
bool isNoteCharacter(char16_t c);

// The number of characters in front of the first refused one, or -1 when every character is accepted.
int keptLength(std::u16string_view text);

}  // namespace notica
