/*
 * Runs a private PulseAudio or PipeWire server with a mono null sink for tests, records what that
 * sink plays, and finds sound and gaps in the recording. The server's start builds one
 * environment, which its daemons, its pactl calls and the recorder's parec child all use, so they
 * meet at the same socket. Its processes share a process group led by the first child, and
 * stopping, killing and looking up daemons go by that group. The recorder's own thread moves
 * parec's output into a frame list under a lock and estimates when frame 0 existed, which ties
 * frame numbers to the monotonic clock. The free functions at the end work on a copy of those
 * frames.
 */
#include "sound_server.h"

#include "exec_vector.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace notica::test {

namespace {

constexpr double startPatienceSeconds = 10;

// The private PipeWire: its daemons under a D-Bus session of their own. pipewire-pulse and
// wireplumber wait for pipewire's socket. The line is fixed text: nothing from outside goes into it.
constexpr const char* pipeWireScript =
    "pipewire & "
    "n=0; while [ ! -S \"$XDG_RUNTIME_DIR/pipewire-0\" ] && [ $n -lt 500 ]; do sleep 0.01; n=$((n+1)); done; "
    "wireplumber & pipewire-pulse & wait";

// The node name is the one start() puts into sinkName_. The two must stay equal, or the readiness
// check never finds the sink.
constexpr const char* pipeWireSinkConf =
    "context.objects = [\n"
    "  { factory = adapter\n"
    "    args = { factory.name = support.null-audio-sink node.name = \"notica_test\"\n"
    "             media.class = \"Audio/Sink\" audio.position = [ MONO ] audio.rate = 48000\n"
    "             monitor.channel-volumes = true } }\n"
    "]\n";

}  // namespace

std::string soundServerName(SoundServerKind kind)
{
    return kind == SoundServerKind::PulseAudio ? "PulseAudio" : "PipeWire";
}

// GoogleTest finds this overload by argument-dependent lookup, so test parameters are printed by
// name instead of as raw bytes or a number.
void PrintTo(SoundServerKind kind, std::ostream* out)
{
    *out << soundServerName(kind);
}

