#include "session.h"

#include "playback.h"
#include "poll_waiter.h"
#include "realtime_priority.h"
#include "sound_output.h"
#include "speaker_tone_output.h"
#include "stop_signals.h"

#include <cstdio>
#include <utility>

namespace notica {

namespace {

// A part's title as the status line shows it: printable ASCII, each other character a '?', so that no
// byte of a ringtone's name reaches the terminal as a control.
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

}  // namespace

Session::Session(Melody melody, int keyboardFd, bool statusLine)
    : noteNames_(std::move(melody.noteNames)), parts_(std::move(melody.parts)), timeline_(std::move(melody)),
      keyboard_(keyboardFd), statusLine_(statusLine)
{
}

Session::~Session()
{
    // The output goes first: the sound off before its device closes.
    output_.reset();
    // A device that failed is not closed: its library may wait for good on what stalled it (SDL joins
    // its audio thread, stuck in the device). The player ends right after, and the system frees it.
    if (outputFailed_)
        static_cast<void>(frameDevice_.release());
}

Result<void> Session::openOutput(const std::string& speakerSetting)
{
    if (!speakerSetting.empty()) {
        Result<std::unique_ptr<SpeakerDevice>> opened =
            speakerSetting == "speaker" ? SpeakerDevice::openFirst() : SpeakerDevice::openPath(speakerSetting);
        if (!opened)
            return Failure{pendingStopSignal() != 0 ? std::string() : opened.error()};
        speaker_ = std::move(*opened);
        output_ = std::make_unique<SpeakerToneOutput>(timeline_, *speaker_, [] { return MonotonicClock::now(); });
        return {};
    }
    Result<SoundDevice> opened = openFrameDevice(timeline_);
    if (!opened)
        return Failure{opened.error().empty() ? std::string() : "cannot open the sound device: " + opened.error()};
    wave_ = std::move(opened->wave);
    frameDevice_ = std::move(opened->device);
    pollSource_ = opened->pollSource;
    output_ = std::make_unique<FrameOutput>(*wave_, *frameDevice_);
    return {};
}

Result<void> Session::play(const std::string& speakerSetting)
{
    if (Result<void> opened = openOutput(speakerSetting); !opened)
        return opened;
    RealtimeScheduling realtime;  // for this thread, the one that feeds the output, while it plays
    // On standard output, when that is a terminal; the parts' titles as the terminal can show them.
    status_.emplace(std::move(noteNames_), timeline_, statusLine_ ? 1 : -1);
    std::vector<int> firstNotes;
    std::vector<std::string> titles;
    for (const MelodyPart& part : parts_) {
        firstNotes.push_back(part.firstNote);
        titles.push_back(shownTitle(part.title));
    }
    status_->setParts(std::move(firstNotes), std::move(titles));
    PollWaiter waiter(&keyboard_, pollSource_);
    Playback playback(timeline_, *output_, keyboard_, waiter, &*status_);
    PlaybackEnd end;
    while ((end = playback.run()) == PlaybackEnd::Suspended)
        suspend();
    status_->end(end);
    outputFailed_ = end == PlaybackEnd::Failed;
    if (pendingStopSignal() != 0)
        return Failure{};  // the signal wins over a failure it interrupted
    if (outputFailed_)
        return Failure{output_->error()};
    return {};
}

void Session::suspend()
{
    output_->setPaused(true);
    status_->suspend();
    keyboard_.restore();
    suspendSelf();
    keyboard_.reacquire();
    status_->resumeDrawing();
    output_->setPaused(false);
}

void promptForKey(std::string_view message, bool onlyOnTerminal)
{
    TerminalKeyboard keyboard(0);
    if (onlyOnTerminal && !keyboard.active())
        return;
    std::fwrite(message.data(), 1, message.size(), stderr);
    for (;;) {
        drainStopWakeFd();
        keyboard.waitForKeyPress(stopWakeFd());
        if (pendingStopSignal() != 0 || !takeSuspendRequest())
            return;
        keyboard.restore();
        suspendSelf();
        keyboard.reacquire();
    }
}

}  // namespace notica
