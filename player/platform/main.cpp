// notica, the tone player: decodes the note code string on its command line into the tone table and
// sounds it on the sound device, or writes it into the audio file that NOTICA_OUTPUT names.
// Exit status: 0 after the melody, after Esc and for an empty text; 1 on an error, on "Overflow" and
// for a text with too many tones; 128+n after signal n.

#include "audio_file_sink.h"
#include "decoder.h"
#include "offline_tone_output.h"
#include "playback.h"
#include "sdl_tone_output.h"
#include "stop_signals.h"
#include "terminal_keyboard.h"
#include "tone_engine.h"

#include <SDL.h>
#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace {

using namespace notica;

constexpr const char* usageText =
    "Usage: notica NOTE-CODES\n"
    "       notica --help | --version\n"
    "\n"
    "Plays a melody as square-wave beeps with the timing of the PC timer chip. Each note is two digits:\n"
    "  first   1 to 7: the note A B C D E F G (C 523 Hz up to B 988 Hz); 8: a rest\n"
    "  second  the length in ticks of 56.64 ms: 0 = 8, 1 = 5, 3 = 8, 5 = 12, 7 = 15;\n"
    "          2, 4, 6, 8 as 1, 3, 5, 7 an octave higher; 9 keeps the length before\n"
    "At most 100 notes. Example: notica 314151 plays C D E.\n"
    "\n"
    "Esc stops the melody at the end of the note that is sounding.\n"
    "NOTICA_OUTPUT=FILE writes the melody into FILE (.wav, .flac or .ogg) instead of sounding it.\n"
    "\n"
    "Exit status: 0 when the melody ended or was stopped with Esc; 1 on an error, on \"Overflow\"\n"
    "(a frequency that does not fit) and for more than 100 notes; 128+n after signal n.\n";

extern "C" void quietAlsa(const char*, int, const char*, int, const char*, ...) {}
extern "C" void SDLCALL quietSdl(void*, int, SDL_LogPriority, const char*) {}

// The libraries' own lines on stderr ("ALSA lib ...") would bury the one line a failure prints.
void silenceLibraryNoise()
{
    snd_lib_error_set_handler(quietAlsa);
    SDL_LogSetOutputFunction(quietSdl, nullptr);
}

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

// Ctrl-Z: the sound pauses and the terminal gets its settings back while the player is stopped.
void suspendIfAsked(TerminalKeyboard* keyboard, SdlToneOutput* output)
{
    if (!takeSuspendRequest())
        return;
    if (output)
        output->pause();
    if (keyboard)
        keyboard->restore();
    suspendSelf();
    if (keyboard)
        keyboard->reacquire();
    if (output)
        output->resume();
}

int overflowStop()
{
    std::fputs("Overflow\nHit any key to return to system\n", stderr);
    TerminalKeyboard keyboard(0);
    for (;;) {
        drainStopWakeFd();
        keyboard.waitForKeyPress(stopWakeFd());
        if (const int signo = pendingStopSignal()) {
            keyboard.restore();
            reraiseStopSignal(signo);
        }
        if (!takeSuspendRequest())
            break;
        keyboard.restore();
        suspendSelf();
        keyboard.reacquire();
    }
    return 1;
}

void prepareTones(ToneEngine& engine, const ToneTable& table)
{
    for (int k = 1; k <= table.toneCount; ++k)
        engine.prepareTone(table.toneFrequencies[k]);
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
    OfflineToneOutput output(engine, *sink, [] {
        suspendIfAsked(nullptr, nullptr);
        return pendingStopSignal() != 0;
    });
    NoKeys keys;
    const PlaybackEnd end = table.toneCount > 0 ? playMelody(table, output, keys) : PlaybackEnd::Finished;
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
    if (end == PlaybackEnd::Interrupted) {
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

int playOnDevice(const ToneTable& table)
{
    ToneEngine engine;
    prepareTones(engine, table);
    TerminalKeyboard keyboard(0);
    std::unique_ptr<SdlToneOutput> output;
    std::string error;
    {
        // SDL's threads (the audio thread, the sound server's client threads) start in here and
        // inherit the block, so the signals always reach this thread.
        StopSignalBlock block;
        output = SdlToneOutput::open(engine, [&] {
            suspendIfAsked(&keyboard, output.get());
            return pendingStopSignal() != 0;
        }, error);
    }
    if (!output) {
        keyboard.restore();
        if (const int signo = pendingStopSignal())
            reraiseStopSignal(signo);
        return fail("cannot open the sound device: " + error);
    }
    std::optional<StopWakeRegistration> wake(std::in_place, output->wakeSemaphore());
    const PlaybackEnd end = playMelody(table, *output, keyboard);
    if (end != PlaybackEnd::Interrupted)
        output->drain();
    if (output->stalled()) {
        // Closing would wait for SDL's audio thread, which hangs in the device: leave it behind.
        keyboard.restore();
        fail("the sound device stopped playing");
        std::_Exit(1);
    }
    wake.reset();
    output.reset();
    keyboard.restore();
    if (const int signo = pendingStopSignal())
        reraiseStopSignal(signo);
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
    drainStopWakeFd();
    keyboard.waitForKeyPress(stopWakeFd());
    keyboard.restore();
    if (const int signo = pendingStopSignal())
        reraiseStopSignal(signo);
    return status;
}

// keyAwaited: set when the player has already waited for a key press before ending.
int runPlayer(int argc, char** argv, bool& keyAwaited)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "--version") == 0)) {
        std::fputs(std::strcmp(argv[1], "--help") == 0 ? usageText : "notica 1.00\n", stdout);
        if (std::fflush(stdout) != 0 || std::ferror(stdout))
            return fail(std::string("cannot write to stdout: ") + std::strerror(errno));
        return 0;
    }
    if (!installStopSignals())
        return fail(std::string("cannot set up the signal handlers: ") + std::strerror(errno));

    const DecodeResult decoded = decodeNotes(commandText(argc, argv));
    if (decoded.status == DecodeStatus::Overflow) {
        keyAwaited = true;
        return overflowStop();
    }
    if (decoded.status == DecodeStatus::TooManyTones)
        return fail("the melody has " + std::to_string(decoded.pairCount) + " tones, more than the "
                    + std::to_string(maxToneCount) + " that can be played");

    const char* outputPath = std::getenv("NOTICA_OUTPUT");
    if (outputPath && *outputPath)
        return writeFile(decoded.table, outputPath);
    if (decoded.table.toneCount == 0)
        return 0;
    return playOnDevice(decoded.table);
}

}  // namespace

int main(int argc, char** argv)
{
    silenceLibraryNoise();
    bool keyAwaited = false;
    const int status = runPlayer(argc, argv, keyAwaited);
    return keyAwaited ? status : holdOnError(status);
}
