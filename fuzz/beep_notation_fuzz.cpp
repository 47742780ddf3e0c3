// beep lines, the input split at NUL bytes into arguments: every answer well formed, and an option
// read alike with its value in the next argument or joined to it ("-f" "440" and "-f440").

#include "beep_notation.h"
#include "melody_check.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> arguments(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            arguments.emplace_back();
        else
            arguments.back() += static_cast<char>(data[i]);
    }
    if (arguments.size() == 1 && arguments[0].empty())
        arguments.clear();
    notica::Melody melody;
    std::string error;
    const bool ok = notica::parseBeep(arguments, melody, error);
    if (ok)
        checkMelody(melody);
    else
        checkError(error, "argument ", arguments.size());

    // Join each option of two letters with a value after it, from the first argument on, as long as
    // the arguments take turns as options and values.
    std::vector<std::string> joined;
    std::size_t i = 0;
    while (i < arguments.size()) {
        const std::string& a = arguments[i];
        const bool option = a == "-f" || a == "-l" || a == "-r" || a == "-d" || a == "-D" || a == "-e";
        if (option && i + 1 < arguments.size() && !arguments[i + 1].empty()) {
            joined.push_back(a + arguments[i + 1]);
            i += 2;
        } else if (!option) {
            joined.push_back(a);
            ++i;
        } else {
            return 0;
        }
    }
    notica::Melody joinedMelody;
    std::string joinedError;
    FUZZ_CHECK(notica::parseBeep(joined, joinedMelody, joinedError) == ok);
    if (ok)
        FUZZ_CHECK(sameNotes(melody, joinedMelody));
    return 0;
}
