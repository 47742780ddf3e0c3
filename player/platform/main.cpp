// notica, the tone player: decodes the note code string on its command line into the tone table, or
// reads a PLAY string, an RTTTL ringtone or beep's options, and sounds the melody on the sound device
// or the PC speaker, or writes it into the audio file that NOTICA_OUTPUT names.
// Exit status: 0 after the melody, after Esc and for an empty text; 1 on an error, on "Overflow", for
// a text with too many tones and for a notation it cannot read; 128+n after signal n.

#include "audio_file_sink.h"
#include "basic_program.h"
#include "beep_notation.h"
#include "command_line.h"
#include "decoder.h"
#include "mml_notation.h"
#include "notation_melody.h"
#include "notica_version.h"
#include "frame_output.h"
#include "playback.h"
#include "poll_waiter.h"
#include "pulse_device.h"
#include "realtime_priority.h"
#include "render_melody.h"
#include "rtttl_notation.h"
#include "sdl_device.h"
#include "speaker_check.h"
#include "speaker_device.h"
#include "speaker_tone_output.h"
#include "square_wave.h"
#include "status_line.h"
#include "status_text.h"
#include "stop_signals.h"
#include "terminal_crash_undo.h"
#include "terminal_keyboard.h"
#include "text_input.h"
#include "timeline.h"


#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

using namespace notica;

constexpr const char* usageText =
    "Usage: notica [-o FILE] NOTE-CODES\n"
    "       notica [-o FILE] FILE.rtttl | FILE.rtx | FILE.mml | FILE.bas\n"
    "       notica [-o FILE] --mml PLAY-STRING | --rtttl RINGTONES\n"
    "       notica [-o FILE] --beep [BEEP-OPTIONS]\n"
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

// The terminal's crash undo actions: its settings, and the cursor that the status line hides given
// back on a line of its own. Taken before anything else, so that a crash runs them first.
CrashUndo terminalOnCrash;
CrashUndo cursorOnCrash;

void keepSettingsOnCrash(int fd, const termios& settings)
{
    terminalOnCrash.restoreTerminal(fd, settings);
}
void forgetSettingsOnCrash()
{
    terminalOnCrash.clear();
}
void keepCursorOnCrash(int fd)
{
    static constexpr char cursorBack[] = "\r\n\x1b[?25h";
    cursorOnCrash.writeBytes(fd, cursorBack, sizeof cursorBack - 1);
}
void forgetCursorOnCrash()
{
    cursorOnCrash.clear();
}

int fail(const std::string& message)
{
    std::fprintf(stderr, "notica: %s\n", message.c_str());
    return 1;
}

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

