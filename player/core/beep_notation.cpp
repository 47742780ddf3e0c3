/*
 * Turns a beep command line into the notes of one melody. parseBeep() resets the options and runs
 * a BeepReader over the arguments; the reader gathers the settings of the current beep and, at
 * each -n and once more at the end, hands them to play(), which appends tones and silences through
 * the builder. Frequencies stay decimal text until exact integer comparisons turn them into a
 * timer divisor, so floating-point rounding cannot decide the result. The first failure stops the
 * reading with a message that names an argument, counted from 1.
 */
#include "beep_notation.h"

#include "text_reader.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace notica {

namespace {

constexpr std::int64_t maxMilliseconds = 2147483647;
constexpr std::int64_t maxRepetitions = 2147483647;
// Counts tones and silences of all beeps together; it also bounds the loops in play().
constexpr std::size_t maxNotes = 1 << 20;
constexpr std::uint64_t maxMelodyMs = 50ull * 36525 * 864 * 1000;  // 50 years of 365.25 days
constexpr std::uint64_t maxFrequencyHz = 20000;

using notation::isDigit;

// A frequency as written, a decimal without sign or exponent: its integer digits (no leading zeros)
// and its fraction digits (no trailing zeros).
struct Decimal {
    std::string whole;
    std::string fraction;
};

// Accepts "440", "440." and ".5" but not "." or an empty text. `value` is written only on success.
bool readDecimal(std::string_view text, Decimal& value)
{
    const std::size_t point = text.find('.');
    std::string_view whole = text.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    if (whole.empty() && fraction.empty())
        return false;
    for (char c : whole)
        if (!isDigit(c))
            return false;
    for (char c : fraction)
        if (!isDigit(c))
            return false;
    // atMost() compares whole parts by their length first, so a leading zero left here would make
    // "0440" count as larger than 1000.
    while (!whole.empty() && whole.front() == '0')
        whole.remove_prefix(1);
    while (!fraction.empty() && fraction.back() == '0')
        fraction.remove_suffix(1);
    value.whole = std::string(whole);
    value.fraction = std::string(fraction);
    return true;
}

// Whether value <= p / q exactly (q > 0), comparing the decimal digit by digit with p / q's expansion.
bool atMost(const Decimal& value, std::uint64_t p, std::uint64_t q)
{
    // The empty whole part of a value such as 0.5 has to become "0" to match how to_string writes
    // a bound below 1.
    const std::string whole = value.whole.empty() ? "0" : value.whole;
    const std::string bound = std::to_string(p / q);
    if (whole.size() != bound.size())
        return whole.size() < bound.size();
    // Both texts have the same length here, so their alphabetical order is their numeric order.
    if (whole != bound)
        return whole < bound;
    // Long division yields the digits of p / q one at a time. For 1193180 / 65536 the whole part
    // is 18 and the remainder 13532, which gives the digits 2, 0, ...: 18.21 differs at its second
    // digit, 1 against 0, and is above the bound.
    std::uint64_t remainder = p % q;
    for (char c : value.fraction) {
        remainder *= 10;
        const auto digit = static_cast<char>('0' + remainder / q);
        remainder %= q;
        if (c != digit)
            return c < digit;
    }
    // All written digits matched, and whatever is left of the expansion can only add to p / q. So
    // 18.2 is at most 18.206...
    return true;
}

// The timer divisor of a frequency that lies in 18.21 to 20000 Hz: floor(1193180 / f), exactly.
int divisorOf(const Decimal& value)
{
    // A first guess from the leading digits (the whole part has at most 5), then the exact test:
    // the divisor d is right when d * f <= 1193180 < (d + 1) * f.
    const std::string leading = (value.whole.empty() ? "0" : value.whole) + "." + value.fraction.substr(0, 20) + "0";
    // Stays in use if from_chars cannot give a value; the two loops below correct any guess, only
    // in more steps.
    double estimate = 440;
    std::from_chars(leading.data(), leading.data() + leading.size(), estimate);
    auto divisor = static_cast<std::uint64_t>(std::floor(static_cast<double>(timer::clockHz) / estimate));
    if (divisor < 1)
        divisor = 1;
    // Steps down while d * f is above the clock rate, then up while d + 1 still fits. For 440 Hz
    // it settles on 2711, as 2711 * 440 = 1192840 fits and 2712 * 440 = 1193280 does not. The
    // value must be above zero: zero would pass the second test for every divisor.
    while (divisor > 1 && !atMost(value, timer::clockHz, divisor))
        --divisor;
    while (atMost(value, timer::clockHz, divisor + 1))
        ++divisor;
    return static_cast<int>(divisor);
}

// The normalised spelling, used in note names and messages: "007.50" becomes "7.5" and ".5"
// becomes "0.5".
std::string shownFrequency(const Decimal& value)
{
    std::string shown = value.whole.empty() ? "0" : value.whole;
    if (!value.fraction.empty())
        shown += "." + value.fraction;
    return shown;
}

// One beep: a tone, its repetitions and the silences between or after them, all defaults at first.
struct Beep {
    int divisor = 2711;  // 440 Hz
    std::string frequency = "440";
    std::int64_t lengthMs = 200;
    std::int64_t repetitions = 1;
    std::int64_t delayMs = 100;
    // Set by -D, cleared by -d: whether the silence also follows the last repetition.
    bool delayAfterLast = false;
    std::size_t firstArgument = 0;       // where its options begin, for a report about it
    std::size_t repetitionArgument = 0;  // its last -r
};

// Kept as a fraction, numerator then denominator, so that nothing is rounded here. With at most
// 2147483647 ms the numerator is about 2.6e15, well within 64 bits.
PeriodFraction periodsOfMilliseconds(std::int64_t ms)
{
    return {static_cast<std::uint64_t>(ms) * static_cast<std::uint64_t>(timer::clockHz),
            static_cast<std::uint64_t>(timer::countsPerPeriod) * 1000};
}

class BeepReader {
public:
    BeepReader(const std::vector<std::string>& arguments, Melody& melody, std::string& error, BeepOptions& options)
        : arguments_(arguments), builder_(melody), error_(error), options_(options)
    {
    }

