#include "decoder.h"

#include "ascii.h"

#include <cmath>

namespace notica {

namespace {

// The frequency that the first character of a pair sets, held as a 32-bit float like the decoder's
// working value; 0 for a character that sets none.
float noteFrequency(char c)
{
    switch (c) {
    case '1': return 880.0f;
    case '2': return 987.77f;
    case '3': return 523.25f;
    case '4': return 587.33f;
    case '5': return 659.26f;
    case '6': return 698.46f;
    case '7': return 783.99f;
    case '8': return static_cast<float>(restFrequency);  // above hearing: sounded as a rest
    default: return 0.0f;
    }
}

// Nearest integer, ties to even, or false when the result does not fit 16 bits. The range is checked
// on the rounded float, since converting an out-of-range float to an integer is undefined.
bool toInt16(float value, std::int16_t& result)
{
    const float rounded = std::nearbyintf(value);  // default rounding mode: ties to even
    if (!(rounded >= -32768.0f && rounded <= 32767.0f))
        return false;
    result = static_cast<std::int16_t>(rounded);
    return true;
}

}  // namespace

std::string joinedWords(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words) {
        if (&word != &words.front())
            text += ' ';
        text += word;
    }
    return text;
}

std::string commandText(int argc, const char* const* argv)
{
    return commandText(std::vector<std::string>(argv + (argc > 1 ? 1 : argc), argv + argc));
}

std::string commandText(const std::vector<std::string>& words)
{
    std::string text = joinedWords(words);
    // A carriage return ends the command line; nothing after it belongs to the text.
    if (const auto cr = text.find('\r'); cr != std::string::npos)
        text.erase(cr);
    text.erase(0, text.find_first_not_of(' '));
    for (char& c : text)
        c = upperAscii(c);
    return text;
}

DecodeResult decodeNotes(std::string_view text)
{
    DecodeResult result;
    result.pairCount = static_cast<int>((text.size() + 1) / 2);
    if (result.pairCount > maxToneCount) {
        result.status = DecodeStatus::TooManyTones;
        return result;
    }

    float frequency = 0.0f;
    float length = 0.0f;
    ToneTable& table = result.table;
    for (std::size_t p = 0; p < text.size(); p += 2) {
        if (const float f = noteFrequency(text[p]); f != 0.0f)
            frequency = f;

        int v = 0;
        if (p + 1 < text.size() && text[p + 1] >= '0' && text[p + 1] <= '9')
            v = text[p + 1] - '0';

        if (v >= 1 && v <= 4)
            length = 5.0f;
        else if (v >= 5 && v <= 8)
            length = 12.0f;
        else if (v == 0)
            length = 8.0f;
        if (v == 3 || v == 4 || v == 7 || v == 8)
            length += 3.0f;
        if (v == 2 || v == 4 || v == 6 || v == 8)
            frequency *= 2.0f;

        const int k = table.toneCount + 1;
        if (!toInt16(frequency, table.toneFrequencies[k]) || !toInt16(length, table.toneLengths[k])) {
            result.status = DecodeStatus::Overflow;
            result.table = ToneTable{};
            return result;
        }
        table.toneCount = k;
    }
    return result;
}

}  // namespace notica
