// PLAY strings: every answer well formed, and the string read alike in upper case and with a blank
// and a semicolon after it (the dialect ignores case and skips both).

#include "melody_check.h"
#include "mml_notation.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    notica::Melody melody;
    std::string error;
    const bool ok = notica::parseMml(text, melody, error);
    if (ok)
        checkMelody(melody);
    else
        checkError(error, "column ", text.size() + 1);

    std::string upper = text;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    notica::Melody upperMelody;
    std::string upperError;
    const bool upperOk = notica::parseMml(upper, upperMelody, upperError);
    FUZZ_CHECK(upperOk == ok);
    if (ok) {
        FUZZ_CHECK(sameNotes(melody, upperMelody));
        if (text.size() + 2 > notica::maxNotationBytes)
            return 0;
        notica::Melody longer;
        std::string longerError;
        FUZZ_CHECK(notica::parseMml(text + " ;", longer, longerError));
        FUZZ_CHECK(sameNotes(melody, longer));
    } else {
        FUZZ_CHECK(upperError.substr(0, upperError.find(':')) == error.substr(0, error.find(':')));
    }
    return 0;
}