// Tries the PATH folders in order and returns the first executable match, or an empty string when
// there is none. Without PATH it looks in /usr/bin and /bin.
std::string findProgram(const std::string& name)
{
    std::stringstream path(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(path, folder, ':')) {
        const fs::path candidate = fs::path(folder) / name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return {};
}

// The needed programs are checked before anything is created, so a missing one returns null with
// its name in `error` and leaves no folder or process behind.
std::unique_ptr<SoundServer> SoundServer::start(SoundServerKind kind, std::string& error)
{
    const std::vector<std::string> needed = kind == SoundServerKind::PulseAudio
        ? std::vector<std::string>{"pulseaudio", "pactl", "parec"}
        : std::vector<std::string>{"dbus-run-session", "pipewire", "wireplumber", "pipewire-pulse", "pactl", "parec"};
    for (const std::string& program : needed) {
        if (findProgram(program).empty()) {
            error = program + " is not installed";
            return nullptr;
        }
    }
    std::unique_ptr<SoundServer> server(new SoundServer);
    server->kind_ = kind;
    server->folder_ = std::make_unique<TempFolder>("notica-server");
    server->sinkName_ = "notica_test";
    const fs::path folder = server->folder_->path();
    const fs::path runtime = folder / "runtime";
    fs::create_directory(runtime);
    // The XDG rules want the runtime folder open to its owner alone, while create_directory leaves
    // the mode to the umask.
    chmod(runtime.c_str(), 0700);
    fs::create_directory(folder / "home");
    std::string socketPath;
    auto& env = server->env_;
    // An empty value means "not set" to clientEnvList(), which leaves such names out of the list
    // it builds.
    env = {{"HOME", (folder / "home").string()},
           {"XDG_RUNTIME_DIR", runtime.string()},
           {"XDG_CONFIG_HOME", (folder / "config").string()},
           {"PULSE_SINK", server->sinkName_},
           {"NOTICA_OUTPUT", ""},
           {"SDL_AUDIODRIVER", ""},
           {"DBUS_SESSION_BUS_ADDRESS", ""}};
    // Makes the child the leader of a new process group, so the group's id equals leader_->pid().
    // Daemons it starts inherit the group, which lets one signal to the negative pid reach them
    // too.
    const auto ownGroup = [] { setpgid(0, 0); };

    if (kind == SoundServerKind::PulseAudio) {
        socketPath = (folder / "pulse.sock").string();
        env["PULSE_SERVER"] = "unix:" + socketPath;
        // -n skips the default startup script, so the daemon loads just the two modules given
        // here. The negative idle time keeps it from exiting while no client is connected.
        server->leader_ = std::make_unique<ChildProcess>(
            findProgram("pulseaudio"),
            std::vector<std::string>{"-n", "--daemonize=no", "--exit-idle-time=-1", "--system=false",
                                     "--use-pid-file=no", "--log-target=stderr",
                                     "-L", "module-null-sink sink_name=" + server->sinkName_ + " rate=48000 channels=1",
                                     "-L", "module-native-protocol-unix socket=" + socketPath + " auth-anonymous=1"},
            env, ownGroup);
    } else {
        // XDG_CONFIG_HOME points at this config folder, where PipeWire looks for drop-ins. The
        // file has to be there before the daemons start, since they read it on startup.
        const fs::path drop = folder / "config" / "pipewire" / "pipewire.conf.d";
        fs::create_directories(drop);
        std::ofstream(drop / "notica-null-sink.conf") << pipeWireSinkConf;
        env["PULSE_SERVER"] = "unix:" + (runtime / "pulse" / "native").string();
        server->leader_ = std::make_unique<ChildProcess>(
            findProgram("dbus-run-session"), std::vector<std::string>{"--", "/bin/sh", "-c", pipeWireScript},
            env, ownGroup);
    }

    // Ready when the sink is listed (on PipeWire the session manager has then seen it too).
    const double deadline = monotonicSeconds() + startPatienceSeconds;
    // pactl() gives an empty string while the server does not answer yet, so that simply counts as
    // another round. The deadline is looked at between rounds, so a slow pactl call can carry the
    // wait somewhat past it.
    while (monotonicSeconds() < deadline) {
        const std::string sinks = server->pactl({"list", "short", "sinks"});
        if (sinks.find(server->sinkName_) != std::string::npos) {
            if (kind == SoundServerKind::PulseAudio
                || server->pactl({"info"}).find("Default Sink: " + server->sinkName_) != std::string::npos)
                return server;
        }
        sleepSeconds(0.05);
    }
    server->stopGroup();
    error = soundServerName(kind) + " did not come up within " + std::to_string(int(startPatienceSeconds))
          + " s:\n" + server->leader_->wait(1).err;
    server->leader_.reset();
    return nullptr;
}

SoundServer::~SoundServer()
{
    stopGroup();  // before the folder goes, with the members
}

void SoundServer::stopGroup()
{
    // The pid must be positive: kill() with 0 would signal the caller's own group. This also makes
    // a second call do nothing.
    if (!leader_ || leader_->pid() <= 0)
        return;
    // Saved first because the leader is waited for before the second signal, which still needs the
    // group id.
    const pid_t group = leader_->pid();
    ::kill(-group, SIGTERM);
    leader_->wait(3);  // kills the leader itself when it does not end
    ::kill(-group, SIGKILL);  // whatever of the group is left
    leader_.reset();
}

// Ends the whole group at once, with no chance to clean up, as a crash would. leader_ stays set,
// so stopGroup() still reaps it later.
void SoundServer::kill()
{
    if (leader_ && leader_->pid() > 0)
        ::kill(-leader_->pid(), SIGKILL);
}

// Matches the process name and the group, so servers of the same name elsewhere on the machine are
// not counted. The kernel cuts comm to 15 characters: "pipewire-pulse" has 14 and fits, a longer
// name would not match. A process that ends during the scan yields an empty name or a group of -1
// and drops out.
std::vector<pid_t> SoundServer::daemons(const std::string& name) const
{
    std::vector<pid_t> found;
    if (!leader_ || leader_->pid() <= 0)
        return found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pidText = entry.path().filename().string();
        if (pidText.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = std::stoi(pidText);
        std::string comm;
        std::getline(std::ifstream(entry.path() / "comm"), comm);
        if (comm == name && getpgid(pid) == leader_->pid())
            found.push_back(pid);
    }
    return found;
}

// On PipeWire, clients of the PulseAudio protocol talk to pipewire-pulse, not to pipewire itself.
// Returns -1 when the process is not running.
pid_t SoundServer::pulseServerPid() const
{
    const std::vector<pid_t> found = daemons(kind_ == SoundServerKind::PulseAudio ? "pulseaudio" : "pipewire-pulse");
    return found.empty() ? -1 : found.front();
}

// Builds the complete environment for execve, which passes on nothing by itself. Of the test's own
// variables just the listed ones go through, and a name in env_ wins over them even when its value
// there is empty.
std::vector<std::string> SoundServer::clientEnvList() const
{
    std::vector<std::string> list;
    for (const char* name : {"PATH", "TMPDIR", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name); value && !env_.count(name))
            list.push_back(std::string(name) + "=" + value);
    }
    for (const auto& [name, value] : env_) {
        if (!value.empty())
            list.push_back(name + "=" + value);
    }
    return list;
}

