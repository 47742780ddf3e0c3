#pragma once
// The sound server: PulseAudio, or PipeWire through its PulseAudio server, spoken to with libpulse,
// as a frame device (frame_output.h). libpulse runs on a plain pa_mainloop inside the playback loop's
// own poll (PollSource), so every callback runs on the player's one thread. The stream asks the
// server for a sink latency of about 2 ms and drains exactly at the end. What the server says was
// heard is the truth; what it needs ahead of that (its latency, and on PipeWire a whole period that
// it takes at once) is measured from its answers, which are asked for every 20 ms, and so is a server
// that stopped playing. A suspended sink is no failure.

#include "frame_output.h"
#include "poll_waiter.h"

#include <memory>
#include <string>

namespace notica {

// Why no connection came up.
enum class PulseOpenFailure {
    NoServer,  // none listens: another output may be tried
    Refused,   // it closed the connection at once (it has too many clients)
    NoAnswer,  // one accepted the connection and said nothing: anything reaching it would hang too
    Stopped,   // a stop signal came meanwhile
    Failed,    // the process itself lacks what a connection needs (memory, file descriptors)
};

class PulseDevice : public FrameDevice, public PollSource {
public:
    // Starts connecting to the user's sound server without ever starting one, and returns at once:
    // the caller may build the melody meanwhile, then awaitConnection(). nullptr with the reason in
    // `error` when libpulse cannot even start. The server sets the stream up as soon as the
    // connection is there.
    static std::unique_ptr<PulseDevice> connect(int sampleRate, std::string& error);
    // Waits for the connection and the stream, at most a second from connect() for the connection
    // and two for the stream; false with the reason in `error` and its kind in `failure`.
    bool awaitConnection(std::string& error, PulseOpenFailure& failure);
    // Disconnects at once; what the server still holds is dropped.
    ~PulseDevice() override;
    PulseDevice(const PulseDevice&) = delete;
    PulseDevice& operator=(const PulseDevice&) = delete;

    bool write(std::span<const std::int16_t> frames) override;
    // From the stream's clock, which runs on past the server's last answer by little: a server that
    // stopped stops what is heard.
    std::int64_t heardAt(MonotonicClock::time_point now) override;
    // What the server takes ahead of what is heard: twice the most it was seen to take lately (for a
    // period that grows meanwhile), and a millisecond.
    MonotonicClock::time_point writeBy(std::int64_t frame) const override;
    bool drain() override;
    void dropQueued() override;
    // Corks and uncorks the stream.
    void setPaused(bool paused) override;
    std::string error() const override;
    int poll(std::span<pollfd> fds, const timespec& timeout, bool& news) override;

    struct Connection;  // libpulse's objects and what their callbacks tell, defined with the implementation

private:
    PulseDevice(std::unique_ptr<Connection> connection, MonotonicClock::time_point connectDeadline);

    std::unique_ptr<Connection> connection_;
    MonotonicClock::time_point connectDeadline_;
};

}  // namespace notica