// Waits for one key press at a prompt. Ctrl-Z stops the player (the prompt comes back on `fg`); a
// stop signal ends the wait, and main ends the player by it.
void waitForKeyAtPrompt(TerminalKeyboard& keyboard)
{
    for (;;) {
        drainStopWakeFd();
        keyboard.waitForKeyPress(stopWakeFd());
        if (pendingStopSignal() != 0 || !takeSuspendRequest())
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

int writeFile(const Timeline& timeline, const std::string& path)
{
    const auto type = audioFileTypeFor(path);
    if (!type)
        return fail("cannot write " + path + ": unknown audio file type (use .wav, .flac or .ogg)");
    const SquareWave wave(timeline);
    std::string error;
    auto sink = AudioFileSink::create(path, *type, wave.sampleRate(), error);
    if (!sink)
        return fail("cannot write " + path + ": " + error);
    // Between blocks: a stop signal ends the writing (the sink's destructor removes the unfinished
    // file), Ctrl-Z stops the player for a while.
    const RenderEnd end = renderMelody(wave, *sink, [] {
        if (takeSuspendRequest())
            suspendSelf();
        return pendingStopSignal() != 0;
    });
    if (end == RenderEnd::Interrupted)
        return 1;
    // The unfinished file goes before the line is written: should that write fail (EPIPE), nothing
    // is left behind either way.
    if (end == RenderEnd::SinkFailed) {
        error = sink->writeError();
        sink->discard();
        return fail("cannot write " + path + ": " + error);
    }
    if (!sink->commit(error))
        return fail("cannot write " + path + ": " + error);
    return 0;
}

// Everything a live melody sets up, undone by the destructor in the reverse order on every way out:
// the output goes first (sound off), then the device, the status line (ended, the cursor back) and
// the keyboard (the terminal's settings back, unread keys dropped).
struct LiveSession {
    LiveSession(const Timeline& timeline, int keyboardFd) : timeline(timeline), keyboard(keyboardFd) {}
    ~LiveSession() { output.reset(); }
    LiveSession(const LiveSession&) = delete;
    LiveSession& operator=(const LiveSession&) = delete;

    const Timeline& timeline;
    TerminalKeyboard keyboard;
    std::optional<StatusLine> status;
    std::unique_ptr<SquareWave> wave;
    std::unique_ptr<SpeakerDevice> speaker;
    std::unique_ptr<FrameDevice> frameDevice;
    std::unique_ptr<ToneOutput> output;
};

// The sound server when one answers (unless SDL_AUDIODRIVER asks for SDL2), else SDL2; the melody is
// rendered into the session's wave while the server is reached. A server that accepted the
// connection and then refused it or never answered is not tried again through SDL2, whose ALSA would
// reach the same server (and wait on a silent one without an end); nor is anything after a stop
// signal. False with the reason in `error` (empty after a stop signal).
bool openSoundOutput(LiveSession& session, std::string& error)
{
    const char* sdlDriver = std::getenv("SDL_AUDIODRIVER");
    std::string serverError;
    if (!sdlDriver || !*sdlDriver) {
        if (auto pulse = PulseDevice::connect(SquareWave::defaultSampleRate, serverError)) {
            session.wave = std::make_unique<SquareWave>(session.timeline);  // while libpulse's thread connects
            PulseOpenFailure failure = PulseOpenFailure::NoServer;
            if (pulse->awaitConnection(serverError, failure)) {
                session.frameDevice = std::move(pulse);
            } else if (failure == PulseOpenFailure::Stopped) {
                return false;
            } else if (failure == PulseOpenFailure::Refused) {
                error = serverError;
                return false;
            } else if (failure == PulseOpenFailure::NoAnswer) {
                error = "sound server: " + serverError + "; SDL2 was not tried, as it would wait on the same server";
                return false;
            }
        }
    }
    if (!session.wave)
        session.wave = std::make_unique<SquareWave>(session.timeline);
    if (!session.frameDevice) {
        std::string sdlError;
        {
            // SDL's threads (the audio thread, a sound server's client threads) start in here and
            // inherit the block, so the signals always reach the playback thread.
            StopSignalBlock block;
            if (serverError.empty())
                session.frameDevice = SdlDevice::open(session.wave->sampleRate(), sdlError);
            else
                session.frameDevice = SdlDevice::openWithoutServer(session.wave->sampleRate(), sdlError);
        }
        if (!session.frameDevice) {
            error = serverError.empty() ? "SDL2: " + sdlError : "sound server: " + serverError + "; SDL2: " + sdlError;
            return false;
        }
    }
    session.output = std::make_unique<FrameOutput>(*session.wave, *session.frameDevice);
    return true;
}

// What a melody plays with besides its timeline: the names of its notes for the status line (the n-th
// for note n) and the terminal that Esc comes from.
struct MelodyShown {
    std::vector<std::string> noteNames;
    std::vector<int> partFirstNotes;  // the parts of the melody, for the status line
    std::vector<std::string> partTitles;
    int keyboardFd = 0;
    bool statusLine = true;  // false: none, as the lines that beep -s echoes take its place
};

// Plays the session's output with its keyboard and, on a terminal, the status line, suspending the
// process between runs on Ctrl-Z.
PlaybackEnd playLive(LiveSession& session, MelodyShown& shown)
{
    RealtimeScheduling realtime;  // for this thread, the one that feeds the output, while it plays
    // On standard output, when that is a terminal.
    session.status.emplace(std::move(shown.noteNames), session.timeline, shown.statusLine ? 1 : -1);
    session.status->setParts(std::move(shown.partFirstNotes), std::move(shown.partTitles));
    PollWaiter waiter(&session.keyboard, session.output->wakeFd());
    Playback playback(session.timeline, *session.output, session.keyboard, waiter, &*session.status);
    PlaybackEnd end;
    while ((end = playback.run()) == PlaybackEnd::Suspended)
        suspendPlayer(&session.keyboard, session.output.get(), &*session.status);
    session.status->end(end);
    return end;
}

int playOnDevice(const Timeline& timeline, MelodyShown& shown)
{
    LiveSession session(timeline, shown.keyboardFd);
    std::string error;
    if (!openSoundOutput(session, error))
        return pendingStopSignal() != 0 ? 1 : fail("cannot open the sound device: " + error);
    const PlaybackEnd end = playLive(session, shown);
    if (pendingStopSignal() != 0)
        return 1;  // the signal wins over a failure it interrupted
    if (end == PlaybackEnd::Failed) {
        fail(session.output->error());
        if (auto* sdl = dynamic_cast<SdlDevice*>(session.frameDevice.get()); sdl && sdl->started())
            std::_Exit(1);  // closing would wait for SDL's audio thread, which hangs in the device
        return 1;
    }
    return 0;
}

// The PC speaker, or the event device or FIFO that `setting` names. Every way out switches it off:
// the end, Esc, a stop signal and a failed write through the output, anything else by the device's
// destructor, and a crash by the device's crash undo action.
int playOnSpeaker(const Timeline& timeline, MelodyShown& shown, const std::string& setting)
{
    LiveSession session(timeline, shown.keyboardFd);
    std::string error;
    session.speaker = setting == "speaker" ? SpeakerDevice::openFirst(error) : SpeakerDevice::openPath(setting, error);
    if (!session.speaker)
        return pendingStopSignal() != 0 ? 1 : fail(error);
    session.output = std::make_unique<SpeakerToneOutput>(timeline, *session.speaker, [] { return MonotonicClock::now(); });
    if (playLive(session, shown) == PlaybackEnd::Failed && pendingStopSignal() == 0)
        return fail(session.output->error());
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

// Where the melody goes: `setting` as NOTICA_OUTPUT has it (empty: the sound device), or with
// `speakerDevice` the speaker device it names (beep's -e).
struct OutputChoice {
    std::string setting;
    bool speakerDevice = false;
};

// -o FILE wins over NOTICA_OUTPUT.
OutputChoice outputOf(const CommandLine& line)
{
    const char* variable = std::getenv("NOTICA_OUTPUT");
    return {line.output.empty() ? std::string(variable ? variable : "") : line.output, false};
}

// The melody on every output: the file that the setting names, the speaker, or the sound device.
int playMelody(const Timeline& timeline, MelodyShown& shown, const OutputChoice& output)
{
    const std::string& setting = output.setting;
    const bool toSpeaker = output.speakerDevice || (!setting.empty() && namesSpeakerOutput(setting.c_str()));
    if (!setting.empty() && !toSpeaker)
        return writeFile(timeline, setting);
    if (timeline.toneCount() == 0)
        return 0;
    return toSpeaker ? playOnSpeaker(timeline, shown, setting) : playOnDevice(timeline, shown);
}

// The controlling terminal opened for the keys, when standard input held the text. Closed with it.
struct OwnTerminal {
    OwnTerminal()
    {
        do
            fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);
    }
    ~OwnTerminal()
    {
        if (fd >= 0)
            close(fd);
    }
    OwnTerminal(const OwnTerminal&) = delete;
    OwnTerminal& operator=(const OwnTerminal&) = delete;
    int fd = -1;
};

// The title of a part as the status line shows it: printable ASCII, each other character a '?'.
std::string shownTitle(std::string_view title)
{
    std::string shown;
    for (const char c : title) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) == 0x80)
            continue;  // the rest of a character already shown as '?'
        shown += byte >= 0x20 && byte < 0x7f ? c : '?';
    }
    return shown;
}

