// notica, the tone player: decodes the note code string on its command line into the tone table and
// sounds it on the sound device or the PC speaker, or writes it into the audio file that NOTICA_OUTPUT
// names.
// Exit status: 0 after the melody, after Esc and for an empty text; 1 on an error, on "Overflow" and
// for a text with too many tones; 128+n after signal n.

#include "audio_file_sink.h"
#include "decoder.h"
#include "notica_version.h"
#include "offline_tone_output.h"
#include "playback.h"
#include "poll_waiter.h"
#include "pulse_tone_output.h"
#include "realtime_priority.h"
#include "sdl_tone_output.h"
#include "speaker_check.h"
#include "speaker_device.h"
#include "speaker_tone_output.h"
#include "status_line.h"
#include "stop_signals.h"
#include "terminal_crash_undo.h"
#include "terminal_keyboard.h"
#include "tone_engine.h"


#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace {

using namespace notica;

constexpr const char* usageText =
    "Usage: notica NOTE-CODES\n"
    "       notica --check-speaker [--play]\n"
    "       notica --help | --version\n"
    "\n"
    "Plays a melody as square-wave beeps with the timing of the PC timer chip. Each note is two digits:\n"
    "  first   1 to 7: the note A B C D E F G (C 523 Hz up to B 988 Hz); 8: a rest\n"
    "  second  the length in ticks of 56.64 ms: 0 = 8, 1 = 5, 3 = 8, 5 = 12, 7 = 15;\n"
    "          2, 4, 6, 8 as 1, 3, 5, 7 an octave higher; 9 keeps the length before\n"
    "At most 100 notes. Example: notica 314151 plays C D E.\n"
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
    "(a frequency that does not fit) and for more than 100 notes; 128+n after signal n.\n";

int fail(const std::string& message)
{
    std::fprintf(stderr, "notica: %s\n", message.c_str());
    return 1;
}

// The file gets exactly the melody: no key ends it early.
class NoKeys : public Keyboard {
public:
    std::string takeKey() override { return {}; }
};

// Ctrl-Z where a shell can continue the player: the sound pauses and the terminal gets its settings
// back while the player is stopped (the status line ended, the cursor shown); on `fg` all are taken
// again and the melody goes on.
void suspendPlayer(TerminalKeyboard* keyboard, ToneOutput* output, StatusLine* status = nullptr)
{
    if (output)
        output->pause();
    if (status)
        status->suspend();
    if (keyboard)
        keyboard->restore();
    suspendSelf();
    if (keyboard)
        keyboard->reacquire();
    if (status)
        status->resumeDrawing();
    if (output)
        output->resume();
}

// Waits for one key press at a prompt. Ctrl-Z stops the player (the prompt comes back on `fg`); a stop
// signal ends it by that signal, the terminal given back first.
void waitForKeyAtPrompt(TerminalKeyboard& keyboard)
{
    for (;;) {
        drainStopWakeFd();
        keyboard.waitForKeyPress(stopWakeFd());
        if (const int signo = pendingStopSignal()) {
            keyboard.restore();
            reraiseStopSignal(signo);
        }
        if (!takeSuspendRequest())
            return;
        suspendPlayer(&keyboard, nullptr);
    }
}

int overflowStop()
{
    std::fputs("Overflow\nHit any key to return to system\n", stderr);
    TerminalKeyboard keyboard(0);
    waitForKeyAtPrompt(keyboard);
    return 1;
}

void prepareTones(ToneEngine& engine, const ToneTable& table)
{
    for (int k = 1; k <= table.toneCount; ++k)
        engine.prepareTone(table.toneFrequencies[k]);
}

// Runs the melody to its end, suspending the process between runs when Ctrl-Z asks for it.
PlaybackEnd playThrough(Playback& playback, TerminalKeyboard* keyboard, ToneOutput& output,
                        StatusLine* status = nullptr)
{
    for (;;) {
        const PlaybackEnd end = playback.run();
        if (end != PlaybackEnd::Suspended)
            return end;
        suspendPlayer(keyboard, &output, status);
    }
}