    bool read()
    {
        std::size_t bytes = 0;
        Beep beep;
        // A pass of its own, because play() records the tone lines as soon as a beep is complete,
        // which may be before the main loop reaches the flag.
        for (const std::string& argument : arguments_)
            if (argument == "--verbose" || argument == "--debug")
                options_.verbose = true;  // from the first tone on, wherever it stands
        for (std::size_t i = 0; i < arguments_.size(); ++i) {
            const std::string& argument = arguments_[i];
            bytes += argument.size();
            if (bytes > maxNotationBytes)
                return fail(i, "the arguments are longer than 1 MiB");
            if (argument == "-n" || argument == "--new") {
                // The beep is played before the reset, so nothing carries over: "-f 880 -n" gives
                // a beep at 880 Hz and then one at 440 Hz.
                if (!play(beep))
                    return false;
                beep = Beep();
                beep.firstArgument = i + 1;
                continue;
            }
            // Has to come before the checks below, which refuse everything that begins with two
            // dashes, "--help" included.
            if (readFlag(argument))
                continue;
            if (argument.size() < 2 || argument[0] != '-' || argument[1] == '-') {
                if (argument.size() >= 2 && argument[0] == '-')
                    return fail(i, "unknown option '" + notation::shownText(argument) + "'");
                return fail(i, "'" + notation::shownText(argument) + "' is not an option");
            }
            const char option = argument[1];
            if (option != 'f' && option != 'l' && option != 'r' && option != 'd' && option != 'D' && option != 'e')
                return fail(i, "unknown option '" + notation::shownText(argument) + "'");
            // A value may be attached ("-l200") or be the next argument ("-l 200"). The next
            // argument is taken whatever it looks like, so "-l -r" is reported as a bad length.
            std::string_view value = std::string_view(argument).substr(2);
            // `i` may move on to the value below, and errors in the value then name that place; -r
            // remembers the option itself.
            const std::size_t optionIndex = i;
            if (value.empty()) {
                if (i + 1 == arguments_.size()) {
                    const char* what = option == 'f'   ? " needs a frequency in Hz"
                                       : option == 'r' ? " needs a count"
                                       : option == 'e' ? " needs a device"
                                                       : " needs milliseconds";
                    return fail(i, std::string("-") + option + what);
                }
                value = arguments_[++i];
                bytes += value.size();
                if (bytes > maxNotationBytes)
                    return fail(i, "the arguments are longer than 1 MiB");
            }
            if (option == 'f') {
                if (!readFrequency(i, value, beep))
                    return false;
                continue;
            }
            if (option == 'e') {
                options_.device = std::string(value);
                continue;
            }
            std::int64_t number = 0;
            if (!readWhole(i, option, value, number))
                return false;
            switch (option) {
            case 'l': beep.lengthMs = number; break;
            case 'r': beep.repetitions = number; beep.repetitionArgument = optionIndex; break;
            // -d and -D share one delay, and the last one given wins: "-D 80 -d 50" leaves 50 ms,
            // between tones only.
            case 'd': beep.delayMs = number; beep.delayAfterLast = false; break;
            default: beep.delayMs = number; beep.delayAfterLast = true; break;
            }
        }
        // The last beep has no -n after it. With no arguments at all this plays the one default
        // beep.
        if (!play(beep))
            return false;
        return true;
    }

private:
    bool fail(std::size_t index, std::string_view message)
    {
        error_ = "argument " + std::to_string(index + 1) + ": " + std::string(message);
        return false;
    }

