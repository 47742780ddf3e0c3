/*
 * Recognises a command line that asks for a MIDI file and reads it into a request. The recognition
 * looks at each argument by itself and reports no errors; the parser goes through them in order,
 * fills the request as it goes and stops at the first mistake with a line for the user. The
 * request is therefore complete only when the parser returns true.
 */
#include "midi_arguments.h"

#include <algorithm>
#include <cctype>

namespace notica {

namespace {

bool endsWithMidiExtension(const std::string& argument)
{
    std::string lower = argument;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto endsWith = [&lower](const std::string& end) {
        // The name must be longer than its ending: "a.mid" matches, ".mid" alone does not.
        return lower.size() > end.size() && lower.compare(lower.size() - end.size(), end.size(), end) == 0;
    };
    return endsWith(".mid") || endsWith(".midi");
}

// A whole number from `lowest` to `highest`, written in decimal digits alone.
bool numberIn(const std::string& text, int lowest, int highest, int& value)
{
    // At most six digits keep std::stoi within int, so it cannot throw: "000016" is read as 16,
    // "0000016" is refused.
    if (text.empty() || text.size() > 6 || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
        return false;
    value = std::stoi(text);
    return value >= lowest && value <= highest;
}

}  // namespace

bool asksForMidi(const std::vector<std::string>& arguments)
{
    return std::any_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
        return argument == "--midi" || (!argument.starts_with("-") && endsWithMidiExtension(argument));
    });
}

bool parseMidiArguments(const std::vector<std::string>& arguments, MidiRequest& request, std::string& error)
{
    request = MidiRequest();
    bool havePath = false;
    for (std::size_t k = 0; k < arguments.size(); ++k) {
        const std::string& argument = arguments[k];
        const bool takesValue = argument == "--midi" || argument == "--channel" || argument == "--track";
        // Checked before any branch runs, so that each arguments[++k] below stays in range.
        if (takesValue && k + 1 == arguments.size()) {
            error = argument + " needs a value";
            return false;
        }
        if (argument == "--chords") {
            request.choice.chords = true;
        } else if (argument == "--channel") {
            if (!numberIn(arguments[++k], 1, 16, request.choice.channel)) {
                error = "--channel " + arguments[k] + ": a channel is 1 to 16";
                return false;
            }
        } else if (argument == "--track") {
            if (!numberIn(arguments[++k], 1, 65535, request.choice.track)) {
                error = "--track " + arguments[k] + ": a track is 1 to 65535";
                return false;
            }
        } else if (argument == "--midi" || argument == "-" || !argument.starts_with("-")) {
            if (havePath) {
                // The comparison adds 1 for --midi, whose file is the next word: in `a.mid --midi
                // b.mid`, k is 1 and arguments[2] is b.mid.
                error = "more than one MIDI file: " + request.path + " and " + arguments[k + (argument == "--midi")];
                return false;
            }
            // The word after --midi is taken as it stands, even one that begins with "-".
            request.path = argument == "--midi" ? arguments[++k] : argument;
            havePath = true;
        } else {
            error = "unknown option '" + argument + "' (see notica --help)";
            return false;
        }
    }
    // A flag rather than an empty path, since `--midi ""` does give a file.
    if (!havePath) {
        error = "no MIDI file given";
        return false;
    }
    return true;
}

}  // namespace notica
