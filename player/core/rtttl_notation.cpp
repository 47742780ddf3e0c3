/*
 * Turns RTTTL text, one ringtone or several on lines of their own, into notes on a MelodyBuilder.
 * Control runs from the whole text to its ringtones, then to the name, settings and notes of each,
 * and last to comma-separated items read from left to right. The settings must be read before the
 * notes, which fall back on the duration, octave and tempo left in the reader's members. The first
 * fault writes one error line through fail(), and the false travels up to parseRtttl, which then
 * empties the melody.
 */
#include "rtttl_notation.h"

#include "pitch.h"
#include "text_reader.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace notica {

namespace {

using notation::isDigit;
using notation::lowerAscii;

// With octave 1 the semitone sum in readNote bottoms out at c1, 0 + (1 - 2) * 12 = -12, which is
// lowestSemitone; a lower octave would leave the range divisorOfSemitone takes.
constexpr int lowestOctave = 1;
constexpr int highestOctave = 8;
constexpr std::uint32_t highestTempo = 900;
constexpr std::int64_t silenceBetweenPeriods = 583;  // one second, 582.6 periods, between two ringtones

// The line break counts as blank because a text with a single ringtone is read whole, with the
// empty lines around it; '\r' covers CRLF line ends.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isDuration(std::uint32_t d)
{
    return d == 1 || d == 2 || d == 4 || d == 8 || d == 16 || d == 32 || d == 64;
}

const char* const notDuration = " is not 1, 2, 4, 8, 16, 32 or 64";

// The line of `index` in `text`, counted from 1, and the column in characters within that line.
std::string lineColumnError(std::string_view text, std::size_t index, std::string_view message, bool withLine)
{
    if (!withLine)
        return notation::columnError(text, index, message);
    std::size_t line = 1;
    std::size_t lineStart = 0;
    for (std::size_t k = 0; k < index && k < text.size(); ++k) {
        if (text[k] == '\n') {
            ++line;
            lineStart = k + 1;
        }
    }
    return "line " + std::to_string(line) + ", "
           + notation::columnError(text.substr(lineStart), index - lineStart, message);
}

// The ringtones of a text, one a line, blank lines left out: where each begins and ends.
std::vector<std::pair<std::size_t, std::size_t>> ringtonesOf(std::string_view text)
{
    std::vector<std::pair<std::size_t, std::size_t>> ringtones;
    std::size_t lineStart = 0;
    while (lineStart < text.size()) {
        std::size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string_view::npos)
            lineEnd = text.size();
        const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
        bool blank = true;
        for (char c : line)
            blank = blank && isBlank(c);
        if (!blank)
            ringtones.push_back({lineStart, lineEnd});
        lineStart = lineEnd + 1;
    }
    return ringtones;
}

// One comma-separated item of the settings or the notes, its blanks around it left off.
struct Item {
    std::size_t begin = 0;  // byte offsets into the whole text
    std::size_t end = 0;
};

// Reads one text, once. The builder appends to the caller's melody as the reading goes, so after a
// failure that melody holds the notes before the fault. `text` must outlive the reader, which
// keeps only views of it.
class RtttlReader {
public:
    RtttlReader(std::string_view text, Melody& melody, std::string& error)
        : text_(text), builder_(melody), error_(error)
    {
    }

    bool read()
    {
        if (text_.size() > maxNotationBytes)
            return fail(maxNotationBytes, "the text is longer than 1 MiB");
        const auto ringtones = ringtonesOf(text_);
        // A text of blanks only also goes this way, so that readRingtone reports the missing form
        // instead of an empty melody passing as read.
        if (ringtones.size() <= 1) {
            if (!readRingtone(0, text_.size(), false))
                return false;
            return true;
        }
        withLine_ = true;
        for (std::size_t k = 0; k < ringtones.size(); ++k) {
            // The rest comes before readRingtone calls beginPart, so it counts towards the part
            // before, and the new part starts on its own first note.
            if (k > 0)
                builder_.add(0, {silenceBetweenPeriods, 1}, "p");
            if (!readRingtone(ringtones[k].first, ringtones[k].second, true))
                return false;
        }
        return true;
    }

private:
    // The ringtone in [begin, end), from the defaults; `asPart`: a part of the melody named after it.
    bool readRingtone(std::size_t begin, std::size_t end, bool asPart)
    {
        // Set anew for each ringtone, or the settings of one line would carry over to the next.
        duration_ = 4;
        octave_ = 6;
        tempo_ = 63;
        // The settings and the notes hold no colon, so the last two colons end the name and the
        // settings, and the name may hold colons of its own.
        const std::string_view ringtone = text_.substr(0, end);
        // The search runs over the text from its start, so a colon found may belong to an earlier
        // line; the comparisons with `begin` reject it. In "a:b=63:c" the notes' colon is at 6 and
        // the settings' colon at 1.
        const std::size_t notesColon = ringtone.rfind(':');
        const std::size_t settingsColon = notesColon == std::string_view::npos || notesColon <= begin
                                              ? std::string_view::npos
                                              : ringtone.rfind(':', notesColon - 1);
        if (settingsColon == std::string_view::npos || settingsColon < begin)
            return fail(end, "expected name:settings:notes");
        if (asPart) {
            std::size_t from = begin;
            std::size_t to = settingsColon;
            while (from < to && isBlank(text_[from]))
                ++from;
            while (to > from && isBlank(text_[to - 1]))
                --to;
            builder_.beginPart(std::string(text_.substr(from, to - from)));
        }
        if (!readSettings(settingsColon + 1, notesColon))
            return false;
        return readNotes(notesColon + 1, end);
    }