int writeFile(const ToneTable& table, const std::string& path)
{
    const auto type = audioFileTypeFor(path);
    if (!type)
        return fail("cannot write " + path + ": unknown audio file type (use .wav, .flac or .ogg)");
    ToneEngine engine;
    prepareTones(engine, table);
    std::string error;
    auto sink = AudioFileSink::create(path, *type, engine.sampleRate(), error);
    if (!sink)
        return fail("cannot write " + path + ": " + error);
    OfflineToneOutput output(engine, *sink);
    NoKeys keys;
    PollWaiter waiter(nullptr);
    Playback playback(table, output, keys, waiter);
    const PlaybackEnd end = playThrough(playback, nullptr, output);
    if (const int signo = pendingStopSignal()) {
        sink->discard();
        reraiseStopSignal(signo);
    }
    // The unfinished file goes before the line is written: should that write fail (EPIPE), nothing
    // is left behind either way.
    if (output.sinkFailed()) {
        error = sink->writeError();
        sink->discard();
        return fail("cannot write " + path + ": " + error);
    }
    if (end != PlaybackEnd::Finished) {
        sink->discard();
        return fail("cannot write " + path + ": interrupted");
    }
    if (!sink->commit(error))
        return fail("cannot write " + path + ": " + error);
    // A signal that came while the file was completed: the file is whole, the status still tells.
    if (const int signo = pendingStopSignal())
        reraiseStopSignal(signo);
    return 0;
}

// The sound server when one answers (unless SDL_AUDIODRIVER asks for SDL2), else SDL2. The table's
// tones are prepared in the engine by the time it returns, while the server is reached if one is tried.
// A server that accepted the connection and then refused it or never answered is not tried again
// through SDL2, whose ALSA would reach the same server (and wait on a silent one without an end); nor
// is anything after a stop signal.
std::unique_ptr<ToneOutput> openSoundOutput(ToneEngine& engine, const ToneTable& table, std::string& error)
{
    const auto prepare = [&] { prepareTones(engine, table); };
    const char* sdlDriver = std::getenv("SDL_AUDIODRIVER");
    std::string serverError;
    if (!sdlDriver || !*sdlDriver) {
        PulseOpenFailure failure = PulseOpenFailure::NoServer;
        if (auto pulse = PulseToneOutput::open(engine, serverError, prepare, &failure))
            return pulse;
        if (failure == PulseOpenFailure::Stopped)
            return nullptr;
        if (failure == PulseOpenFailure::Refused) {
            error = serverError;
            return nullptr;
        }
        if (failure == PulseOpenFailure::NoAnswer) {
            error = "sound server: " + serverError + "; SDL2 was not tried, as it would wait on the same server";
            return nullptr;
        }
    }
    prepare();  // a tone prepared already is left as it is
    std::string sdlError;
    std::unique_ptr<ToneOutput> sdl;
    {
        // SDL's threads (the audio thread, a sound server's client threads) start in here and inherit
        // the block, so the signals always reach the playback thread.
        StopSignalBlock block;
        sdl = serverError.empty() ? SdlToneOutput::open(engine, sdlError)
                                  : SdlToneOutput::openWithoutServer(engine, sdlError);
    }
    if (sdl)
        return sdl;
    error = serverError.empty() ? "SDL2: " + sdlError : "sound server: " + serverError + "; SDL2: " + sdlError;
    return nullptr;
}

// Plays on an output that sounds in real time, with the keyboard and, on a terminal, the status line
// (text: the command text the table was decoded from). The status line is ended before it returns.
PlaybackEnd playLive(const ToneTable& table, const std::string& text, ToneOutput& output,
                     TerminalKeyboard& keyboard, PollWaiter& waiter)
{
    RealtimeScheduling realtime;  // for this thread, the one that feeds the output, while it plays
    StatusLine status(text, table);  // on standard output, when that is a terminal
    Playback playback(table, output, keyboard, waiter, &status);
    const PlaybackEnd end = playThrough(playback, &keyboard, output, &status);
    status.end(end);
    return end;
}

int playOnDevice(const ToneTable& table, const std::string& text)
{
    ToneEngine engine;
    TerminalKeyboard keyboard(0);
    std::string error;
    std::unique_ptr<ToneOutput> output = openSoundOutput(engine, table, error);
    if (!output) {
        keyboard.restore();
        if (const int signo = pendingStopSignal())
            reraiseStopSignal(signo);
        return fail("cannot open the sound device: " + error);
    }
    PollWaiter waiter(&keyboard, output->wakeFd());
    const PlaybackEnd end = playLive(table, text, *output, keyboard, waiter);
    if (const int signo = pendingStopSignal()) {
        // The signal wins over a failure it interrupted.
        output.reset();
        keyboard.restore();
        reraiseStopSignal(signo);
    }
    if (end == PlaybackEnd::Failed) {
        keyboard.restore();
        fail(output->error());
        if (auto* sdl = dynamic_cast<SdlToneOutput*>(output.get()); sdl && sdl->stalled())
            std::_Exit(1);  // closing would wait for SDL's audio thread, which hangs in the device
        return 1;
    }
    output.reset();
    keyboard.restore();
    if (const int signo = pendingStopSignal())
        reraiseStopSignal(signo);
    return 0;
}

