// From the note entry box to the player: every text the entry filter lets stand (at most 100
// characters) encodes to a note code string that the player's decoder takes without error, with one
// tone per note or rest, each as long as its case and "#" say and as high as its letter and "+" say.

#include "decoder.h"
#include "fuzz_check.h"
#include "notation.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr char16_t noteCharacters[] = u"ABCDEFGabcdefgp#+ ";

// Most bytes become a character of the notation, so that long melodies are common; the others take
// the next two bytes as any UTF-16 unit.
std::u16string boxText(const std::uint8_t* data, std::size_t size)
{
    std::u16string text;
    for (std::size_t i = 0; i < size && text.size() < 100; ++i) {
        if (data[i] < 216) {
            text += noteCharacters[data[i] % 18];
        } else if (i + 2 < size) {
            text += static_cast<char16_t>(data[i + 1] | data[i + 2] << 8);
            i += 2;
        }
    }
    return text;
}

struct Tone {
    int frequency;
    int length;
};

// What the notation says of each note and rest.
std::vector<Tone> tonesOfTheNotation(const std::string& text)
{
    static const int plain[] = {880, 988, 523, 587, 659, 698, 784};
    static const int doubled[] = {1760, 1976, 1046, 1175, 1319, 1397, 1568};
    std::vector<Tone> tones;
    bool hash = false, plus = false;
    for (char c : text) {
        if (c == '#') {
            hash = true;
        } else if (c == '+') {
            plus = true;
        } else if (c == 'p') {
            tones.push_back({32000, 8});
            hash = plus = false;
        } else if ((c >= 'A' && c <= 'G') || (c >= 'a' && c <= 'g')) {
            const bool upper = c <= 'G';
            const int letter = upper ? c - 'A' : c - 'a';
            tones.push_back({plus ? doubled[letter] : plain[letter], (upper ? 12 : 5) + (hash ? 3 : 0)});
            hash = plus = false;
        }
    }
    return tones;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::u16string text = boxText(data, size);
    const int kept = notica::keptLength(text);
    FUZZ_CHECK(kept >= -1 && kept <= static_cast<int>(text.size()));
    if (kept >= 0)
        text.resize(static_cast<std::size_t>(kept));
    std::string noteText;
    for (char16_t c : text) {
        FUZZ_CHECK(notica::isNoteCharacter(c) && c < 0x80);
        noteText += static_cast<char>(c);
    }

    const std::string codes = EncodeNotes(noteText);
    const char* argv[] = {"notica", codes.c_str(), nullptr};
    const notica::DecodeResult decoded = notica::decodeNotes(notica::commandText(2, argv));
    FUZZ_CHECK(decoded.status == notica::DecodeStatus::Ok);

    const std::vector<Tone> expected = tonesOfTheNotation(noteText);
    FUZZ_CHECK(codes.size() == 2 * expected.size());
    FUZZ_CHECK(decoded.table.toneCount == static_cast<int>(expected.size()));
    for (std::size_t k = 0; k < expected.size(); ++k) {
        FUZZ_CHECK(decoded.table.toneFrequencies[k + 1] == expected[k].frequency);
        FUZZ_CHECK(decoded.table.toneLengths[k + 1] == expected[k].length);
    }
    return 0;
}
