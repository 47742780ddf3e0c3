/*
 * Turns the text of a ringtone into notes in the caller's melody, or into one error line. The text
 * is cut at its last two colons; the settings part is read first, because the notes fall back on
 * the duration, octave and tempo it leaves in the reader. Both parts go through the same comma
 * splitter, which hands out trimmed, non-empty items as offsets into the whole text. Each note
 * item then becomes a timer divisor, an exact length and a name for the melody builder. The first
 * error ends the reading, and the melody is then emptied.
 */
#include "rtttl_notation.h"

#include <cstdint>

namespace notica {

namespace {

using notation::columnError;
using notation::lowerAscii;

constexpr int lowestOctave = 3;
constexpr int highestOctave = 8;
constexpr std::uint32_t highestTempo = 900;

// Plain comparisons, so bytes above 127, which may be negative as char, are simply not blank.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isDuration(std::uint32_t d)
{
    return d == 1 || d == 2 || d == 4 || d == 8 || d == 16 || d == 32;
}

// One comma-separated item of the settings or the notes, its blanks around it left off.
struct Item {
    // Counted from the start of the whole text, not of the list, so an error can pass them on as
    // they are.
    std::size_t begin = 0;  // byte offsets into the whole text
    std::size_t end = 0;
};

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
        // The settings and the notes hold no colon, so the last two colons end the name and the
        // settings, and the name may hold colons of its own.
        const std::size_t notesColon = text_.rfind(':');
        // A notes colon at 0 is sorted out first: 0 - 1 would wrap to npos, and rfind would then
        // find that same colon again. The text "::" passes with both lists empty.
        const std::size_t settingsColon = notesColon == std::string_view::npos || notesColon == 0
                                              ? std::string_view::npos
                                              : text_.rfind(':', notesColon - 1);
        if (settingsColon == std::string_view::npos)
            return fail(text_.size(), "expected name:settings:notes");
        if (!readSettings(settingsColon + 1, notesColon))
            return false;
        if (!readNotes(notesColon + 1, text_.size()))
            return false;
        // Reached only when every setting and note was accepted.
        builder_.finish();
        return true;
    }

private:
    // The result is false without exception, so callers can report and leave in one return
    // statement.
    bool fail(std::size_t index, std::string_view message)
    {
        error_ = columnError(index, message);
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
            Item item{from, to};
            while (item.begin < item.end && isBlank(text_[item.begin]))
                ++item.begin;
            while (item.end > item.begin && isBlank(text_[item.end - 1]))
                --item.end;
            const bool last = to == end;
            // With "a,,b" the second item is empty before a comma and fails. With "a," the last
            // pass starts at the end, finds an empty item and returns true, as does a list that is
            // blank throughout.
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

    // Reads the digits after the '=', where `at` points. The item's trailing blanks are already
    // gone, so anything left after the digits is an error, as are a sign and a missing number.
    bool readValue(const Item& item, std::size_t at, std::string_view key, std::uint32_t& value)
    {
        std::size_t p = at;
        while (p < item.end && isBlank(text_[p]))
            ++p;
        const std::size_t first = p;
        value = 0;
        while (p < item.end && isDigit(text_[p])) {
            // Digits stop counting once the value has seven, so it stays below 10,000,000 and
            // cannot overflow, yet is too large for any range checked later. 12345678 is held as
            // 1234567.
            if (value < 1'000'000)
                value = value * 10 + static_cast<std::uint32_t>(text_[p] - '0');
            ++p;
        }
        if (p == first || p != item.end)
            return fail(p, std::string(key) + " needs a number");
        // Kept for the caller's range errors, which quote the digits as written because the value
        // may have been cut short.
        valueDigits_ = text_.substr(first, p - first);
        valueIndex_ = first;
        return true;
    }

    bool readSettings(std::size_t begin, std::size_t end)
    {
        std::vector<Item> items;
        if (!split(begin, end, items, "setting"))
            return false;
        // Settings apply in order, so "d=4,d=8" leaves 8.
        for (const Item& item : items) {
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
            // Only the value of an unknown key goes unread; its '=' and a name before it were
            // still required above.
            if (keyEnd - item.begin != 1)
                continue;  // keys other than d, o and b are passed over
            const char key = lowerAscii(text_[item.begin]);
            if (key != 'd' && key != 'o' && key != 'b')
                continue;
            std::uint32_t value = 0;
            if (!readValue(item, equals + 1, std::string(1, key), value))
                return false;
            const std::string shown = notation::shortNumber(valueDigits_);
            if (key == 'd') {
                if (!isDuration(value))
                    return fail(valueIndex_, "duration " + shown + " is not 1, 2, 4, 8, 16 or 32");
                duration_ = value;
            } else if (key == 'o') {
                if (value < lowestOctave || value > highestOctave)
                    return fail(valueIndex_, "octave " + shown + " out of range 3-8");
                octave_ = static_cast<int>(value);
            } else {
                if (value < 1 || value > highestTempo)
                    return fail(valueIndex_, "tempo " + shown + " out of range 1-900");
                tempo_ = value;
            }
        }
        return true;
    }

    bool readNotes(std::size_t begin, std::size_t end)
    {
        std::vector<Item> items;
        if (!split(begin, end, items, "note"))
            return false;
        for (const Item& item : items) {
            if (!readNote(item))
                return false;
        }
        return true;
    }

    // [duration]note[#][.][octave][.]
    bool readNote(const Item& item)
    {
        // Reading text_[p] needs no bounds check yet, since split() stores no empty item.
        std::size_t p = item.begin;
        std::uint32_t duration = duration_;
        if (isDigit(text_[p])) {
            const std::size_t first = p;
            std::uint32_t value = 0;
            while (p < item.end && isDigit(text_[p])) {
                if (value < 1'000'000)
                    value = value * 10 + static_cast<std::uint32_t>(text_[p] - '0');
                ++p;
            }
            if (!isDuration(value))
                return fail(first, "duration " + notation::shortNumber(text_.substr(first, p - first))
                                       + " is not 1, 2, 4, 8, 16 or 32");
            duration = value;
        }
        // Must come before the letter is read: for a bare "8" ending the text, p lies past the
        // last byte.
        if (p == item.end)
            return fail(p, "expected a note after the duration");
        static constexpr int semitoneOfLetter[] = {9, 11, 0, 2, 4, 5, 7};  // a b c d e f g
        const std::size_t letterIndex = p;
        const char letter = lowerAscii(text_[p]);
        const bool rest = letter == 'p';
        if (!rest && !(letter >= 'a' && letter <= 'h'))
            return fail(p, "expected a note c, d, e, f, g, a, b, h or p, not " + notation::describeByte(text_[p]));
        ++p;
        std::string name(1, letter);
        // The table has seven entries, so h is looked up as b; its own index would be 7. The name
        // keeps the h.
        int semitone = rest ? 0 : semitoneOfLetter[(letter == 'h' ? 'b' : letter) - 'a'];
        if (p < item.end && text_[p] == '#') {
            if (rest)
                return fail(p, "a rest has no sharp");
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
        if (p < item.end && isDigit(text_[p])) {
            octave = text_[p] - '0';
            if (octave < lowestOctave || octave > highestOctave)
                return fail(p, "octave " + std::string(1, text_[p]) + " out of range 3-8");
            ++p;
        }
        // Both dot places share one flag: "a.5" and "a5." are the same note, while "a.5." and
        // "a.." fail here.
        if (p < item.end && text_[p] == '.') {
            if (dotted)
                return fail(p, "a second dot");
            dotted = true;
            ++p;
        }
        if (p != item.end)
            return fail(p, notation::describeByte(text_[p]) + " does not belong in a note");

        // 60 / b * 4 / d seconds, 3/2 of that dotted, in timer periods.
        PeriodFraction length;
        // The 3 or 2 here and the 2 below make the dot a whole-number factor, so nothing is
        // rounded. With b=120, "8a." lasts 240 / (120 * 8) * 3/2 = 0.375 seconds. The range checks
        // keep tempo and duration from being 0.
        length.num = static_cast<std::uint64_t>(60 * 4 * timer::clockHz) * (dotted ? 3 : 2);
        length.den = static_cast<std::uint64_t>(timer::countsPerPeriod) * tempo_ * duration * 2;
        if (rest) {
            builder_.add(0, length, std::move(name));
            return true;
        }
        // Scientific octaves: a4 is 440 Hz, the semitone 33 of the notes.
        semitone += (octave - 2) * 12;
        // Only the top needs a check, as octave 3 already starts at 12. b8 is 11 + 72 = 83, so b#8
        // at 84 is refused, while b#7 gives 72, the same as c8.
        if (semitone >= semitoneCount)
            return fail(letterIndex, name + std::to_string(octave) + " is above b8");
        name += std::to_string(octave);
        builder_.add(divisorOfSemitone(semitone), length, std::move(name));
        return true;
    }

    std::string_view text_;
    MelodyBuilder builder_;
    std::string& error_;
    // These three starting values hold for whatever the settings leave out.
    std::uint32_t duration_ = 4;
    int octave_ = 6;
    std::uint32_t tempo_ = 63;
    std::string_view valueDigits_;
    std::size_t valueIndex_ = 0;
};

}  // namespace

bool parseRtttl(std::string_view text, Melody& melody, std::string& error)
{
    RtttlReader reader(text, melody, error);
    if (reader.read())
        return true;
    // Notes before the faulty one may already have been added, so the melody is replaced whole.
    melody = Melody();
    return false;
}

}  // namespace notica
