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

Session::Session(Melody melody, int keyboardFd)
    : timeline_(melody), noteNames_(std::move(melody.noteNames)), keyboard_(keyboardFd)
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
    output_ = std::make_unique<FrameOutput>(*wave_, *frameDevice_);
    return {};
}

Result<void> Session::play(const std::string& speakerSetting)
{
    if (Result<void> opened = openOutput(speakerSetting); !opened)
        return opened;
    RealtimeScheduling realtime;  // for this thread, the one that feeds the output, while it plays
    status_.emplace(std::move(noteNames_), timeline_);  // on standard output, when that is a terminal
    PollWaiter waiter(&keyboard_, output_->wakeFd());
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
    output_->pause();
    status_->suspend();
    keyboard_.restore();
    suspendSelf();
    keyboard_.reacquire();
    status_->resumeDrawing();
    output_->resume();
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