    bool fail(std::size_t index, std::string_view message)
    {
        error_ = lineColumnError(text_, index, message, withLine_);
        return false;
    }

    // Splits [begin, end) at commas; a comma at the very end closes the list without an empty item.
    // Returns false (with the error) for an empty item elsewhere.
    bool split(std::size_t begin, std::size_t end, std::vector<Item>& items, const char* what)
    {
        items.clear();
        std::size_t from = begin;
        while (true) {
            std::size_t to = from;
            while (to < end && text_[to] != ',')
                ++to;
            // Blanks are trimmed before the test for emptiness, so "c, ,d" fails as "c,,d" does.
            // An empty range gives an empty list: settings may be left out, and the defaults stay.
            Item item{from, to};
            while (item.begin < item.end && isBlank(text_[item.begin]))
                ++item.begin;
            while (item.end > item.begin && isBlank(text_[item.end - 1]))
                --item.end;
            const bool last = to == end;
            if (item.begin == item.end) {
                if (last)
                    return true;
                return fail(item.begin, std::string("empty ") + what + " before a comma");
            }
            items.push_back(item);
            if (last)
                return true;
            from = to + 1;
        }
    }

    bool readValue(const Item& item, std::size_t at, std::string_view key, std::uint32_t& value)
    {
        std::size_t p = at;
        while (p < item.end && isBlank(text_[p]))
            ++p;
        const std::size_t first = p;
        p = std::min(notation::digitsEnd(text_, p), item.end);
        value = static_cast<std::uint32_t>(notation::numberOf(text_.substr(first, p - first), 1'000'000));
        // At least one digit is needed and nothing may follow the digits: "b=12x" fails at the x.
        if (p == first || p != item.end)
            return fail(p, std::string(key) + " needs a number");
        // Kept for the caller, which checks the range and names the number and its place in the
        // error.
        valueDigits_ = text_.substr(first, p - first);
        valueIndex_ = first;
        return true;
    }

    // Splits [begin, end) into its items (split) and reads them in order with read(item), stopping at
    // the first that fails.
    template <class Read>
    bool readItems(std::size_t begin, std::size_t end, const char* what, Read read)
    {
        // The whole list is split before its first item is read, so in "z,,c" the empty item is
        // reported, not the unknown note z.
        std::vector<Item> items;
        if (!split(begin, end, items, what))
            return false;
        return std::all_of(items.begin(), items.end(), read);
    }

    bool readSettings(std::size_t begin, std::size_t end)
    {
        return readItems(begin, end, "setting", [this](const Item& item) {
            std::size_t equals = item.begin;
            while (equals < item.end && text_[equals] != '=')
                ++equals;
            if (equals == item.end)
                return fail(item.begin, "setting without '='");
            std::size_t keyEnd = equals;
            while (keyEnd > item.begin && isBlank(text_[keyEnd - 1]))
                --keyEnd;
            if (keyEnd == item.begin)
                return fail(item.begin, "setting without a name");
            // Longer names become '\0' and are passed over like other unknown keys, though they
            // still need an '='. A repeated key overwrites the earlier value.
            const char key = keyEnd - item.begin == 1 ? lowerAscii(text_[item.begin]) : '\0';
            if (key != 'd' && key != 'o' && key != 'b')
                return true;  // keys other than d, o and b are passed over
            std::uint32_t value = 0;
            if (!readValue(item, equals + 1, std::string(1, key), value))
                return false;
            const std::string shown = notation::shortNumber(valueDigits_);
            if (key == 'd') {
                if (!isDuration(value))
                    return fail(valueIndex_, "duration " + shown + notDuration);
                duration_ = value;
            } else if (key == 'o') {
                if (value < lowestOctave || value > highestOctave)
                    return fail(valueIndex_, "octave " + shown + " out of range 1-8");
                octave_ = static_cast<int>(value);
            } else {
                // tempo_ is a factor of the length's denominator in readNote, which must not be 0.
                if (value < 1 || value > highestTempo)
                    return fail(valueIndex_, "tempo " + shown + " out of range 1-900");
                tempo_ = value;
            }
            return true;
        });
    }