    // The options that take no value; false for any other argument.
    bool readFlag(std::string_view argument)
    {
        if (argument == "-h" || argument == "--help")
            options_.help = true;
        else if (argument == "-v" || argument == "-V" || argument == "--version")
            options_.version = true;
        else if (argument == "--verbose" || argument == "--debug")
            options_.verbose = true;
        else if (argument == "-s")
            options_.input = BeepOptions::Input::Lines;
        else if (argument == "-c")
            options_.input = BeepOptions::Input::Characters;
        else
            return false;
        return true;
    }

    // Milliseconds as beep reads them, a decimal part dropped ("218.40" is 218); a count whole.
    bool readWhole(std::size_t index, char option, std::string_view value, std::int64_t& number)
    {
        const std::int64_t limit = option == 'r' ? maxRepetitions : maxMilliseconds;
        const char* what = option == 'r' ? " needs a whole count 0-" : " needs milliseconds 0-";
        std::string_view whole = value;
        Decimal decimal;
        // When the text is no decimal, `whole` stays the full value, and the digit test below
        // refuses it. A count never has its fraction cut, so "-r 2.5" is an error.
        if (option != 'r' && readDecimal(value, decimal))
            whole = value.substr(0, value.find('.'));
        const bool digits = !value.empty() && notation::digitsEnd(whole, 0) == whole.size()
                            && (option != 'r' || !whole.empty());
        // The bound passed is one above the limit, so that a number held down to it would still
        // fail the test below.
        number = static_cast<std::int64_t>(notation::numberOf(whole, static_cast<std::uint64_t>(limit) + 1));
        if (!digits || number > limit)
            return fail(index, std::string("-") + option + what + std::to_string(limit) + ", not '"
                                   + notation::shownText(value) + "'");
        return true;
    }

    bool readFrequency(std::size_t index, std::string_view value, Beep& beep)
    {
        Decimal frequency;
        if (!readDecimal(value, frequency))
            return fail(index, "-f needs a frequency in Hz, not '" + notation::shownText(value) + "'");
        const std::string shown = shownFrequency(frequency);
        // Exact at the edge: 20000 passes and 20000.1 is refused.
        if (!atMost(frequency, maxFrequencyHz, 1))
            return fail(index, "frequency " + notation::shortNumber(shown) + " Hz is above 20000 Hz");
        // The divisor fits 16 bits while 1193180 / f < 65536, that is f > 18.2065 Hz; below that the
        // speaker is silent, and so is the tone here.
        beep.divisor = atMost(frequency, timer::clockHz, 65536) ? 0 : divisorOf(frequency);
        beep.frequency = shown;
        return true;
    }

