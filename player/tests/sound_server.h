#pragma once
// Private sound servers for the tests and the benchmark: a PulseAudio, or a PipeWire with its
// PulseAudio server, each with one null sink, in a folder of its own, reachable only through the
// environment that clientEnv() gives. A recorder of the sink's monitor puts every recorded frame on
// the monotonic clock, so what the sink played can be set beside what a program did.

#include "child_process.h"
#include "temp_folder.h"

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace notica::test {

enum class SoundServerKind { PulseAudio, PipeWire };

// "PulseAudio" or "PipeWire", for test names and the benchmark's lines.
std::string soundServerName(SoundServerKind kind);
// For GoogleTest's names of parameterised tests.
void PrintTo(SoundServerKind kind, std::ostream* out);

// The first executable of that name on PATH; "" when there is none.
std::string findProgram(const std::string& name);

class SoundServer {
public:
    static constexpr int sampleRate = 48000;

    // Starts the server in a process group of its own and waits until it answers and its sink is
    // there. Returns nullptr, with the reason (a missing program, the server's log) in `error`.
    static std::unique_ptr<SoundServer> start(SoundServerKind kind, std::string& error);
    // Stops the server's process group (SIGTERM, then SIGKILL) and removes its folder.
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // Ends every daemon of the server at once (SIGKILL to its process group), as a crash would.
    void kill();
    // The server's processes whose command name is `name` ("wireplumber", "pulseaudio", ...).
    std::vector<pid_t> daemons(const std::string& name) const;
    // The process that speaks the PulseAudio protocol: pulseaudio itself, or pipewire-pulse.
    pid_t pulseServerPid() const;

    SoundServerKind kind() const { return kind_; }
    // The environment a client needs: the server's socket and the sink; SDL_AUDIODRIVER and
    // NOTICA_OUTPUT removed, so notica takes its sound server output.
    const std::map<std::string, std::string>& clientEnv() const { return env_; }
    // clientEnv() as NAME=VALUE entries on top of PATH and the sanitizers' options, for execve.
    std::vector<std::string> clientEnvList() const;
    std::string sinkName() const { return sinkName_; }
    // The process group that every daemon of the server runs in; its id is the leader's.
    pid_t processGroup() const { return leader_ ? leader_->pid() : -1; }
    std::string folder() const { return folder_->path().string(); }
    // What `pactl args...` prints; "" when it fails.
    std::string pactl(const std::vector<std::string>& args) const;

private:
    SoundServer() = default;
    void stopGroup();

    SoundServerKind kind_ = SoundServerKind::PulseAudio;
    std::unique_ptr<TempFolder> folder_;
    std::string sinkName_;
    std::map<std::string, std::string> env_;
    std::unique_ptr<ChildProcess> leader_;  // the server, or dbus-run-session with PipeWire under it
};

// Records the sink's monitor with parec, mono float at the server's rate, on a thread that stamps
// every read with the monotonic clock.
class MonitorRecorder {
public:
    // Starts parec asking for latencyMs; throws std::runtime_error when it cannot be started.
    MonitorRecorder(const SoundServer& server, int latencyMs);
    // Stops parec by its process id and the reading thread.
    ~MonitorRecorder();
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    // Waits until at least seconds of recording have come in; false when parec sent less in time.
    bool waitForFrames(double seconds, double timeoutSeconds);
    // Waits for the first frame louder than threshold at or after frame `from`; -1 after timeout.
    std::int64_t waitForSound(std::int64_t from, float threshold, double timeoutSeconds);

    // A copy of everything recorded so far.
    std::vector<float> frames() const;
    std::int64_t frameCount() const;
    // The monotonic time (as monotonicSeconds()) at which frame i was recorded: the earliest time
    // consistent with every read, so a late read does not shift the clock.
    double frameSeconds(std::int64_t frame) const;
    // The first frame recorded at or after a monotonic time.
    std::int64_t frameAt(double seconds) const;

private:
    void readLoop();

    pid_t pid_ = -1;
    int readFd_ = -1;
    int stopFd_[2] = {-1, -1};
    mutable std::mutex lock_;
    std::vector<float> frames_;        // under lock_
    double zeroSeconds_ = 1e300;       // under lock_: the time of frame 0
    std::string pending_;              // reader thread only: an incomplete frame's bytes
    std::thread reader_;
};

// A program's run on the monotonic clock: started just before the fork, ended when the kernel
// reported its exit.
struct TimedRun {
    double startSeconds = 0;
    double endSeconds = 0;
    ChildResult result;
};
TimedRun runTimed(const std::string& program, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env, double timeoutSeconds);

// Where sound is in a recording, on its clock.
struct HeardSound {
    std::int64_t firstFrame = -1;  // -1 when nothing louder than the threshold was recorded
    std::int64_t lastFrame = -1;   // the last loud frame
};
HeardSound findHeardSound(const std::vector<float>& frames, std::int64_t from, std::int64_t to, float threshold);
// The longest run of frames no louder than threshold between the first and the last loud frame of
// `heard`; 0 when nothing was heard.
std::int64_t longestQuietRun(const std::vector<float>& frames, const HeardSound& heard, float threshold);

}  // namespace notica::test
