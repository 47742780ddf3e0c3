#include "command_line.h"

#include <string_view>

namespace notica {

namespace {

constexpr const char* usage =
    "Usage: notica NOTE-CODES\n"
    "       notica --mml PLAY-STRING | --rtttl RINGTONE | --beep [BEEP-OPTIONS]\n"
    "       notica [--channel N] [--track N] [--chords] [-o FILE] FILE.mid | --midi FILE\n"
    "       notica --check-speaker [--play]\n"
    "       notica --help | --version\n"
    "\n"
    "Plays a melody as square-wave beeps with the timing of the PC timer chip. Each note is two digits:\n"
    "  first   1 to 7: the note A B C D E F G (C 523 Hz up to B 988 Hz); 8: a rest\n"
    "  second  the length in ticks of 56.64 ms: 0 = 8, 1 = 5, 3 = 8, 5 = 12, 7 = 15;\n"
    "          2, 4, 6, 8 as 1, 3, 5, 7 an octave higher; 9 keeps the length before\n"
    "At most 100 notes. Example: notica 314151 plays C D E.\n"
    "\n"
    "The melodies people already have play too, each note on the timer period nearest its exact start:\n"
    "  --mml    a PLAY string of GW-BASIC: notes A-G with # + -, lengths and dots, N0-N84, P, L, O, < >,\n"
    "           T, MN ML MS; octave 2 holds A 440 Hz. Example: notica --mml 'T160 L8 O3 CDEFG4'\n"
    "  --rtttl  an RTTTL ringtone, name:d=4,o=6,b=63:notes. Example: notica --rtttl 'x:d=8:c,e,g,2c7'\n"
    "  --beep   the options of beep: -f HZ -l MS -r N -d MS -D MS, and -n (--new) for the next note\n"
    "The words after --mml or --rtttl are joined by blanks; - alone reads the text from standard\n"
    "input (at most 1 MiB), and Esc is then taken from the terminal. A text that cannot be read is\n"
    "named with its place (notica: --mml: column 6: unknown command 'X') and nothing sounds.\n"
    "\n"
    "A MIDI file (format 0 or 1, at most 16 MiB; --midi - reads standard input) plays on one voice:\n"
    "the highest note sounding on channels other than 10, each boundary on the timer period nearest\n"
    "its exact time. --channel N (1-16) and --track N (from 1) choose the notes, --chords plays the\n"
    "notes sounding together as an arpeggio of 12 timer periods a note, -o FILE writes an audio file.\n"
    "Example: notica --chords song.mid\n"
    "\n"
    "One key is taken as each note begins: Esc stops the melody at the end of the note during which\n"
    "it was taken; any other key is dropped but uses up that note's turn.\n"
    "\n"
    "The melody goes to the sound server (PulseAudio or PipeWire), else to SDL2 (SDL_AUDIODRIVER\n"
    "chooses SDL2 and its driver). NOTICA_OUTPUT=FILE writes it into FILE (.wav, .flac or .ogg)\n"
    "instead; NOTICA_OUTPUT=speaker plays it on the PC speaker, and an event DEVICE or a FIFO\n"
    "named there gets its events. --check-speaker says what stands between you and the PC\n"
    "speaker and what to do about it (status 0 when a tone can be heard); --play then sounds one.\n"
    "\n"
    "Exit status: 0 when the melody ended or was stopped with Esc; 1 on an error, on \"Overflow\"\n"
    "(a frequency that does not fit), for more than 100 notes and for a text that cannot be read;\n"
    "128+n after signal n.\n";

struct NotationOption {
    std::string_view name;
    Notation notation;
};
constexpr NotationOption notationOptions[] = {
    {"--mml", Notation::Mml}, {"--rtttl", Notation::Rtttl}, {"--beep", Notation::Beep}};

}  // namespace

Result<Command> parseCommandLine(int argc, const char* const* argv)
{
    Command command;
    const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    if (words.size() == 1 && (words[0] == "--help" || words[0] == "--version")) {
        command.action = words[0] == "--help" ? Action::Help : Action::Version;
        return command;
    }
    if ((words.size() == 1 || words.size() == 2) && words[0] == "--check-speaker"
        && (words.size() == 1 || words[1] == "--play")) {
        command.action = Action::CheckSpeaker;
        command.playCheckTone = words.size() == 2;
        return command;
    }
    for (const NotationOption& option : notationOptions) {
        if (!words.empty() && words[0] == option.name) {
            command.notation = option.notation;
            command.option = option.name;
            command.arguments.assign(words.begin() + 1, words.end());
            return command;
        }
    }
    if (asksForMidi(words)) {
        std::string error;
        if (!parseMidiArguments(words, command.midi, error))
            return Failure{error};
        command.notation = Notation::Midi;
        return command;
    }
    command.arguments = words;  // anything else is note codes, as the window passes them
    return command;
}

const char* usageText()
{
    return usage;
}

}  // namespace notica