    // Both limits are checked before anything is added, so a refused beep leaves no notes or tone
    // lines of its own.
    bool play(const Beep& beep)
    {
        const bool tone = beep.lengthMs > 0;
        const bool silence = beep.delayMs > 0;
        // With 3 repetitions of 200 ms and a delay of 100 ms, -d gives 2 gaps, 5 notes and 800 ms;
        // -D gives 3 gaps, 6 notes and 900 ms. With -r 0 and -d this is -1, which the sums below
        // count as 0.
        const std::int64_t gaps = silence ? (beep.delayAfterLast ? beep.repetitions : beep.repetitions - 1) : 0;
        const std::int64_t notes = (tone ? beep.repetitions : 0) + (gaps > 0 ? gaps : 0);
        if (static_cast<std::int64_t>(maxNotes - builder_.noteCount()) < notes)
            return fail(beep.repetitions > 1 ? beep.repetitionArgument : beep.firstArgument,
                        "more than 1048576 notes");
        // Each product is below 2^62 and the total stays below maxMelodyMs, so nothing overflows.
        const auto repetitions = static_cast<std::uint64_t>(beep.repetitions);
        const std::uint64_t ms = (tone ? repetitions * static_cast<std::uint64_t>(beep.lengthMs) : 0)
                                 + (gaps > 0 ? static_cast<std::uint64_t>(gaps) * static_cast<std::uint64_t>(beep.delayMs) : 0);
        // melodyMs_ never passes maxMelodyMs, so the subtraction cannot wrap below zero.
        if (ms > maxMelodyMs - melodyMs_)
            return fail(beep.repetitions > 1 ? beep.repetitionArgument : beep.firstArgument,
                        "the melody lasts more than 50 years");
        melodyMs_ += ms;
        const std::string toneName = beep.frequency + " Hz";
        if (options_.verbose && tone)
            for (std::int64_t k = 0; k < beep.repetitions; ++k)
                options_.toneLines.push_back(toneName + " for " + std::to_string(beep.lengthMs) + " ms");
        const std::string silenceName = (beep.delayAfterLast ? "-D " : "-d ") + std::to_string(beep.delayMs);
        // A beep with neither tone nor silence counts as 0 notes and so passes the limit with any
        // -r; the extra condition spares it up to 2147483647 empty rounds.
        for (std::int64_t k = 0; k < beep.repetitions && (tone || silence); ++k) {
            // A divisor of 0, from a frequency too low for the timer, still takes up the tone's
            // full length and keeps its name in Hz.
            if (tone)
                builder_.add(beep.divisor, periodsOfMilliseconds(beep.lengthMs), toneName);
            if (silence && (beep.delayAfterLast || k + 1 < beep.repetitions))
                builder_.add(0, periodsOfMilliseconds(beep.delayMs), silenceName);
        }
        return true;
    }

    const std::vector<std::string>& arguments_;
    MelodyBuilder builder_;
    std::string& error_;
    BeepOptions& options_;
    std::uint64_t melodyMs_ = 0;  // the length of the beeps read so far
};

}  // namespace

bool parseBeep(const std::vector<std::string>& arguments, Melody& melody, std::string& error, BeepOptions& options)
{
    // Cleared only here, at the start: after a failure the options still hold what was read before
    // it.
    options = BeepOptions();
    BeepReader reader(arguments, melody, error, options);
    if (reader.read())
        return true;
    melody = Melody();
    return false;
}

// For callers that want the notes alone. Flags such as -h or -s are still accepted, but what they
// set is dropped.
bool parseBeep(const std::vector<std::string>& arguments, Melody& melody, std::string& error)
{
    BeepOptions options;
    return parseBeep(arguments, melody, error, options);
}

}  // namespace notica
