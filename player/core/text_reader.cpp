/*
 * Stateless helpers that scan notation text and word the errors about it. digitsEnd bounds a run
 * of digits, which numberOf can then convert without checking the characters again. columnError
 * puts the position from columnOf before a message; the last three functions shorten or escape the
 * input that a message quotes.
 */
#include "text_reader.h"

#include <cstdio>

namespace notica::notation {

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (lowerAscii(a[k]) != lowerAscii(b[k]))
            return false;
    return true;
}

std::size_t digitsEnd(std::string_view text, std::size_t from)
{
    while (from < text.size() && isDigit(text[from]))
        ++from;
    return from;
}

std::uint64_t numberOf(std::string_view digits, std::uint64_t cap)
{
    std::uint64_t value = 0;
    for (char c : digits) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so the next step cannot wrap. With cap 100, "101" reaches
        // value 10 and digit 1: 10 > 99 / 10 = 9 returns the cap, while "100" passes.
        if (value > (cap - digit) / 10)
            return cap;
        value = value * 10 + digit;
    }
    return value;
}

std::size_t columnOf(std::string_view text, std::size_t index)
{
    std::size_t column = 1;
    // Continuation bytes add nothing, so an index inside a character already gives the next
    // column.
    for (std::size_t k = 0; k < index && k < text.size(); ++k)
        if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80)
            ++column;
    return column;
}

std::string columnError(std::string_view text, std::size_t index, std::string_view message)
{
    return "column " + std::to_string(columnOf(text, index)) + ": " + std::string(message);
}

std::string describeByte(char c)
{
    // Where char is signed, 0xE9 would otherwise print sign-extended.
    const auto byte = static_cast<unsigned char>(c);
    if (c == ' ')
        return "a blank";
    if (byte > 0x20 && byte < 0x7f)
        return std::string("'") + c + "'";
    char text[16];
    std::snprintf(text, sizeof text, "byte 0x%02X", byte);
    return text;
}

std::string shortNumber(std::string_view digits)
{
    if (digits.size() <= 12)
        return std::string(digits);
    return std::string(digits.substr(0, 12)) + "...";
}

std::string shownText(std::string_view text)
{
    std::string shown;
    // The limit counts input bytes: 24 escaped ones become 96 characters.
    for (std::size_t k = 0; k < text.size() && k < 24; ++k) {
        const auto byte = static_cast<unsigned char>(text[k]);
        if (byte >= 0x20 && byte < 0x7f) {
            shown += text[k];
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        }
    }
    if (text.size() > 24)
        shown += "...";
    return shown;
}

}  // namespace notica::notation