// A failed call and a call without output both give an empty string, so callers can search the
// result without a separate check.
std::string SoundServer::pactl(const std::vector<std::string>& args) const
{
    const ChildResult result = runChild(findProgram("pactl"), args, env_, 3);
    return result.status == 0 ? result.out : std::string();
}

MonitorRecorder::MonitorRecorder(const SoundServer& server, int latencyMs)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(stopFd_, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    std::vector<std::string> argStrings{findProgram("parec"),
                                        "--device=" + server.sinkName() + ".monitor",
                                        "--rate=" + std::to_string(SoundServer::sampleRate),
                                        "--channels=1", "--format=float32le", "--raw",
                                        "--latency-msec=" + std::to_string(latencyMs)};
    // The argument and environment lists are built before fork(): in a process with several
    // threads, the child may use only async-signal-safe calls until execve, and allocating memory
    // is not one of them.
    const std::vector<std::string> envStrings = server.clientEnvList();
    const std::vector<char*> argv = execVector(argStrings);
    const std::vector<char*> envp = execVector(envStrings);
    const int nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid_ == 0) {
        // dup2 clears the close-on-exec flag on the new descriptor, so 0, 1 and 2 survive execve
        // while the original pipe ends close.
        dup2(nullFd, 0);
        dup2(out[1], 1);
        dup2(nullFd, 2);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(nullFd);
    // With this copy of the write end open, readLoop() would never see end of file after parec
    // ends.
    close(out[1]);
    readFd_ = out[0];
    // Started last, because readLoop() uses readFd_ and stopFd_ right away.
    reader_ = std::thread([this] { readLoop(); });
}

// The order matters: parec is ended and reaped, the stop byte wakes the reader from its endless
// poll, and the descriptors are closed once the thread has been joined and can no longer use them.
MonitorRecorder::~MonitorRecorder()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    const char byte = 0;
    while (write(stopFd_[1], &byte, 1) < 0 && errno == EINTR) {
    }
    if (reader_.joinable())
        reader_.join();
    for (int fd : {readFd_, stopFd_[0], stopFd_[1]}) {
        if (fd >= 0)
            close(fd);
    }
}

