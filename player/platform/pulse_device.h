#pragma once
// The sound server: PulseAudio, or PipeWire through its PulseAudio server, spoken to with libpulse,
// as a frame device (frame_output.h). The stream asks the server for a sink latency of about 2 ms,
// reports what has been heard, and drains exactly at the end. On a server that reads whole periods
// (PipeWire), it learns the period from where the server's reading stops, so that the next tone can
// be decided just before the server takes the period that holds the held-back frames.

#include "frame_output.h"

#include <memory>
#include <string>

namespace notica {

// Why no connection came up.
enum class PulseOpenFailure {
    NoServer,  // none listens: another output may be tried
    Refused,   // it closed the connection at once (it has too many clients)
    NoAnswer,  // one accepted the connection and said nothing: anything reaching it would hang too
    Stopped,   // a stop signal came meanwhile
};

class PulseDevice : public FrameDevice {
public:
    // Starts connecting to the user's sound server without ever starting one, and returns at once:
    // the caller may build the melody meanwhile, then awaitConnection(). nullptr with the reason in
    // `error` when connecting fails at once (no server listens). The server sets the stream up as
    // soon as the connection is there; nothing is written to it before start().
    static std::unique_ptr<PulseDevice> connect(int sampleRate, std::string& error);
    // Waits for the connection, at most a second from connect(); false with the reason in `error`
    // and its kind in `failure` when it did not come up or a stop signal came.
    bool awaitConnection(std::string& error, PulseOpenFailure& failure);
    // Disconnects at once; what the server still holds is dropped.
    ~PulseDevice() override;
    PulseDevice(const PulseDevice&) = delete;
    PulseDevice& operator=(const PulseDevice&) = delete;

    int sampleRate() const override;
    // Waits for the server to have set the stream up, at most 2 s; false (a failure) when it could not.
    bool start() override;
    bool write(std::span<const std::int16_t> frames) override;
    // From the stream's interpolated clock.
    std::int64_t heardFrame(std::int64_t framesWritten) const override;
    std::int64_t latencyFrames(std::int64_t framesAhead) const override;
    // Asks the server for its timing every 100 ms, to notice a server that stopped.
    MonotonicClock::duration unansweredFor(MonotonicClock::time_point now) override;
    // Asks the server where its reading stands, unless that question is still open: until its period
    // is known, and while a boundary nears.
    void followReading(MonotonicClock::time_point now, bool boundaryNear) override;
    MonotonicClock::time_point periodTakenAt(std::int64_t frame) const override;
    bool drain() override;
    bool drained() const override;
    void dropQueued() override;
    // Corks and uncorks the stream.
    void setPaused(bool paused) override;
    bool failed() const override;
    std::string error() const override;
    std::string stallError() const override;
    int wakeFd() const override;

    struct Connection;  // libpulse's objects and what its thread shares, defined with the implementation

private:
    PulseDevice(std::unique_ptr<Connection> connection, MonotonicClock::time_point connectDeadline);

    std::unique_ptr<Connection> connection_;
    MonotonicClock::time_point connectDeadline_;
    mutable std::int64_t lastHeard_ = 0;
    MonotonicClock::time_point timingRequestedAt_{};  // the last timing request
    std::uint32_t timingAnswersAtRequest_ = 0;
    bool paused_ = false;
};

}  // namespace notica
