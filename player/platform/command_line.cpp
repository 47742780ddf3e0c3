/*
 * Turns the program's argument words into one Command, or into a Failure whose text tells the user
 * what was wrong. The parser first looks at the name the program was started under, then takes the
 * output file out of the words, and after that lets the first remaining word decide most forms,
 * each returning as soon as it matches. Words that match no form are taken as note codes, so that
 * case has to stay last. The two help texts are constants that sit beside the parser and are
 * handed out unchanged; they have to be edited by hand when an option changes.
 */
#include "command_line.h"

#include "text_reader.h"

#include <string_view>

namespace notica {

namespace {

constexpr const char* usage =
    "Usage: notica [-o FILE] NOTE-CODES\n"
    "       notica [-o FILE] FILE.rtttl | FILE.rtx | FILE.mml | FILE.bas\n"
    "       notica [-o FILE] --mml PLAY-STRING | --rtttl RINGTONES\n"
    "       notica [-o FILE] --beep [BEEP-OPTIONS]\n"
    "       notica [-o FILE] [MIDI-OPTIONS] FILE.mid | FILE.midi | --midi FILE\n"
    "       notica --check-speaker [--play]\n"
    "       notica -h | --help | --version\n"
    "\n"
    "Plays a melody as square-wave beeps with the timing of the PC timer chip.\n"
    "Each note is two digits:\n"
    "  first   1 to 7: the note A B C D E F G (C 523 Hz up to B 988 Hz); 8: a rest\n"
    "  second  the length in ticks of 56.64 ms: 0 = 8, 1 = 5, 3 = 8, 5 = 12, 7 = 15;\n"
    "          2, 4, 6, 8 as 1, 3, 5, 7 an octave higher; 9 keeps the length before\n"
    "At most 100 notes. Example: notica 314151 plays C D E.\n"
    "\n"
    "The melodies people already have play too, each boundary on the timer period\n"
    "nearest its exact time:\n"
    "  --mml    a PLAY string of GW-BASIC: notes A-G with # + -, lengths, dots (each\n"
    "           3/2), N0-N84, P, L, O, < >, T, MN ML MS; O2 holds A 440 Hz.\n"
    "           Example: notica --mml 'T160 L8 O3 CDEFG4'\n"
    "  --rtttl  RTTTL ringtones, name:d=4,o=6,b=63:notes, one a line, a second\n"
    "           apart; each note sounds 9/10 of its length. '_' for '#', d 1-64,\n"
    "           o 1-8. Example: notica --rtttl 'x:d=8:c,e,g,2c7'\n"
    "  --beep   beep's options: -f HZ -l MS -r N -d MS -D MS, -n (--new) for the\n"
    "           next tone, -e DEVICE, -s, -c, --verbose; started as beep (a\n"
    "           symlink), notica takes beep's command line.\n"
    "  FILE     by its name: .rtttl or .rtx ringtones, .mml a PLAY string, .bas a\n"
    "           BASIC program whose PLAY statements play in file order.\n"
    "The words after --mml or --rtttl are joined by blanks; - alone reads the text\n"
    "from standard input (at most 1 MiB, as a file), and Esc is then taken from the\n"
    "terminal. A text that cannot be read is named with its place\n"
    "(notica: --mml: column 6: unknown command 'X') and nothing sounds.\n"
    "\n"
    "A MIDI file (format 0 or 1, at most 16 MiB; --midi - reads standard input)\n"
    "plays on one voice: the highest note sounding on channels other than 10.\n"
    "MIDI-OPTIONS: --channel N (1-16) and --track N (from 1) choose the notes;\n"
    "--chords plays the notes sounding together as an arpeggio of 12 timer\n"
    "periods a note.\n"
    "Example: notica --chords song.mid\n"
    "\n"
    "One key is taken as each note begins: Esc stops the melody at the end of the\n"
    "note during which it was taken; any other key is dropped.\n"
    "\n"
    "The melody goes to the sound server (PulseAudio or PipeWire), else to SDL2\n"
    "(SDL_AUDIODRIVER chooses SDL2 and its driver). -o FILE (or NOTICA_OUTPUT=FILE)\n"
    "writes it into FILE (.wav, .flac or .ogg) instead; NOTICA_OUTPUT=speaker plays\n"
    "it on the PC speaker, and an event DEVICE or a FIFO named there gets its\n"
    "events. --check-speaker says what stands between you and the PC speaker and\n"
    "what to do about it (status 0 when a tone can be heard); --play sounds one.\n"
    "\n"
    "Exit status: 0 when the melody ended or was stopped with Esc; 1 on an error,\n"
    "on \"Overflow\" (a frequency that does not fit), for more than 100 notes and\n"
    "for a text that cannot be read; 2 for an unknown option; 128+n after signal n.\n";

constexpr const char* beepUsage =
    "Usage: beep [-f HZ] [-l MS] [-r N] [-d MS | -D MS] [-n | --new] ...\n"
    "       beep [-e DEVICE] [-s | -c] [--verbose | --debug]\n"
    "       beep -h | --help | -v | -V | --version\n"
    "This is notica, playing beep's command line on the PC timer's periods:\n"
    "  -f HZ   the frequency, 0 to 20000 (440); below 18.21 Hz a silence\n"
    "  -l MS   the length (200)     -r N   repetitions (1)\n"
    "  -d MS   the silence between repetitions (100); -D MS between and after them\n"
    "  -n      the next tone, from the defaults again\n"
    "  -e DEVICE   the speaker's event device; -s, -c: after each line or\n"
    "              character of standard input, echoed; --verbose: a line a tone\n"
    "The sound goes to the sound server, or to the speaker with -e or\n"
    "NOTICA_OUTPUT=speaker.\n";

struct NotationOption {
    std::string_view name;
    Notation notation;
};
// The parser compares these names with the first word only. Beep is the entry whose arguments are
// passed on unchecked, and its name is also spelled out in the loop that collects -o, so the two
// spellings must agree.
constexpr NotationOption notationOptions[] = {
    {"--mml", Notation::Mml}, {"--rtttl", Notation::Rtttl}, {"--beep", Notation::Beep}};

bool endsWith(std::string_view text, std::string_view end)
{
    // The size test has to come first: for a text shorter than the ending the subtraction would
    // wrap around and substr would throw. A text equal to the ending passes, so a path that is
    // just ".mml" counts, as does "SONG.MML".
    return text.size() >= end.size() && notation::equalsIgnoringCase(text.substr(text.size() - end.size()), end);
}

Failure unknownOption(std::string_view word)
{
    return Failure{"unknown option '" + notation::shownText(word) + "' (see notica --help)"};
}

// A word that begins with '-' and is no option here: no part of note codes, a PLAY string or a
// ringtone ("-" alone is standard input).
bool looksLikeAnOption(const std::string& word)
{
    return word.size() > 1 && word[0] == '-';
}

}  // namespace

// Judges by the ending of the path alone. NoteCodes doubles as the answer for "no ending known
// here", which the parser relies on to tell a file from notes. MIDI endings are not in the table,
// so "song.mid" yields NoteCodes too.
Notation notationOfFile(const std::string& path)
{
    struct Type {
        const char* end;
        Notation notation;
    };
    // No ending here is the tail of another, so the order of the entries does not matter.
    static constexpr Type types[] = {
        {".rtttl", Notation::Rtttl}, {".rtx", Notation::Rtttl}, {".mml", Notation::Mml}, {".bas", Notation::Basic}};
    for (const Type& type : types)
        if (endsWith(path, type.end))
            return type.notation;
    return Notation::NoteCodes;
}

// Expects argv to hold argc valid strings. The order of the checks is part of the behaviour: each
// branch may assume that the earlier ones did not match, and the first error found ends the parse.
Result<Command> parseCommandLine(int argc, const char* const* argv)
{
    Command command;
    // With argc 0 there is not even a program name; both ends of the range are then argv itself
    // and the list is empty.
    const std::vector<std::string> all(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    const std::string_view program = argc > 0 ? argv[0] : "notica";
    const std::size_t slash = program.rfind('/');
    // Compares what follows the last slash, so "/usr/bin/beep" gives "beep". The match is exact,
    // and all words then go to beep untouched, with -o left among them.
    if (program.substr(slash == std::string_view::npos ? 0 : slash + 1) == "beep") {
        command.notation = Notation::Beep;
        command.option = "beep";
        command.arguments = all;
        return command;
    }
    // -o FILE may stand anywhere before --beep, whose arguments are all beep's.
    std::vector<std::string> words;
    // Example: "-o a.wav --beep -f 440" sets output to a.wav and leaves --beep, -f, 440 in words.
    // With -o given twice the last file wins.
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i] == "--beep") {
            words.insert(words.end(), all.begin() + static_cast<std::ptrdiff_t>(i), all.end());
            break;
        }
        if (all[i] != "-o" && all[i] != "--output") {
            words.push_back(all[i]);
            continue;
        }
        if (i + 1 == all.size() || all[i + 1].empty())
            return Failure{all[i] + " needs a file name (see notica --help)"};
        // Advancing i here consumes the file name, so it is never looked at as an option: after
        // "-o --beep" the output is a file called "--beep".
        command.output = all[++i];
    }
    if (!words.empty() && (words[0] == "-h" || words[0] == "--help" || words[0] == "--version")) {
        if (words.size() > 1)
            return Failure{"'" + words[0] + "' takes nothing after it (see notica --help)"};
        command.action = words[0] == "--version" ? Action::Version : Action::Help;
        return command;
    }
    if (!words.empty() && words[0] == "--check-speaker") {
        // With two words the second is the one at fault; with more, the third is named in the
        // message.
        if (words.size() > 2 || (words.size() == 2 && words[1] != "--play"))
            return unknownOption(words.size() == 2 ? words[1] : words[2]);
        command.action = Action::CheckSpeaker;
        command.playCheckTone = words.size() == 2;
        return command;
    }
    for (const NotationOption& option : notationOptions) {
        if (!words.empty() && words[0] == option.name) {
            command.notation = option.notation;
            command.option = option.name;
            command.arguments.assign(words.begin() + 1, words.end());
            // Here -o and its file are already gone from the words, so any word still starting
            // with '-' is an error, save "-" alone.
            if (option.notation != Notation::Beep)
                for (const std::string& word : command.arguments)
                    if (looksLikeAnOption(word))
                        return unknownOption(word);
            return command;
        }
    }
    // Has to come before the test by file name below, since notationOfFile does not know MIDI
    // endings and the words would end up as note codes.
    if (asksForMidi(words)) {
        std::string error;
        if (!parseMidiArguments(words, command.midi, error))
            return Failure{error};
        command.notation = Notation::Midi;
        command.option = command.file = command.midi.path;
        return command;
    }
    // Only the first word is tested, so a file name after note codes is not noticed here and stays
    // among the arguments.
    if (!words.empty() && notationOfFile(words[0]) != Notation::NoteCodes) {
        if (words.size() > 1)
            return Failure{"one file at a time, not '" + notation::shownText(words[1]) + "' as well (see notica --help)"};
        command.notation = notationOfFile(words[0]);
        command.option = command.file = words[0];
        return command;
    }
    // Note codes, as the window passes them: digits, which never begin with '-'.
    for (const std::string& word : words)
        if (!word.empty() && word[0] == '-')
            return unknownOption(word);
    // An empty command line arrives here as well and succeeds with no arguments; action and
    // notation keep the values a new Command has.
    command.arguments = words;
    return command;
}

const char* usageText()
{
    // Points to a string literal, valid for the whole run; the caller must not free it.
    return usage;
}

const char* beepUsageText()
{
    return beepUsage;
}

}  // namespace notica