// Plays (or writes) a melody read from a notation, its note names and parts on the status line.
int playReadMelody(Melody& melody, const OutputChoice& output, int keyboardFd)
{
    const Timeline timeline{std::span<const TimedTone>(timedTonesOf(melody))};
    MelodyShown shown;
    shown.noteNames.reserve(melody.notes.size());
    for (MelodyNote& note : melody.notes)
        shown.noteNames.push_back(std::move(note.name));
    for (const MelodyPart& part : melody.parts) {
        shown.partFirstNotes.push_back(static_cast<int>(part.firstNote) + 1);
        shown.partTitles.push_back(shownTitle(part.title));
    }
    melody = Melody();
    shown.keyboardFd = keyboardFd;
    return playMelody(timeline, shown, output);
}

constexpr const char* beepUsageText =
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

// beep's -s and -c: the melody after each line (or character) of standard input, echoed first.
int playAfterEachInput(Melody& melody, bool oneCharacter, const OutputChoice& output)
{
    const std::vector<TimedTone> tones = timedTonesOf(melody);
    MelodyShown shown;
    for (MelodyNote& note : melody.notes)
        shown.noteNames.push_back(note.name);
    shown.statusLine = false;
    const Timeline timeline{std::span<const TimedTone>(tones)};
    std::string piece;
    std::string error;
    std::vector<TimedTone> repeated;  // for a file: the melody once for each piece, back to back
    std::size_t inputBytes = 0;       // for a file: at most 1 MiB of input, as for a text
    const bool toFile = !output.speakerDevice && !output.setting.empty() && !namesSpeakerOutput(output.setting.c_str());
    while (readInputPiece(oneCharacter, piece, error)) {
        if (std::fwrite(piece.data(), 1, piece.size(), stdout) != piece.size() || std::fflush(stdout) != 0)
            return fail(std::string("cannot write to stdout: ") + std::strerror(errno));
        if (toFile) {
            inputBytes += piece.size();
            if (inputBytes > maxNotationBytes)
                return fail("standard input holds more than 1 MiB");
            repeated.insert(repeated.end(), tones.begin(), tones.end());
            continue;
        }
        MelodyShown once = shown;
        if (const int status = playMelody(timeline, once, output); status != 0 || pendingStopSignal() != 0)
            return status;
    }
    if (!error.empty())
        return fail(error);
    if (pendingStopSignal() != 0)
        return 1;
    if (!toFile)
        return 0;
    const Timeline whole{std::span<const TimedTone>(repeated)};
    return playMelody(whole, shown, output);
}

