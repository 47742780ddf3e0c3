/*
 * Turns a string of music commands into tones handed to a MelodyBuilder. MmlReader goes through
 * the text once, one command at a time, and stops at the first error with a message that gives its
 * place. Octave, length, tempo and articulation are references into the caller's PlaySettings, so
 * they act on later notes and carry over to the next string read with the same settings. Notes and
 * pauses get their lengths as exact fractions of timer periods. parseMml starts from default
 * settings and empties the melody on failure, while readPlayString leaves changed settings as they
 * are.
 */
#include "mml_notation.h"

#include "pitch.h"
#include "text_reader.h"

#include <cstdint>

namespace notica {

namespace {

// Bounds the powers in lengthOf. 3^16 is about 4.3 * 10^7, and times 240 * 1193180 it comes to
// about 1.2 * 10^16, so the factor 7 in soundOf still fits 64 bits.
constexpr int maxDots = 16;

using Articulation = PlaySettings::Articulation;

struct Number {
    bool present = false;
    std::uint32_t value = 0;  // held at 10^9 once it has more than 9 digits
    // Where the digits start, or would start, so that a range error points at the number and not
    // at its command.
    std::size_t index = 0;
    // A view into the text, kept for messages because value is capped and loses the digits of a
    // long number.
    std::string_view digits;
};

class MmlReader {
public:
    MmlReader(std::string_view text, PlaySettings& settings, MelodyBuilder& builder, std::string& error)
        : text_(text), builder_(builder), error_(error), octave_(settings.octave), length_(settings.length),
          tempo_(settings.tempo), articulation_(settings.articulation)
    {
    }

    bool read()
    {
        if (text_.size() > maxNotationBytes)
            return fail(maxNotationBytes, "the text is longer than 1 MiB");
        while (true) {
            skipBlanks();
            if (pos_ >= text_.size())
                break;
            // Kept because pos_ moves on while the command is read; errors about the command as a
            // whole point here.
            const std::size_t at = pos_;
            const char c = notation::upperAscii(text_[pos_++]);
            bool ok = true;
            switch (c) {
            case 'A': case 'B': case 'C': case 'D': case 'E': case 'F': case 'G':
                ok = readNote(c, at);
                break;
            case 'N': ok = readNumberedNote(at); break;
            case 'P': ok = readPause(at); break;
            case 'L': ok = readSetting(at, length_, 1, 64, "L needs a length 1-64", "length"); break;
            case 'O': ok = readSetting(at, octave_, 0, 6, "O needs an octave 0-6", "octave"); break;
            case 'T': ok = readSetting(at, tempo_, 32, 255, "T needs a tempo 32-255", "tempo"); break;
            case 'M': ok = readMode(at); break;
            // The octave steps stop at 6 and 0 without an error, whereas O refuses a number
            // outside that range.
            case '>': octave_ = octave_ < 6 ? octave_ + 1 : 6; break;
            case '<': octave_ = octave_ > 0 ? octave_ - 1 : 0; break;
            // readNote and the other tone commands consume their own signs and dots, so one that
            // arrives here belongs to no tone. The dot in "L4." ends here too, since settings take
            // no dots.
            case '.': case '#': case '+': case '-':
                ok = fail(at, "'" + std::string(1, c) + "' without a note before it");
                break;
            default:
                if (c >= '0' && c <= '9') {
                    // Steps back over the first digit so that readNumber takes the number whole
                    // for the message.
                    pos_ = at;
                    ok = fail(at, "number " + notation::shortNumber(readNumber().digits) + " without a command");
                } else {
                    ok = fail(at, "unknown command " + notation::describeByte(text_[at]));
                }
                break;
            }
            if (!ok)
                return false;
        }
        return true;
    }

private:
    static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ';'; }

    void skipBlanks()
    {
        while (pos_ < text_.size() && isBlank(text_[pos_]))
            ++pos_;
    }