// The PC speaker, or the event device or FIFO that `setting` names. Every way out switches it off:
// the end, Esc, a stop signal and a failed write through the output, anything else by the device's
// destructor.
int playOnSpeaker(const ToneTable& table, const std::string& text, const std::string& setting)
{
    std::string error;
    std::unique_ptr<SpeakerDevice> device =
        setting == "speaker" ? SpeakerDevice::openFirst(error) : SpeakerDevice::openPath(setting, error);
    if (!device) {
        if (const int signo = pendingStopSignal())
            reraiseStopSignal(signo);
        return fail(error);
    }
    // A crash still switches the speaker off.
    setEmergencySpeaker(device->fd());
    TerminalKeyboard keyboard(0);
    PollWaiter waiter(&keyboard);
    SpeakerToneOutput output(*device, [&waiter] { return waiter.now(); });
    PlaybackEnd end = PlaybackEnd::Failed;
    try {
        end = playLive(table, text, output, keyboard, waiter);
    } catch (const std::exception& e) {
        // Caught here, so that the device is switched off: an exception out of main would not unwind.
        clearEmergencySpeaker();
        device.reset();
        keyboard.restore();
        return fail(std::string("cannot play on the speaker: ") + e.what());
    }
    clearEmergencySpeaker();
    device.reset();
    keyboard.restore();
    if (const int signo = pendingStopSignal())
        reraiseStopSignal(signo);
    if (end == PlaybackEnd::Failed)
        return fail(output.error());
    return 0;
}

// A terminal window opened only to play the melody closes with the player, taking its error line
// along; NOTICA_HOLD_ON_ERROR (set by the front end) keeps it open until a key is pressed.
int holdOnError(int status)
{
    const char* hold = std::getenv("NOTICA_HOLD_ON_ERROR");
    if (status == 0 || !hold || std::strcmp(hold, "1") != 0)
        return status;
    TerminalKeyboard keyboard(0);
    if (!keyboard.active())
        return status;
    std::fputs("Hit any key to close this window\n", stderr);
    waitForKeyAtPrompt(keyboard);
    keyboard.restore();
    return status;
}

// keyAwaited: set when the player has already waited for a key press before ending.
int runPlayer(int argc, char** argv, bool& keyAwaited)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "--version") == 0)) {
        std::fputs(std::strcmp(argv[1], "--help") == 0 ? usageText : "notica " NOTICA_VERSION_TEXT "\n", stdout);
        if (std::fflush(stdout) != 0 || std::ferror(stdout))
            return fail(std::string("cannot write to stdout: ") + std::strerror(errno));
        return 0;
    }
    if ((argc == 2 || argc == 3) && std::strcmp(argv[1], "--check-speaker") == 0
        && (argc == 2 || std::strcmp(argv[2], "--play") == 0))
        return runSpeakerCheck(argc == 3);
    if (!installStopSignals())
        return fail(std::string("cannot set up the signal handlers: ") + std::strerror(errno));
    // A crash gives the terminal its settings and its cursor back.
    setTerminalCrashUndo({setEmergencyTerminal, clearEmergencyTerminal, setEmergencyCursor, clearEmergencyCursor});

    const std::string text = commandText(argc, argv);
    const DecodeResult decoded = decodeNotes(text);
    if (decoded.status == DecodeStatus::Overflow) {
        keyAwaited = true;
        return overflowStop();
    }
    if (decoded.status == DecodeStatus::TooManyTones)
        return fail("the melody has " + std::to_string(decoded.pairCount) + " tones, more than the "
                    + std::to_string(maxToneCount) + " that can be played");

    const char* outputPath = std::getenv("NOTICA_OUTPUT");
    const bool toSpeaker = outputPath && *outputPath && namesSpeakerOutput(outputPath);
    if (outputPath && *outputPath && !toSpeaker)
        return writeFile(decoded.table, outputPath);
    if (decoded.table.toneCount == 0)
        return 0;
    return toSpeaker ? playOnSpeaker(decoded.table, text, outputPath) : playOnDevice(decoded.table, text);
}

}  // namespace

int main(int argc, char** argv)
{
    bool keyAwaited = false;
    const int status = runPlayer(argc, argv, keyAwaited);
    return keyAwaited ? status : holdOnError(status);
}