// A melody from a notation: the text from the command line's words, standard input ("-") or a file,
// read and checked whole before anything sounds or any file is written.
int playNotation(const CommandLine& line)
{
    const std::string what = !line.file.empty()           ? line.file
                             : line.startedAsBeep            ? "beep"
                             : line.kind == MelodyKind::Mml  ? "--mml"
                             : line.kind == MelodyKind::Beep ? "--beep"
                                                             : "--rtttl";
    const auto failIn = [&what](const std::string& message) { return fail(what + ": " + message); };
    OutputChoice output = outputOf(line);
    Melody melody;
    std::string error;
    if (line.kind == MelodyKind::Beep) {
        BeepOptions options;
        if (!parseBeep(line.words, melody, error, options))
            return failIn(error);
        if (options.help || options.version) {
            std::fputs(options.help ? beepUsageText : "notica " NOTICA_VERSION_TEXT " (beep's command line)\n", stdout);
            if (std::fflush(stdout) != 0 || std::ferror(stdout))
                return fail(std::string("cannot write to stdout: ") + std::strerror(errno));
            return 0;
        }
        if (!options.device.empty() && line.output.empty())
            output = {options.device, true};
        for (const std::string& tone : options.toneLines)
            std::fprintf(stderr, "notica: %s\n", tone.c_str());
        if (options.input != BeepOptions::Input::None)
            return playAfterEachInput(melody, options.input == BeepOptions::Input::Characters, output);
        return playReadMelody(melody, output, 0);
    }
    std::string text;
    std::optional<OwnTerminal> terminal;
    if (!line.file.empty()) {
        if (!readTextFile(line.file, text, error))
            return pendingStopSignal() != 0 ? 1 : fail(error);
    } else if (line.words.size() == 1 && line.words[0] == "-") {
        if (!readStandardInput(text, error))
            return pendingStopSignal() != 0 ? 1 : failIn(error);
        terminal.emplace();
    } else if (line.words.empty()) {
        return failIn(line.kind == MelodyKind::Mml ? "no PLAY string given" : "no ringtone given");
    } else {
        for (std::size_t i = 0; i < line.words.size(); ++i)
            text += (i > 0 ? " " : "") + line.words[i];
    }
    bool read = false;
    if (line.kind == MelodyKind::Basic) {
        std::vector<std::string> warnings;
        read = parseBasicProgram(text, melody, error, warnings);
        for (const std::string& warning : warnings)
            std::fprintf(stderr, "notica: %s: %s\n", what.c_str(), warning.c_str());
    } else {
        read = line.kind == MelodyKind::Mml ? parseMml(text, melody, error) : parseRtttl(text, melody, error);
    }
    if (!read)
        return failIn(error);
    return playReadMelody(melody, output, terminal ? terminal->fd : 0);
}

