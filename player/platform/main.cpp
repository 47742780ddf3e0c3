// notica, the tone player: decodes the note code string on its command line into the tone table, or
// reads a PLAY string, RTTTL ringtones, a BASIC program, beep's options (also as `beep`) or a MIDI
// file, and sounds the melody on the sound device or the PC speaker, or writes it into the audio file
// that -o or NOTICA_OUTPUT names.
// Exit status: 0 after the melody, after Esc and for an empty text; 1 on an error, on "Overflow", for
// a text with too many tones and for a notation it cannot read; 2 for a command line that is none;
// 128+n after signal n.

#include "audio_file_output.h"
#include "command_line.h"
#include "melody_source.h"
#include "notica_version.h"
#include "session.h"
#include "speaker_check.h"
#include "speaker_device.h"
#include "square_wave.h"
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

// Prints `text` on stdout: status 0, or 1 when it cannot be written.
int printed(const char* text)
{
    std::fputs(text, stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return fail(std::string("cannot write to stdout: ") + std::strerror(errno));
    return 0;
}

// A failure as the player's status: its line, or nothing after a stop signal (the player then ends
// by that signal).
int statusOf(const Result<void>& result)
{
    if (result)
        return 0;
    return result.error().empty() ? 1 : fail(result.error());
}

// Where the melody goes: -o FILE, else NOTICA_OUTPUT; beep's -e names the speaker device.
struct Output {
    std::string setting;
    bool speakerDevice = false;
};

// The melody on every output: the file the setting names, the speaker, or the sound device.
// outputFailed: set when a live output failed (Session::outputFailed()).
Result<void> playMelody(ReadMelody read, const Output& output, bool& outputFailed, bool statusLine = true)
{
    if (Result<void> playable = SquareWave::check(read.melody); !playable)
        return Failure{"cannot play: " + playable.error()};
    const bool toSpeaker = output.speakerDevice || (!output.setting.empty() && namesSpeakerOutput(output.setting.c_str()));
    if (!output.setting.empty() && !toSpeaker)
        return writeAudioFile(Timeline(std::move(read.melody)), output.setting);
    if (read.melody.tones.empty())
        return {};
    Session session(std::move(read.melody), read.terminal ? read.terminal->fd() : 0, statusLine);
    Result<void> played = session.play(toSpeaker ? output.setting : "");
    outputFailed = session.outputFailed();
    return played;
}

// beep's -s and -c: the melody after each line (or character) of standard input, echoed first; into
// a file, once for each of them back to back (at most 1 MiB of input, as for a text).
Result<void> playAfterEachInput(const ReadMelody& read, const Output& output, bool& outputFailed)
{
    const bool toFile = !output.speakerDevice && !output.setting.empty() && !namesSpeakerOutput(output.setting.c_str());
    ReadMelody all;
    all.melody.noteNames = read.melody.noteNames;
    std::size_t inputBytes = 0;
    for (;;) {
        Result<std::string> piece = readInputPiece(read.beep.input == BeepOptions::Input::Characters);
        if (!piece || piece->empty())
            return !piece ? Result<void>(Failure{piece.error()}) : toFile ? playMelody(std::move(all), output, outputFailed) : Result<void>();
        if (std::fwrite(piece->data(), 1, piece->size(), stdout) != piece->size() || std::fflush(stdout) != 0)
            return Failure{std::string("cannot write to stdout: ") + std::strerror(errno)};
        if ((inputBytes += piece->size()) > maxNotationBytes && toFile)
            return Failure{"standard input holds more than 1 MiB"};
        const std::vector<MelodyTone>& tones = read.melody.tones;
        if (toFile)
            all.melody.tones.insert(all.melody.tones.end(), tones.begin(), tones.end());
        else if (Result<void> played = playMelody({read.melody, {}, false, {}}, output, outputFailed, false); !played)
            return played;
    }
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
    const char* variable = std::getenv("NOTICA_OUTPUT");
    Output output{command.output.empty() ? std::string(variable ? variable : "") : command.output};
    const BeepOptions& beep = read->beep;
    if (beep.help || beep.version)
        return printed(beep.help ? beepUsageText() : "notica " NOTICA_VERSION_TEXT " (beep's command line)\n");
    if (!beep.device.empty() && command.output.empty())
        output = {beep.device, true};
    for (const std::string& tone : beep.toneLines)
        std::fprintf(stderr, "notica: %s\n", tone.c_str());
    if (beep.input != BeepOptions::Input::None)
        return statusOf(playAfterEachInput(*read, output, outputFailed));
    return statusOf(playMelody(std::move(*read), output, outputFailed));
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
    if (command->action == Action::Help || command->action == Action::Version)
        return printed(command->action == Action::Help ? usageText() : "notica " NOTICA_VERSION_TEXT "\n");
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
