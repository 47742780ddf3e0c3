// Texts of several ringtones, one a line: every answer well formed; each ringtone parsed alone gives
// the same notes, one second of silence between two, a part for each; an error names a line of the
// text; CR LF line ends read as LF ones.

#include "melody_check.h"
#include "rtttl_notation.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

// An empty line is blank too, and '\r' is in the set so that a bare CR LF line is.
bool isBlankLine(const std::string& line)
{
    return line.find_first_not_of(" \t\r") == std::string::npos;
}

// Each note's pitch (its first tone's) and whole length.
struct Note {
    int divisor = 0;
    std::int64_t lengthPeriods = 0;
};

// Tones carry the 1-based number of their note, and the lengths of one note's tones add up: 3 and
// 4 periods for note 2 give entry 1 a length of 7.
std::vector<Note> notesOf(const notica::Melody& melody)
{
    std::vector<Note> notes(melody.noteNames.size());
    for (const notica::MelodyTone& tone : melody.tones) {
        Note& note = notes[static_cast<std::size_t>(tone.note - 1)];
        // A length still 0 means no earlier tone of this note was added, so later tones leave the
        // pitch alone.
        if (note.lengthPeriods == 0)
            note.divisor = tone.divisor;
        note.lengthPeriods += tone.lengthPeriods;
    }
    return notes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    notica::Melody melody;
    std::string error;
    const bool ok = notica::parseRtttl(text, melody, error);

    std::vector<std::string> lines;
    // Counts blank lines as well, because an error names a line of the whole text: three lines
    // with the middle one blank give 3 here but 2 ringtones.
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
        const std::vector<Note> placed = notesOf(melody);
        // Index in the joined melody of the next note, silences included. Ringtones of 3 and 2
        // notes start at notes 1 and 5, the silence sits at index 3, and the count ends at 6.
        std::size_t notes = 0;
        for (std::size_t k = 0; k < lines.size(); ++k) {
            notica::Melody alone;
            std::string aloneError;
            FUZZ_CHECK(notica::parseRtttl(lines[k], alone, aloneError));
            FUZZ_CHECK(melody.parts[k].firstNote == static_cast<int>(notes) + 1);
            const std::vector<Note> own = notesOf(alone);
            for (std::size_t n = 0; n < own.size(); ++n) {
                const Note& here = placed[notes + n];
                FUZZ_CHECK(here.divisor == own[n].divisor && melody.noteNames[notes + n] == alone.noteNames[n]);
                // Placed from a start that may lie between periods: at most one period off.
                FUZZ_CHECK(here.lengthPeriods - own[n].lengthPeriods <= 1 && own[n].lengthPeriods - here.lengthPeriods <= 1);
            }
            notes += own.size();
            if (k + 1 < lines.size()) {
                FUZZ_CHECK(placed[notes].divisor == 0);
                FUZZ_CHECK(placed[notes].lengthPeriods >= 582 && placed[notes].lengthPeriods <= 584);
                ++notes;
            }
        }
        // Catches notes left over after the last ringtone, such as a trailing silence.
        FUZZ_CHECK(notes == placed.size());
    }

    std::string crlf;
    for (char c : text)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // The byte added for each LF can push a text over the limit, so the two results could no
    // longer be compared.
    if (crlf.size() > notica::maxNotationBytes)
        return 0;
    notica::Melody crlfMelody;
    std::string crlfError;
    FUZZ_CHECK(notica::parseRtttl(crlf, crlfMelody, crlfError) == ok);
    // On failure just the part before the first comma, the line number, has to agree.
    if (ok)
        FUZZ_CHECK(sameNotes(melody, crlfMelody));
    else
        FUZZ_CHECK(crlfError.substr(0, crlfError.find(',')) == error.substr(0, error.find(',')));
    return 0;
}