    bool fail(std::size_t index, std::string_view message)
    {
        error_ = notation::columnError(text_, index, message);
        return false;
    }

    // A number after blanks; its digits stand together.
    Number readNumber()
    {
        // Blanks may stand before a number but not inside it: "L 8" sets 8, while "L1 6" sets 1
        // and then fails on the stray 6.
        skipBlanks();
        Number number;
        number.index = pos_;
        pos_ = notation::digitsEnd(text_, pos_);
        number.digits = text_.substr(number.index, pos_ - number.index);
        number.present = !number.digits.empty();
        // The cap fits 32 bits and lies above every range checked here, so a very long number is
        // refused and never wraps into range.
        number.value = static_cast<std::uint32_t>(notation::numberOf(number.digits, 1'000'000'000));
        return number;
    }

    // The dots after a note or rest, blanks between them allowed; false past maxDots.
    bool readDots(int& dots)
    {
        dots = 0;
        while (true) {
            skipBlanks();
            if (pos_ >= text_.size() || text_[pos_] != '.')
                return true;
            if (dots == maxDots)
                return fail(pos_, "more than 16 dots");
            ++dots;
            ++pos_;
        }
    }

    // The setting is written only after both checks, so a refused command leaves the old value.
    // low must not be negative, as it is cast to unsigned.
    bool readSetting(std::size_t at, int& setting, int low, int high, const char* missing, const char* what)
    {
        const Number number = readNumber();
        if (!number.present)
            return fail(at, missing);
        if (number.value < static_cast<std::uint32_t>(low) || number.value > static_cast<std::uint32_t>(high))
            return outOfRange(number, what, low, high);
        setting = static_cast<int>(number.value);
        return true;
    }

    bool outOfRange(const Number& number, const char* what, int low, int high)
    {
        return fail(number.index, std::string(what) + " " + notation::shortNumber(number.digits) + " out of range "
                                      + std::to_string(low) + "-" + std::to_string(high));
    }

    // 240 / (T * n) seconds, times (3/2)^k for k dots, in timer periods.
    PeriodFraction lengthOf(int n, int dots) const
    {
        // At T120 a length of 4 lasts 240 / 480 = 0.5 seconds, and one dot makes it 0.75. The
        // fraction is left unreduced and nothing is rounded. tempo_ and n must be above 0 to keep
        // the denominator from being zero.
        std::uint64_t threes = 1;
        for (int k = 0; k < dots; ++k)
            threes *= 3;
        PeriodFraction length;
        length.num = static_cast<std::uint64_t>(240 * timer::clockHz) * threes;
        length.den = static_cast<std::uint64_t>(timer::countsPerPeriod) * static_cast<std::uint64_t>(tempo_)
                     * static_cast<std::uint64_t>(n) * (std::uint64_t(1) << dots);
        return length;
    }

    // The part of a length that sounds: 7/8, 3/4 or all of it. A normal note of 0.5 seconds sounds
    // for 0.4375.
    PeriodFraction soundOf(PeriodFraction length) const
    {
        switch (articulation_) {
        case Articulation::Normal: return {length.num * 7, length.den * 8};
        case Articulation::Staccato: return {length.num * 3, length.den * 4};
        case Articulation::Legato: break;
        }
        return length;
    }

    bool readNote(char letter, std::size_t at)
    {
        // Semitones count from C of octave 0, so a sign can cross an octave: C- in octave 3 is 36
        // - 1 = 35, the B of octave 2.
        int semitone = octave_ * 12 + semitoneOfLetter(letter);
        std::string name(1, letter);
        skipBlanks();
        if (pos_ < text_.size() && (text_[pos_] == '#' || text_[pos_] == '+')) {
            ++semitone;
            // A sharp written as '+' is named with '#', so both spellings give the same name.
            name += '#';
            ++pos_;
        } else if (pos_ < text_.size() && text_[pos_] == '-') {
            --semitone;
            name += '-';
            ++pos_;
        }
        // A number after the note holds for this note alone; the L setting stays as it was.
        int n = length_;
        const Number number = readNumber();
        if (number.present) {
            if (number.value < 1 || number.value > 64)
                return outOfRange(number, "length", 1, 64);
            n = static_cast<int>(number.value);
        }
        int dots = 0;
        if (!readDots(dots))
            return false;
        // The pitch is checked last, so a bad length or too many dots is reported first. Only a
        // sign can take the note out of range while the octave is 0-6.
        if (semitone < 0)
            return fail(at, name + " is below O0 C");
        if (semitone >= semitoneCount)
            return fail(at, name + " is above O6 B");
        // Computed once because the builder takes both the full length and the part that sounds.
        const PeriodFraction length = lengthOf(n, dots);
        builder_.add(divisorOfSemitone(semitone), length, soundOf(length), std::move(name));
        return true;
    }

    // N ignores the octave setting and has no length of its own, so L applies, lengthened by any
    // dots.
    bool readNumberedNote(std::size_t at)
    {
        const Number number = readNumber();
        if (!number.present)
            return fail(at, "N needs a note 0-84");
        if (number.value > 84)
            return outOfRange(number, "note", 0, 84);
        int dots = 0;
        if (!readDots(dots))
            return false;
        const PeriodFraction length = lengthOf(length_, dots);
        std::string name = "N" + std::to_string(number.value);
        // N0 is a rest, which moves the notes up by one: N1 is semitone 0 and N84 is semitone 83.
        if (number.value == 0)
            builder_.add(0, length, std::move(name));
        else
            builder_.add(divisorOfSemitone(static_cast<int>(number.value) - 1), length, soundOf(length), std::move(name));
        return true;
    }

    // Unlike a note, a pause must give its own length and does not fall back on L. Dots lengthen
    // it but do not show in its name.
    bool readPause(std::size_t at)
    {
        const Number number = readNumber();
        if (!number.present)
            return fail(at, "P needs a length 1-64");
        if (number.value < 1 || number.value > 64)
            return outOfRange(number, "length", 1, 64);
        int dots = 0;
        if (!readDots(dots))
            return false;
        builder_.add(0, lengthOf(static_cast<int>(number.value), dots), "P" + std::to_string(number.value));
        return true;
    }

    bool readMode(std::size_t at)
    {
        // Blanks may stand between M and its letter, as they may before a number.
        skipBlanks();
        if (pos_ >= text_.size())
            return fail(at, "M needs N, L, S, F or B");
        const char c = notation::upperAscii(text_[pos_]);
        switch (c) {
        case 'N': articulation_ = Articulation::Normal; break;
        case 'L': articulation_ = Articulation::Legato; break;
        case 'S': articulation_ = Articulation::Staccato; break;
        case 'F': case 'B': break;  // foreground and background play alike here
        default: return fail(pos_, "M needs N, L, S, F or B, not " + notation::describeByte(text_[pos_]));
        }
        // Stepped over only once the letter is known, so the error above still points at it.
        ++pos_;
        return true;
    }

    std::string_view text_;
    MelodyBuilder& builder_;
    std::string& error_;
    std::size_t pos_ = 0;
    int& octave_;
    int& length_;
    int& tempo_;
    Articulation& articulation_;
};

}  // namespace

// The settings are used as they come, without a range check, so tempo and length must be above 0.
// Tones added before an error stay with the builder.
bool readPlayString(std::string_view text, PlaySettings& settings, MelodyBuilder& builder, std::string& error)
{
    return MmlReader(text, settings, builder, error).read();
}

bool parseMml(std::string_view text, Melody& melody, std::string& error)
{
    PlaySettings settings;
    {
        // The inner block ends the builder's life before the melody it was made for is replaced
        // below.
        MelodyBuilder builder(melody);
        if (readPlayString(text, settings, builder, error))
            return true;
    }
    // Drops the tones read before the error, so that the caller never gets half a melody.
    melody = Melody();
    return false;
}

}  // namespace notica