// keyAwaited: set when the player has already waited for a key press before ending.
int runPlayer(int argc, char** argv, bool& keyAwaited)
{
    CommandLine line;
    std::string error;
    if (!parseCommandLine(argc > 0 ? argv[0] : "notica", std::vector<std::string>(argv + std::min(argc, 1), argv + argc),
                          line, error)) {
        std::fprintf(stderr, "notica: %s\n", error.c_str());
        return 2;
    }
    if (line.action == CommandLine::Action::Help || line.action == CommandLine::Action::Version) {
        std::fputs(line.action == CommandLine::Action::Help ? usageText : "notica " NOTICA_VERSION_TEXT "\n", stdout);
        if (std::fflush(stdout) != 0 || std::ferror(stdout))
            return fail(std::string("cannot write to stdout: ") + std::strerror(errno));
        return 0;
    }
    if (line.action == CommandLine::Action::CheckSpeaker)
        return runSpeakerCheck(line.playCheckTone);
    if (!installStopSignals())
        return fail(std::string("cannot set up the signal handlers: ") + std::strerror(errno));
    // A crash gives the terminal its settings and its cursor back.
    setTerminalCrashUndo({keepSettingsOnCrash, forgetSettingsOnCrash, keepCursorOnCrash, forgetCursorOnCrash});

    if (line.kind != MelodyKind::NoteCodes)
        return playNotation(line);

    std::vector<const char*> words = {"notica"};
    for (const std::string& word : line.words)
        words.push_back(word.c_str());
    const std::string text = commandText(static_cast<int>(words.size()), words.data());
    const DecodeResult decoded = decodeNotes(text);
    if (decoded.status == DecodeStatus::Overflow) {
        keyAwaited = true;
        return overflowStop();
    }
    if (decoded.status == DecodeStatus::TooManyTones)
        return fail("the melody has " + std::to_string(decoded.pairCount) + " tones, more than the "
                    + std::to_string(maxToneCount) + " that can be played");

    const Timeline timeline(decoded.table);
    MelodyShown shown{noteNames(text), {}, {}, 0, true};
    return playMelody(timeline, shown, outputOf(line));
}

// A stop signal that ended a wait or the melody ends the player by that signal, once everything has
// been undone (every object of runPlayer is gone by then).
void reraisePendingStopSignal()
{
    if (const int signo = pendingStopSignal())
        reraiseStopSignal(signo);
}

}  // namespace

int main(int argc, char** argv)
{
    bool keyAwaited = false;
    int status = 1;
    try {
        status = runPlayer(argc, argv, keyAwaited);
    } catch (const std::exception& e) {
        // Caught here, so that every object is undone: an exception out of main would not unwind.
        status = fail(std::string("cannot play: ") + e.what());
    }
    reraisePendingStopSignal();
    if (!keyAwaited)
        status = holdOnError(status);
    reraisePendingStopSignal();
    return status;
}
