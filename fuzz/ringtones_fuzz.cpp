// Texts of several ringtones, one a line: every answer well formed; each ringtone parsed alone gives
// the same notes, one second of silence between two, a part for each; an error names a line of the
// text; CR LF line ends read as LF ones.

#include "melody_check.h"
#include "rtttl_notation.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

bool isBlankLine(const std::string& line)
{
    return line.find_first_not_of(" \t\r") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    notica::Melody melody;
    std::string error;
    const bool ok = notica::parseRtttl(text, melody, error);

    std::vector<std::string> lines;
    std::size_t lineCount = 1;
    for (std::size_t from = 0;;) {
        const std::size_t end = text.find('\n', from);
        const std::string line = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
        if (!isBlankLine(line))
            lines.push_back(line);
        if (end == std::string::npos)
            break;
        ++lineCount;
        from = end + 1;
    }
    if (lines.size() < 2)
        return 0;  // one ringtone: rtttl_notation_fuzz's
    if (!ok) {
        FUZZ_CHECK(error.compare(0, 5, "line ") == 0);
        std::size_t line = 0;
        std::size_t at = 5;
        while (at < error.size() && error[at] >= '0' && error[at] <= '9' && line <= lineCount)
            line = line * 10 + static_cast<std::size_t>(error[at++] - '0');
        FUZZ_CHECK(line >= 1 && line <= lineCount);
        FUZZ_CHECK(error.compare(at, 2, ", ") == 0);
        checkError(error.substr(at + 2), "column ", text.size() + 1);
    } else {
        checkMelody(melody);
        FUZZ_CHECK(melody.parts.size() == lines.size());
        std::size_t notes = 0;
        for (std::size_t k = 0; k < lines.size(); ++k) {
            notica::Melody alone;
            std::string aloneError;
            FUZZ_CHECK(notica::parseRtttl(lines[k], alone, aloneError));
            FUZZ_CHECK(melody.parts[k].firstNote == notes);
            for (std::size_t n = 0; n < alone.notes.size(); ++n) {
                const notica::MelodyNote& here = melody.notes[notes + n];
                FUZZ_CHECK(here.divisor == alone.notes[n].divisor && here.name == alone.notes[n].name);
                // Placed from a start that may lie between periods: at most one period off.
                FUZZ_CHECK(here.lengthPeriods - alone.notes[n].lengthPeriods <= 1
                           && alone.notes[n].lengthPeriods - here.lengthPeriods <= 1);
            }
            notes += alone.notes.size();
            if (k + 1 < lines.size()) {
                FUZZ_CHECK(melody.notes[notes].divisor == 0);
                FUZZ_CHECK(melody.notes[notes].lengthPeriods >= 582 && melody.notes[notes].lengthPeriods <= 584);
                ++notes;
            }
        }
        FUZZ_CHECK(notes == melody.notes.size());
    }

    std::string crlf;
    for (char c : text)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    if (crlf.size() > notica::maxNotationBytes)
        return 0;
    notica::Melody crlfMelody;
    std::string crlfError;
    FUZZ_CHECK(notica::parseRtttl(crlf, crlfMelody, crlfError) == ok);
    if (ok)
        FUZZ_CHECK(sameNotes(melody, crlfMelody));
    else
        FUZZ_CHECK(crlfError.substr(0, crlfError.find(',')) == error.substr(0, error.find(',')));
    return 0;
}
