#pragma once
// The sound server output: PulseAudio, or PipeWire through its PulseAudio server, spoken to with
// libpulse. The server's write requests render the engine on libpulse's thread; the stream asks for
// a latency of a few milliseconds and reports what has been heard, so the player hands a tone over
// and takes its key as late as the sound allows, and ends when the server says the last frame played.

#include "tone_engine.h"
#include "tone_output.h"

#include <memory>
#include <string>

namespace notica {

class PulseToneOutput : public ToneOutput {
public:
    // Connects to the user's sound server without ever starting one. Returns nullptr, with the reason
    // in `error`, when none answers within a second. The engine is not owned and must outlive the
    // output. The stream itself opens at the first update() after a tone was handed over.
    static std::unique_ptr<PulseToneOutput> open(ToneEngine& engine, std::string& error);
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

    // What the server and the stream are (for the benchmark's notes): "PulseAudio 16.1, 4.0 ms".
    std::string describe() const;

    struct Connection;  // libpulse's objects and what its thread shares, defined with the implementation

private:
    explicit PulseToneOutput(std::unique_ptr<Connection> connection);
    bool openStream();
    std::int64_t handOverMarginFrames() const;

    std::unique_ptr<Connection> c_;
};

}  // namespace notica