    bool readNotes(std::size_t begin, std::size_t end)
    {
        return readItems(begin, end, "note", [this](const Item& item) { return readNote(item); });
    }

    // [duration]note[#][.][octave][.]
    bool readNote(const Item& item)
    {
        std::size_t p = item.begin;
        std::uint32_t duration = duration_;
        // split keeps no empty item, so there is a character at p.
        if (isDigit(text_[p])) {
            const std::size_t first = p;
            p = std::min(notation::digitsEnd(text_, p), item.end);
            const auto value = static_cast<std::uint32_t>(notation::numberOf(text_.substr(first, p - first), 1'000'000));
            if (!isDuration(value))
                return fail(first, "duration " + notation::shortNumber(text_.substr(first, p - first)) + notDuration);
            duration = value;
        }
        if (p == item.end)
            return fail(p, "expected a note after the duration");
        const std::size_t letterIndex = p;
        const char letter = lowerAscii(text_[p]);
        const bool rest = letter == 'p';
        if (!rest && !(letter >= 'a' && letter <= 'h'))
            return fail(p, "expected a note c, d, e, f, g, a, b, h or p, not " + notation::describeByte(text_[p]));
        ++p;
        std::string name(1, letter);
        int semitone = rest ? 0 : semitoneOfLetter(letter == 'h' ? 'b' : letter);
        if (p < item.end && (text_[p] == '#' || text_[p] == '_')) {  // '_' as PICAXE writes the sharp
            if (rest)
                return fail(p, "a rest has no sharp");
            // b# needs no special case: b#5 is 11 + 1 + 36 = 48, the same semitone as c6.
            ++semitone;
            name += '#';
            ++p;
        }
        bool dotted = false;
        if (p < item.end && text_[p] == '.') {
            dotted = true;
            ++p;
        }
        int octave = octave_;
        // An octave is one digit, so in "c56" the 6 is left over and refused below.
        if (p < item.end && isDigit(text_[p])) {
            octave = text_[p] - '0';
            if (octave < lowestOctave || octave > highestOctave)
                return fail(p, "octave " + std::string(1, text_[p]) + " out of range 1-8");
            ++p;
        }
        if (p < item.end && text_[p] == '.') {
            if (dotted)
                return fail(p, "a second dot");
            dotted = true;
            ++p;
        }
        if (p != item.end)
            return fail(p, notation::describeByte(text_[p]) + " does not belong in a note");

        // 60 / b * 4 / d seconds, 3/2 of that dotted, in timer periods; a note sounds for 9/10 of it.
        PeriodFraction length;
        // The common factor 2 keeps the dot's 3/2 in whole numbers. At tempo 120 a quarter is 240
        // / (120 * 4) = 0.5 seconds, 596590 timer counts; dotted it is 894885.
        length.num = static_cast<std::uint64_t>(60 * 4 * timer::clockHz) * (dotted ? 3 : 2);
        length.den = static_cast<std::uint64_t>(timer::countsPerPeriod) * tempo_ * duration * 2;
        const PeriodFraction sound{length.num * 9, length.den * 10};
        // An octave given to a rest is checked above and then has no effect.
        if (rest) {
            builder_.add(0, length, std::move(name));
            return true;
        }
        // Scientific octaves: a4 is 440 Hz, the semitone 33 of the notes.
        semitone += (octave - 2) * 12;
        // Only b#8 and h#8 can fail here, with 11 + 1 + 72 = 84; the lower end is held by
        // lowestOctave.
        if (semitone >= semitoneCount)
            return fail(letterIndex, name + std::to_string(octave) + " is above b8");
        name += std::to_string(octave);
        builder_.add(divisorOfSemitone(semitone), length, sound, std::move(name));
        return true;
    }

    std::string_view text_;
    MelodyBuilder builder_;
    std::string& error_;
    std::uint32_t duration_ = 4;
    int octave_ = 6;
    std::uint32_t tempo_ = 63;
    std::string_view valueDigits_;
    std::size_t valueIndex_ = 0;
    bool withLine_ = false;  // errors name the line: the text holds several ringtones
};

}  // namespace

bool parseRtttl(std::string_view text, Melody& melody, std::string& error)
{
    // The reader's builder empties `melody` at construction, so earlier contents are gone either
    // way; `error` is written only on failure.
    RtttlReader reader(text, melody, error);
    if (reader.read())
        return true;
    melody = Melody();
    return false;
}

}  // namespace notica
