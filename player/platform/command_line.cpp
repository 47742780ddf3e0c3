#include "command_line.h"

#include "text_reader.h"

namespace notica {

namespace {

bool endsWith(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && notation::equalsIgnoringCase(text.substr(text.size() - end.size()), end);
}

std::string unknownOption(std::string_view argument)
{
    return "unknown option '" + notation::shownText(argument) + "' (see notica --help)";
}

}  // namespace

bool melodyKindOfFile(std::string_view path, MelodyKind& kind)
{
    struct Type {
        const char* end;
        MelodyKind kind;
    };
    static constexpr Type types[] = {
        {".rtttl", MelodyKind::Rtttl}, {".rtx", MelodyKind::Rtttl}, {".mml", MelodyKind::Mml}, {".bas", MelodyKind::Basic}};
    for (const Type& type : types) {
        if (endsWith(path, type.end)) {
            kind = type.kind;
            return true;
        }
    }
    return false;
}

bool parseCommandLine(std::string_view programName, const std::vector<std::string>& arguments, CommandLine& line,
                      std::string& error)
{
    line = CommandLine();
    const std::size_t slash = programName.rfind('/');
    if (programName.substr(slash == std::string_view::npos ? 0 : slash + 1) == "beep") {
        line.kind = MelodyKind::Beep;
        line.startedAsBeep = true;
        line.words = arguments;
        return true;
    }
    // -o FILE may stand anywhere before --beep, whose arguments are all beep's.
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--beep") {
            rest.insert(rest.end(), arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
            break;
        }
        if (argument != "-o" && argument != "--output") {
            rest.push_back(argument);
            continue;
        }
        if (i + 1 == arguments.size() || arguments[i + 1].empty()) {
            error = argument + " needs a file name (see notica --help)";
            return false;
        }
        line.output = arguments[++i];
    }
    if (rest.empty())
        return true;  // no note codes: an empty melody, as before
    const std::string& first = rest[0];
    if (first == "-h" || first == "--help" || first == "--version") {
        if (rest.size() > 1) {
            error = "'" + first + "' takes nothing after it (see notica --help)";
            return false;
        }
        line.action = first == "--version" ? CommandLine::Action::Version : CommandLine::Action::Help;
        return true;
    }
    if (first == "--check-speaker" && (rest.size() == 1 || (rest.size() == 2 && rest[1] == "--play"))) {
        line.action = CommandLine::Action::CheckSpeaker;
        line.playCheckTone = rest.size() == 2;
        return true;
    }
    line.words.assign(rest.begin() + 1, rest.end());
    if (first == "--beep") {
        line.kind = MelodyKind::Beep;
        return true;
    }
    if (first == "--mml" || first == "--rtttl") {
        line.kind = first == "--mml" ? MelodyKind::Mml : MelodyKind::Rtttl;
        // A word that begins with '-' is no part of a PLAY string or a ringtone, but a mistyped option.
        for (const std::string& word : line.words) {
            if (word.size() > 1 && word[0] == '-') {
                error = unknownOption(word);
                return false;
            }
        }
        return true;
    }
    if (melodyKindOfFile(first, line.kind)) {
        if (rest.size() > 1) {
            error = "one file at a time, not '" + notation::shownText(rest[1]) + "' as well (see notica --help)";
            return false;
        }
        line.file = first;
        line.words.clear();
        return true;
    }
    // Note codes: digits, joined from all the words; none begins with '-'.
    for (const std::string& word : rest) {
        if (!word.empty() && word[0] == '-') {
            error = unknownOption(word);
            return false;
        }
    }
    line.kind = MelodyKind::NoteCodes;
    line.words = rest;
    return true;
}

}  // namespace notica
