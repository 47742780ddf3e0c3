// notica, the tone player: decodes the note code string on its command line into the tone table, or
// reads a PLAY string, an RTTTL ringtone, beep's options or a MIDI file, and sounds the melody on the
// sound device or the PC speaker, or writes it into the audio file that -o or NOTICA_OUTPUT names.
// Exit status: 0 after the melody, after Esc and for an empty text; 1 on an error, on "Overflow", for
// a text with too many tones and for a notation it cannot read; 2 for a command line that is none;
// 128+n after signal n.

#include "audio_file_output.h"
#include "beep_notation.h"
#include "command_line.h"
#include "decoder.h"
#include "midi_input.h"
#include "mml_notation.h"
#include "notica_version.h"
#include "rtttl_notation.h"
#include "session.h"
#include "speaker_check.h"
#include "speaker_device.h"
#include "square_wave.h"
#include "status_text.h"
#include "stop_signals.h"
#include "text_input.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

using namespace notica;

int fail(const std::string& message)
{
    std::fprintf(stderr, "notica: %s\n", message.c_str());
    return 1;
}

// A failure as the player's status: its line, or nothing after a stop signal (the player then ends
// by that signal).
int statusOf(const Result<void>& result)
{
    if (result)
        return 0;
    return result.error().empty() ? 1 : fail(result.error());
}

// What a melody is read from, and where its keys come from: standard input's terminal, or the
// controlling terminal when standard input held the text.
struct ReadMelody {
    Melody melody;
    std::optional<ControllingTerminal> terminal;
    bool overflowed = false;  // the note codes hold a frequency that does not fit
};

// The note codes, or the notation the command names; the whole text is read and checked before
// anything sounds or any file is written. The failure's line names the notation's option.
Result<ReadMelody> readMelody(const Command& command)
{
    ReadMelody read;
    if (command.notation == Notation::NoteCodes) {
        const std::string text = commandText(command.arguments);
        const DecodeResult decoded = decodeNotes(text);
        read.overflowed = decoded.status == DecodeStatus::Overflow;
        if (decoded.status == DecodeStatus::TooManyTones)
            return Failure{"the melody has " + std::to_string(decoded.pairCount) + " tones, more than the "
                           + std::to_string(maxToneCount) + " that can be played"};
        read.melody = melodyOf(decoded.table, noteNames(text));
        return read;
    }
    if (command.notation == Notation::Midi) {
        Result<Melody> midi = readMidiMelody(command.midi);
        if (!midi)
            return Failure{midi.error()};
        return ReadMelody{std::move(*midi), command.midi.path == "-" ? std::make_optional<ControllingTerminal>() : std::nullopt};
    }
    const auto failIn = [&command](const std::string& message) { return Failure{command.option + ": " + message}; };
    std::string error;
    if (command.notation == Notation::Beep) {
        if (!parseBeep(command.arguments, read.melody, error))
            return failIn(error);
        return read;
    }
    std::string text;
    if (command.arguments.size() == 1 && command.arguments[0] == "-") {
        Result<std::string> input = readStandardInput(maxNotationBytes);
        if (!input)
            return input.error().empty() ? Failure{} : failIn(input.error());
        text = std::move(*input);
        read.terminal.emplace();
    } else if (command.arguments.empty()) {
        return failIn(command.notation == Notation::Mml ? "no PLAY string given" : "no ringtone given");
    } else {
        text = joinedWords(command.arguments);
    }
    const bool parsed = command.notation == Notation::Mml ? parseMml(text, read.melody, error)
                                                          : parseRtttl(text, read.melody, error);
    if (!parsed)
        return failIn(error);
    return read;
}

// The melody on every output: the file -o (`outputFile`) or NOTICA_OUTPUT names, the speaker, or the
// sound device. outputFailed: set when a live output failed (Session::outputFailed()).
Result<void> playMelody(ReadMelody read, const std::optional<std::string>& outputFile, bool& outputFailed)
{
    if (Result<void> playable = SquareWave::check(read.melody); !playable)
        return Failure{"cannot play: " + playable.error()};
    if (outputFile)
        return writeAudioFile(Timeline(read.melody), *outputFile);
    const char* outputPath = std::getenv("NOTICA_OUTPUT");
    const bool toSpeaker = outputPath && *outputPath && namesSpeakerOutput(outputPath);
    if (outputPath && *outputPath && !toSpeaker)
        return writeAudioFile(Timeline(read.melody), outputPath);
    if (read.melody.tones.empty())
        return {};
    Session session(std::move(read.melody), read.terminal ? read.terminal->fd() : 0);
    Result<void> played = session.play(toSpeaker ? outputPath : "");
    outputFailed = session.outputFailed();
    return played;
}

// keyAwaited: set when the player has already waited for a key press before ending.
int runPlayer(const Command& command, bool& keyAwaited, bool& outputFailed)
{
    if (!installStopSignals())
        return fail(std::string("cannot set up the signal handlers: ") + std::strerror(errno));
    Result<ReadMelody> read = readMelody(command);
    if (!read)
        return statusOf(Failure{read.error()});
    if (read->overflowed) {
        keyAwaited = true;
        promptForKey("Overflow\nHit any key to return to system\n", false);
        return 1;
    }
    return statusOf(playMelody(std::move(*read), command.midi.output, outputFailed));
}

// A stop signal that ended a wait or the melody ends the player by that signal, once everything has
// been undone (every object of runPlayer is gone by then).
void reraisePendingStopSignal()
{
    if (const int signo = pendingStopSignal())
        reraiseStopSignal(signo);
}

// A terminal window opened only to play the melody closes with the player, taking its error line
// along; NOTICA_HOLD_ON_ERROR (set by the front end) keeps it open until a key is pressed.
void holdOnError(int status)
{
    const char* hold = std::getenv("NOTICA_HOLD_ON_ERROR");
    if (status != 0 && hold && std::strcmp(hold, "1") == 0)
        promptForKey("Hit any key to close this window\n", true);
}

}  // namespace

int main(int argc, char** argv)
{
    const Result<Command> command = parseCommandLine(argc, argv);
    if (!command) {
        std::fprintf(stderr, "notica: %s\n", command.error().c_str());
        return 2;
    }
    if (command->action == Action::Help || command->action == Action::Version) {
        std::fputs(command->action == Action::Help ? usageText() : "notica " NOTICA_VERSION_TEXT "\n", stdout);
        if (std::fflush(stdout) != 0 || std::ferror(stdout))
            return fail(std::string("cannot write to stdout: ") + std::strerror(errno));
        return 0;
    }
    if (command->action == Action::CheckSpeaker)
        return runSpeakerCheck(command->playCheckTone);

    bool keyAwaited = false;
    bool outputFailed = false;
    int status = 1;
    try {
        status = runPlayer(*command, keyAwaited, outputFailed);
    } catch (const std::exception& e) {
        // Caught here, so that every object is undone: an exception out of main would not unwind.
        status = fail(std::string("cannot play: ") + e.what());
    }
    reraisePendingStopSignal();
    if (!keyAwaited)
        holdOnError(status);
    reraisePendingStopSignal();
    if (outputFailed) {
        // Every object is undone by now. What is left of the exit is the C library's flush of every
        // stream, which would wait for good on the stream of a device that stalled (SDL's disk driver
        // writing into a pipe nobody reads): the player's own two are flushed, the rest is dropped.
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(status);
    }
    return status;
}
