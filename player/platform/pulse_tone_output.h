#pragma once
// The sound server output: PulseAudio, or PipeWire through its PulseAudio server, spoken to with
// libpulse. The playback thread renders the engine and writes the frames itself, a few tens of ms
// ahead of what is heard, in a few writes a second. Where the tone after the sounding one is not
// decided yet, it writes only up to that tone's last frames and waits: the next tone is handed over,
// and its key taken, a few ms before the sounding tone is heard to its end, or, on a server that reads
// whole periods (PipeWire), just before it takes the period that holds those frames. The stream asks
// the server for a sink latency of about 2 ms, reports what has been heard, and drains exactly at the
// end.

#include "tone_engine.h"
#include "tone_output.h"

#include <functional>
#include <memory>
#include <string>

namespace notica {

// Why open() gave no output.
enum class PulseOpenFailure {
    NoServer,  // none listens: another output may be tried
    Refused,   // it closed the connection at once (it has too many clients)
    NoAnswer,  // one accepted the connection and said nothing: anything reaching it would hang too
    Stopped,   // a stop signal came meanwhile
};

class PulseToneOutput : public ToneOutput {
public:
    // Connects to the user's sound server without ever starting one. Returns nullptr, with the reason
    // in `error` and its kind in `failure`, when none answers within a second or a stop signal comes. The engine is not owned and must outlive the
    // output; only the playback thread renders it. The server sets the stream up as soon as the
    // connection is there; nothing is written to it before a tone was handed over, that is before the
    // first key check. `meanwhile` runs on the calling thread while the server is being reached, unless
    // connecting fails at once.
    static std::unique_ptr<PulseToneOutput> open(ToneEngine& engine, std::string& error,
                                                 const std::function<void()>& meanwhile,
                                                 PulseOpenFailure* failure = nullptr);
    // Disconnects at once; what the server still holds is dropped.
    ~PulseToneOutput() override;
    PulseToneOutput(const PulseToneOutput&) = delete;
    PulseToneOutput& operator=(const PulseToneOutput&) = delete;

    bool update(MonotonicClock::time_point now) override;
    MonotonicClock::time_point nextUpdate(MonotonicClock::time_point now) const override;
    bool readyForHandOver() const override;
    void handOver(Tone tone) override;
    void endWithSoundingTone() override;
    void silenceTones() override;
    void noMoreTones() override;
    bool finished() const override;
    HeardPosition heardPosition(MonotonicClock::time_point now) const override;
    void pause() override;
    void resume() override;
    std::string error() const override;
    int wakeFd() const override;
    // Nothing heard, or no answer from the server, for a quarter of a second while playing.
    bool stalling(MonotonicClock::time_point now) const override;

    struct Connection;  // libpulse's objects and what its thread shares, defined with the implementation

private:
    explicit PulseToneOutput(std::unique_ptr<Connection> connection);
    // Waits for the server to have set the stream up, at most 2 s; false (a failure) when it could not.
    bool openStream();
    // Asks the server for its timing now and then; false (a failure) once it has played nothing or
    // answered nothing for 2 s.
    bool checkProgress(MonotonicClock::time_point now);
    // How long the server has shown no sign of playing; zero while nothing is due to be played.
    MonotonicClock::duration silentFor(MonotonicClock::time_point now) const;
    // Renders and writes up to `frameTarget`; false when the server refused the frames.
    bool writeUpTo(std::int64_t frameTarget);
    // The frame heard at `now`, from the stream's interpolated clock.
    std::int64_t heardFrameAt(MonotonicClock::time_point now) const;
    // The most that can have been heard at `now`: the server's account, or the frames that real time
    // allows since the stream started or resumed, whichever is more. The queue is kept against it, as
    // a server's account may lag while a stream starts (PipeWire's does for tens of ms).
    std::int64_t mostHeardFrameAt(MonotonicClock::time_point now) const;
    // How far ahead of the heard end of the sounding tone the next one must be handed over.
    std::int64_t handOverLeadFrames() const;
    // Asks the server where its reading stands, unless that question is still open: until its period
    // is known, and while the sounding tone nears its end.
    void followServerReading(MonotonicClock::time_point now);
    // The soonest the server takes the period that holds the first frame held back of the sounding
    // tone, for a server that reads in whole periods (PipeWire's quantum: it plays a whole period of
    // silence when that period is not all there). time_point::max() for another server, or before
    // its reading is known.
    MonotonicClock::time_point periodTakenAt() const;
    // Where writing stops for now: the queue's target, or the last frames of a tone whose successor
    // is not decided yet.
    std::int64_t writeLimit(std::int64_t heardFrame) const;
    // The frame before which writing waits for the next tone (or the next key); no limit when none.
    std::int64_t holdFrame() const;

    std::unique_ptr<Connection> c_;
    std::int64_t framesWritten_ = 0;
    std::int64_t heardFrame_ = 0;  // at the last update()
    MonotonicClock::time_point lastUpdate_{};
    MonotonicClock::time_point playingSince_{};     // the first write, or the last resume
    std::int64_t playingSinceFrame_ = 0;            // what was heard then
    MonotonicClock::time_point heardChangedAt_{};  // when heardFrame_ last moved
    std::int64_t learnedLeadFrames_ = 0;           // the hand-over lead a waiting server asked for
    MonotonicClock::time_point timingRequestedAt_{};  // the last timing request
    MonotonicClock::time_point drainDueAt_{};         // when the drain should end, by what was left
    std::uint32_t timingAnswersAtRequest_ = 0;
    bool lastToneGiven_ = false;
    bool allWritten_ = false;
    bool drainRequested_ = false;
    bool streamOpened_ = false;  // the first tone waited, and the stream was waited for
    bool streamReady_ = false;   // the server set the stream up: it may be written, timed and corked
    bool paused_ = false;
};

}  // namespace notica
