// notica, the tone player: decodes the note code string on its command line into the tone table and
// sounds it on the sound device, or writes it into the audio file that NOTICA_OUTPUT names.
// Exit status: 0 after the melody, after Esc and for an empty text; 1 on an error, on "Overflow" and
// for a text with too many tones; 128+n after signal n.

#include "audio_file_sink.h"
#include "decoder.h"
#include "offline_tone_output.h"
#include "playback.h"
#include "poll_waiter.h"
#include "pulse_tone_output.h"
#include "sdl_tone_output.h"
#include "stop_signals.h"
#include "terminal_keyboard.h"
#include "tone_engine.h"

#include <SDL.h>
#include <alsa/asoundlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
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

// Ctrl-Z where a shell can continue the player: the sound pauses and the terminal gets its settings
// back while the player is stopped; on `fg` both are taken again and the melody goes on.
void suspendPlayer(TerminalKeyboard* keyboard, ToneOutput* output)
{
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
PlaybackEnd playThrough(Playback& playback, TerminalKeyboard* keyboard, ToneOutput& output)
{
    for (;;) {
        const PlaybackEnd end = playback.run();
        if (end != PlaybackEnd::Suspended)
            return end;
        suspendPlayer(keyboard, &output);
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
    if (output.sinkFailed())
        return fail("cannot write " + path + ": " + sink->writeError());
    if (end != PlaybackEnd::Finished)
        return fail("cannot write " + path + ": interrupted");
    if (!sink->commit(error))
        return fail("cannot write " + path + ": " + error);
    return 0;
}

// After the sound server did not answer, SDL2 must not start one: its own PulseAudio client and
// ALSA's PulseAudio hook connect with autospawn allowed, and then wait for the spawned server without
// end. SDL2 skips its PulseAudio driver, and PULSE_SERVER names the place already tried (libpulse
// never autospawns for a named server), so a server that has come up since is still found.
void keepSdlFromSpawningAServer()
{
    std::string drivers;
    for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i) {
        const std::string name = SDL_GetAudioDriver(i);
        if (name != "pulseaudio" && name != "dummy" && name != "disk")
            drivers += (drivers.empty() ? "" : ",") + name;
    }
    if (!drivers.empty())
        SDL_SetHint(SDL_HINT_AUDIODRIVER, drivers.c_str());
    const char* server = std::getenv("PULSE_SERVER");
    if (!server || !*server) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        const std::string folder = runtime && *runtime ? runtime : "/run/user/" + std::to_string(getuid());
        setenv("PULSE_SERVER", ("unix:" + folder + "/pulse/native").c_str(), 1);
    }
}

// The sound server when one answers (unless SDL_AUDIODRIVER asks for SDL2), else SDL2.
std::unique_ptr<ToneOutput> openSoundOutput(ToneEngine& engine, std::string& error)
{
    const char* sdlDriver = std::getenv("SDL_AUDIODRIVER");
    std::string serverError;
    if (!sdlDriver || !*sdlDriver) {
        if (auto pulse = PulseToneOutput::open(engine, serverError))
            return pulse;
        keepSdlFromSpawningAServer();
    }
    std::string sdlError;
    std::unique_ptr<ToneOutput> sdl;
    {
        // SDL's threads (the audio thread, a sound server's client threads) start in here and inherit
        // the block, so the signals always reach the playback thread.
        StopSignalBlock block;
        sdl = SdlToneOutput::open(engine, sdlError);
    }
    if (sdl)
        return sdl;
    error = serverError.empty() ? "SDL2: " + sdlError : "sound server: " + serverError + "; SDL2: " + sdlError;
    return nullptr;
}

int playOnDevice(const ToneTable& table)
{
    ToneEngine engine;
    prepareTones(engine, table);
    TerminalKeyboard keyboard(0);
    std::string error;
    std::unique_ptr<ToneOutput> output = openSoundOutput(engine, error);
    if (!output) {
        keyboard.restore();
        if (const int signo = pendingStopSignal())
            reraiseStopSignal(signo);
        return fail("cannot open the sound device: " + error);
    }
    PollWaiter waiter(&keyboard);
    Playback playback(table, *output, keyboard, waiter);
    const PlaybackEnd end = playThrough(playback, &keyboard, *output);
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
