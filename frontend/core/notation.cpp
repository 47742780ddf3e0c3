/*
 * Turns note text into digit pairs, adds up how long such pairs last, and decides which characters
 * may enter the text. The second digit packs case and marks together, and melodyTicks unpacks it
 * by the same arithmetic, so the two must change together. The filter accepts what the encoder
 * reads plus the space, which the encoder skips.
 */
#include "notation.h"

std::string EncodeNotes(std::string_view noteText)
{
    std::string codes;
    codes.reserve(2 * noteText.size());
    bool hashPending = false;
    bool plusPending = false;
    for (const char c : noteText) {
        if (c == '#') {
            hashPending = true;
            continue;
        }
        if (c == '+') {
            plusPending = true;
            continue;
        }
        int letterNumber;
        int caseNumber = 1;
        if (c >= 'A' && c <= 'G') {
            letterNumber = c - 'A' + 1;
            caseNumber = 2;
        } else if (c >= 'a' && c <= 'g') {
            letterNumber = c - 'a' + 1;
        } else if (c == 'p') {
            letterNumber = 8;
        } else {
            continue;  // not in the notation; pending flags stay
        }

        // A rest consumes the flags like a note, although its code does not show them.
        int modifier = 1;
        // Clearing plusPending here keeps the next test from turning a 4 into a 2.
        if (hashPending) {
            modifier = plusPending ? 4 : 3;
            plusPending = false;
            hashPending = false;
        }
        if (plusPending) {
            modifier = 2;
            plusPending = false;
        }

        codes.push_back(static_cast<char>('0' + letterNumber));
        // Lower case takes 1-4, upper case 5-8: "#+G" gives 4 * 1 + 4 = 8, so "78".
        codes.push_back(letterNumber == 8 ? '0' : static_cast<char>('0' + 4 * (caseNumber - 1) + modifier));
    }
    return codes;
}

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

std::optional<std::size_t> keptInsertion(std::u16string_view inserted, std::size_t charactersBehind)
{
    const int kept = keptLength(inserted);
    if (kept < 0)
        return inserted.size();
    // "fgx" keeps "fg" at the end of the text, but nothing with a character behind it.
    if (kept == 0 || charactersBehind > 0)
        return std::nullopt;
    return static_cast<std::size_t>(kept);
}

long melodyTicks(std::string_view noteCodes)
{
    long ticks = 0;
    // Starts at 1 to visit second digits only; the letter does not affect the length.
    for (std::size_t at = 1; at < noteCodes.size(); at += 2) {
        const int second = noteCodes[at] - '0';
        if (second == 0) {
            ticks += 8;
            continue;
        }
        ticks += second <= 4 ? 5 : 12;
        // 3, 4, 7 and 8 carry the "#": "#C" encodes to "37" and lasts 12 + 3 = 15.
        if (second % 4 == 3 || second % 4 == 0)
            ticks += 3;
    }
    return ticks;
}

}  // namespace notica
