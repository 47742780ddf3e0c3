// BASIC programs: every answer well formed (a melody, or one line of error; each warning one line
// naming its program line); a program read alike in lower case (keywords, names and PLAY strings
// ignore case); and a text as the one PLAY of a program plays as that PLAY string does.

#include "basic_program.h"
#include "melody_check.h"
#include "mml_notation.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    notica::Melody melody;
    std::string error;
    std::vector<std::string> warnings;
    const bool ok = notica::parseBasicProgram(text, melody, error, warnings);
    if (ok)
        checkMelody(melody);
    else
        FUZZ_CHECK(!error.empty() && error.find('\n') == std::string::npos);
    for (const std::string& warning : warnings)
        FUZZ_CHECK(warning.compare(0, 5, "line ") == 0 && warning.find('\n') == std::string::npos);

    if (text.empty() || (text[0] != '\xFF' && text[0] != '\xFE')) {
        std::string lower = text;
        for (char& c : lower)
            c = notica::notation::lowerAscii(c);
        notica::Melody lowerMelody;
        std::string lowerError;
        std::vector<std::string> lowerWarnings;
        FUZZ_CHECK(notica::parseBasicProgram(lower, lowerMelody, lowerError, lowerWarnings) == ok);
        FUZZ_CHECK(lowerWarnings.size() == warnings.size());
        if (ok)
            FUZZ_CHECK(sameNotes(melody, lowerMelody));
    }

    if (text.find_first_of("\"\n") == std::string::npos && text.size() < notica::maxNotationBytes / 2) {
        notica::Melody played;
        std::string playedError;
        std::vector<std::string> playedWarnings;
        const bool playedOk = notica::parseBasicProgram("PLAY \"" + text + "\"", played, playedError, playedWarnings);
        notica::Melody mml;
        std::string mmlError;
        const bool mmlOk = notica::parseMml(text, mml, mmlError);
        FUZZ_CHECK(playedOk == mmlOk);
        FUZZ_CHECK(playedWarnings.empty());
        if (mmlOk)
            FUZZ_CHECK(sameNotes(played, mml));
        else
            FUZZ_CHECK(playedError == "line 1, PLAY string " + mmlError);
    }
    return 0;
}