void MonitorRecorder::readLoop()
{
    char buffer[65536];
    for (;;) {
        pollfd fds[2] = {{readFd_, POLLIN, 0}, {stopFd_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // A stop request goes before data still waiting in the pipe, which is then left unread.
        if (fds[1].revents)
            return;
        const ssize_t n = read(readFd_, buffer, sizeof buffer);
        // Taken before the lock, so waiting for it adds no delay to the stamp. Delay can only make
        // the estimate of frame 0 too late, hence the minimum below. At 48000 frames/s, 4800
        // frames by 10.15 s put frame 0 at 10.05 s or earlier; 9600 by 10.21 s lower that to 10.01
        // s.
        const double stamp = monotonicSeconds();
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        // A read may end in the middle of a float. Of 10 bytes, 8 become two frames and 2 stay in
        // pending_ for the next read.
        pending_.append(buffer, static_cast<std::size_t>(n));
        const std::size_t whole = pending_.size() / sizeof(float);
        std::lock_guard<std::mutex> guard(lock_);
        const std::size_t first = frames_.size();
        frames_.resize(first + whole);
        std::memcpy(frames_.data() + first, pending_.data(), whole * sizeof(float));
        pending_.erase(0, whole * sizeof(float));
        // The last frame of this read existed by `stamp` at the latest.
        zeroSeconds_ = std::min(zeroSeconds_, stamp - static_cast<double>(frames_.size()) / SoundServer::sampleRate);
    }
}

// Counts from the start of the recording, not from this call, so it returns at once when that much
// is already there.
bool MonitorRecorder::waitForFrames(double seconds, double timeoutSeconds)
{
    const double deadline = monotonicSeconds() + timeoutSeconds;
    while (frameCount() < static_cast<std::int64_t>(seconds * SoundServer::sampleRate)) {
        if (monotonicSeconds() > deadline)
            return false;
        sleepSeconds(0.001);
    }
    return true;
}

// Returns the first frame at or after `from` whose level is above the threshold, or -1 on timeout.
// `from` must not be negative, as it is used as an index unchecked.
std::int64_t MonitorRecorder::waitForSound(std::int64_t from, float threshold, double timeoutSeconds)
{
    const double deadline = monotonicSeconds() + timeoutSeconds;
    // Kept across rounds, so frames already found quiet are not searched again.
    std::int64_t looked = from;
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            for (; looked < static_cast<std::int64_t>(frames_.size()); ++looked) {
                if (std::fabs(frames_[static_cast<std::size_t>(looked)]) > threshold)
                    return looked;
            }
        }
        // Checked after the search, so even a timeout of 0 looks through the frames already
        // recorded. The lock is free by now, which lets the reader add frames during the sleep.
        if (monotonicSeconds() > deadline)
            return -1;
        sleepSeconds(0.0005);
    }
}

// Returns a copy, since the reader thread may reallocate the list while the recording goes on.
std::vector<float> MonitorRecorder::frames() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return frames_;
}

std::int64_t MonitorRecorder::frameCount() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<std::int64_t>(frames_.size());
}

// The estimate behind this can still move earlier as more frames arrive, so the same frame may get
// a slightly smaller time later.
double MonitorRecorder::frameSeconds(std::int64_t frame) const
{
    std::lock_guard<std::mutex> guard(lock_);
    return zeroSeconds_ + static_cast<double>(frame) / SoundServer::sampleRate;
}

// Rounds up to the first frame not before the given time: 0.48 frames after frame 0 gives 1. A
// time before the recording can give a negative number, which findHeardSound() accepts as a start.
std::int64_t MonitorRecorder::frameAt(double seconds) const
{
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<std::int64_t>(std::ceil((seconds - zeroSeconds_) * SoundServer::sampleRate));
}

TimedRun runTimed(const std::string& program, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env, double timeoutSeconds)
{
    TimedRun run;
    ChildProcess child(program, args, env);
    run.startSeconds = child.startSeconds();
    run.result = child.wait(timeoutSeconds);
    // Derived from the child's own start and run time, so both ends rest on the same measurement.
    run.endSeconds = run.startSeconds + run.result.seconds;
    return run;
}

// Searches from `from` up to but not including `to`, both cut to the recording. firstFrame and
// lastFrame are themselves above the threshold; when nothing is, both keep their initial values.
HeardSound findHeardSound(const std::vector<float>& frames, std::int64_t from, std::int64_t to, float threshold)
{
    HeardSound heard;
    to = std::min<std::int64_t>(to, static_cast<std::int64_t>(frames.size()));
    for (std::int64_t i = std::max<std::int64_t>(from, 0); i < to; ++i) {
        if (std::fabs(frames[static_cast<std::size_t>(i)]) > threshold) {
            if (heard.firstFrame < 0)
                heard.firstFrame = i;
            heard.lastFrame = i;
        }
    }
    return heard;
}

// Looks between the first and last heard frame, so silence around the sound does not count. With a
// threshold of 0.1, the frames 0, 0.5, 0, 0, -0.3, 0 are heard from 1 to 4 and give 2. `heard`
// must come from the same frames, since its end is not checked against their size. A tone's
// samples near its zero crossings count as quiet too, so a small result is no gap.
std::int64_t longestQuietRun(const std::vector<float>& frames, const HeardSound& heard, float threshold)
{
    std::int64_t run = 0;
    std::int64_t longest = 0;
    for (std::int64_t i = std::max<std::int64_t>(heard.firstFrame, 0); i <= heard.lastFrame; ++i) {
        run = std::fabs(frames[static_cast<std::size_t>(i)]) <= threshold ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

}  // namespace notica::test
