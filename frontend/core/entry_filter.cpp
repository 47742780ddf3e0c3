/*
 * Finds where a text first leaves the notation: "abxc" gives 2, "x" gives 0, and "abc" or an empty
 * text gives -1.
 */
#include "entry_filter.h"

namespace notica {

bool isNoteCharacter(char16_t c)
{
    return (c >= u'A' && c <= u'G') || (c >= u'a' && c <= u'g') || c == u'p' || c == u'#' || c == u'+'
        || c == u' ';
}

int keptLength(std::u16string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!isNoteCharacter(text[i]))
            return static_cast<int>(i);
    }
    return -1;
}

}  // namespace notica
