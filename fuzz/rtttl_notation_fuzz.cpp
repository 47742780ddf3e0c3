// RTTTL ringtones: every answer well formed, and the ringtone read alike in lower case (keys, notes and
// settings ignore case; the name changes nothing).

#include "melody_check.h"
#include "rtttl_notation.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    notica::Melody melody;
    std::string error;
    const bool ok = notica::parseRtttl(text, melody, error);
    if (ok)
        checkMelody(melody);
    else if (error.compare(0, 5, "line ") == 0)
        checkError(error.substr(error.find(", ") + 2), "column ", text.size() + 1);
    else
        checkError(error, "column ", text.size() + 1);

    std::string lower = text;
    for (char& c : lower)
        c = notica::notation::lowerAscii(c);
    notica::Melody lowerMelody;
    std::string lowerError;
    const bool lowerOk = notica::parseRtttl(lower, lowerMelody, lowerError);
    FUZZ_CHECK(lowerOk == ok);
    if (ok)
        FUZZ_CHECK(sameNotes(melody, lowerMelody));
    else
        FUZZ_CHECK(lowerError.substr(0, lowerError.find(':')) == error.substr(0, error.find(':')));
    return 0;
}
