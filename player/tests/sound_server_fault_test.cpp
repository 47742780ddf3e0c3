// notica against sound servers that misbehave: one that accepts and never answers, one that is full,
// one crowded with players, one whose sink is suspended, a PipeWire whose period grows,
// a PipeWire whose session manager is gone, a server stopped in the middle of a melody. Each ends the
// player with one line within a bound, a stop signal ends it at once, and Esc during a stall is heard.

#include "child_process.h"
#include "pty_session.h"
#include "sound_server.h"
#include "temp_folder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;
using namespace notica::test;

namespace {

const std::string noticaPath = NOTICA_PATH;
constexpr float loud = 0.05f;
const std::string tenTones = "31313131313131313131";

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NOTICA_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(NOTICA_SANITIZED)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// A listening socket that never accepts: the kernel completes every connection, nothing answers.
class SilentSocket {
public:
    explicit SilentSocket(const fs::path& path)
    {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd_, 64) == 0;
    }
    ~SilentSocket()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool ok() const { return ok_; }

private:
    int fd_ = -1;
    bool ok_ = false;
};

// Plain connections to a socket that say nothing, holding a place among the server's clients each.
std::vector<int> connectMany(const std::string& path, int count)
{
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            break;
        }
        fds.push_back(fd);
    }
    return fds;
}

class SilentServer : public ::testing::Test {
protected:
    std::map<std::string, std::string> env() const
    {
        return {{"HOME", folder.string()},
                {"XDG_RUNTIME_DIR", folder.string()},
                {"PULSE_SERVER", "unix:" + socketPath.string()},
                {"SDL_AUDIODRIVER", ""},
                {"NOTICA_OUTPUT", ""}};
    }

    TempFolder temp{"notica-silent"};
    const fs::path folder{temp.path()};
    const fs::path socketPath{folder / "silent.sock"};
};

// Given up after a second with one line naming the server; SDL2, whose ALSA would reach the same
// server and wait on it for half a minute, is not tried.
TEST_F(SilentServer, IsGivenUpWithinASecondAndNotTriedThroughSdl)
{
    SilentSocket silent(socketPath);
    ASSERT_TRUE(silent.ok()) << std::strerror(errno);
    const ChildResult r = runChild(noticaPath, {"314151"}, env(), 10);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_LT(r.seconds, 2.0);
    EXPECT_EQ(r.err, "notica: cannot open the sound device: sound server: unix:" + socketPath.string()
                         + " did not answer within a second; SDL2 was not tried, as it would wait on the same server\n");
}

TEST_F(SilentServer, AStopSignalEndsTheWaitAtOnce)
{
    SilentSocket silent(socketPath);
    ASSERT_TRUE(silent.ok()) << std::strerror(errno);
    for (const int signo : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signo));
        ChildProcess player(noticaPath, {"314151"}, env());
        sleepSeconds(0.4);
        const double sentAt = monotonicSeconds();
        player.sendSignal(signo);
        const ChildResult r = player.wait(5);
        EXPECT_EQ(r.status, 128 + signo) << r.err;
        EXPECT_LT(monotonicSeconds() - sentAt, 0.1);
        EXPECT_EQ(r.err, "");
    }
}

// A server with as many clients as it takes closes the next connection at once.
TEST(FullServer, SaysItHasTooManyClients)
{
    std::string error;
    const auto server = SoundServer::start(SoundServerKind::PulseAudio, error);
    ASSERT_TRUE(server) << error;
    const std::string socketPath = server->clientEnv().at("PULSE_SERVER").substr(5);
    std::vector<int> held = connectMany(socketPath, 64);
    ASSERT_EQ(held.size(), 64u);
    const ChildResult r = runChild(noticaPath, {"31"}, server->clientEnv(), 10);
    for (const int fd : held)
        close(fd);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "notica: cannot open the sound device: the sound server refused: too many clients\n");
}

class WithoutSessionManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        server = SoundServer::start(SoundServerKind::PipeWire, error);
        ASSERT_TRUE(server) << error;
    }
    // Ends WirePlumber and waits until it is gone.
    void endSessionManager()
    {
        for (const pid_t pid : server->daemons("wireplumber"))
            kill(pid, SIGTERM);
        const double deadline = monotonicSeconds() + 3;
        while (!server->daemons("wireplumber").empty() && monotonicSeconds() < deadline)
            sleepSeconds(0.02);
        ASSERT_TRUE(server->daemons("wireplumber").empty());
    }

    std::unique_ptr<SoundServer> server;
};

// Nothing links a new stream: the player says so after 2 s, or ends at once by a stop signal.
TEST_F(WithoutSessionManager, TheStreamThatNeverStartsIsOneLineOrEndsByASignal)
{
    endSessionManager();
    const ChildResult r = runChild(noticaPath, {"314151"}, server->clientEnv(), 10);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_LT(r.seconds, 3.0);
    EXPECT_EQ(r.err, "notica: the sound server did not start the stream\n");

    ChildProcess player(noticaPath, {"314151"}, server->clientEnv());
    sleepSeconds(1);
    const double sentAt = monotonicSeconds();
    player.sendSignal(SIGINT);
    const ChildResult stopped = player.wait(5);
    EXPECT_EQ(stopped.status, 128 + SIGINT) << stopped.err;
    EXPECT_LT(monotonicSeconds() - sentAt, 0.1);
    EXPECT_EQ(stopped.err, "");
}

// The session manager goes away while the melody plays: the server no longer keeps time with it,
// which is an error within a few seconds, not a wait of half a minute.
TEST_F(WithoutSessionManager, LosingItWhilePlayingIsOneLine)
{
    MonitorRecorder recorder(*server, 10);
    ASSERT_TRUE(recorder.waitForFrames(0.2, 5));
    const std::int64_t from = recorder.frameCount();
    ChildProcess player(noticaPath, {tenTones + tenTones + tenTones}, server->clientEnv());
    ASSERT_GE(recorder.waitForSound(from, loud, 5), 0) << "no sound came";
    endSessionManager();
    const double endedAt = monotonicSeconds();
    const ChildResult r = player.wait(20);
    // The melody lasts 8.5 s; the player may play on as long as the server keeps its time.
    EXPECT_LT(monotonicSeconds() - endedAt, 12.0);
    if (r.status == 1)
        EXPECT_EQ(r.err, "notica: the sound server stopped playing\n");
    else
        EXPECT_EQ(r.status, 0) << r.err;
}

class StalledServer : public ::testing::TestWithParam<SoundServerKind> {
protected:
    void SetUp() override
    {
        std::string error;
        server = SoundServer::start(GetParam(), error);
        ASSERT_TRUE(server) << error;
        recorder = std::make_unique<MonitorRecorder>(*server, 10);
        ASSERT_TRUE(recorder->waitForFrames(0.2, 5));
        serverPid = server->pulseServerPid();
        ASSERT_GT(serverPid, 0);
    }
    void TearDown() override
    {
        if (serverPid > 0)
            kill(serverPid, SIGCONT);
        recorder.reset();
    }

    std::unique_ptr<SoundServer> server;
    std::unique_ptr<MonitorRecorder> recorder;
    pid_t serverPid = -1;
};

// A server stopped (SIGSTOP) in the middle of a melody: after 2 s of it the player ends with one line.
TEST_P(StalledServer, TwoSecondsOfItAreAnError)
{
    const std::int64_t from = recorder->frameCount();
    ChildProcess player(noticaPath, {tenTones + tenTones}, server->clientEnv());
    ASSERT_GE(recorder->waitForSound(from, loud, 5), 0) << "no sound came";
    sleepSeconds(0.5);
    kill(serverPid, SIGSTOP);
    const double stoppedAt = monotonicSeconds();
    const ChildResult r = player.wait(10);
    const double took = monotonicSeconds() - stoppedAt;
    kill(serverPid, SIGCONT);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "notica: the sound server stopped playing\n");
    EXPECT_GT(took, 1.5);
    EXPECT_LT(took, 3.5);
}

// Esc during the stall ends the player at once, as at the end of a melody.
TEST_P(StalledServer, EscEndsThePlayerAtOnce)
{
    Pty pty;
    ASSERT_TRUE(pty.ok());
    const std::int64_t from = recorder->frameCount();
    const pid_t player = spawnInSession(pty, {noticaPath, tenTones + tenTones}, server->clientEnvList());
    ASSERT_GT(player, 0);
    ASSERT_GE(recorder->waitForSound(from, loud, 5), 0) << "no sound came";
    sleepSeconds(0.5);
    kill(serverPid, SIGSTOP);
    sleepSeconds(0.6);
    const double typedAt = monotonicSeconds();
    pty.type("\x1b");
    const int status = waitFor(player, std::chrono::milliseconds(5000));
    const double took = monotonicSeconds() - typedAt;
    kill(serverPid, SIGCONT);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describeStatus(status);
    EXPECT_LT(took, 0.5);
}

std::string kindName(const ::testing::TestParamInfo<SoundServerKind>& info)
{
    return soundServerName(info.param);
}

INSTANTIATE_TEST_SUITE_P(Servers, StalledServer,
                         ::testing::Values(SoundServerKind::PulseAudio, SoundServerKind::PipeWire), kindName);

}  // namespace

// The place an end line shows, "M:SS.D / ", in seconds: the last one in a terminal's output; -1
// when there is none.
double lastShownSeconds(const std::string& output)
{
    double shown = -1;
    for (std::size_t at = output.find(" / "); at != std::string::npos; at = output.find(" / ", at + 1)) {
        const std::size_t start = output.rfind(' ', at - 1);
        const std::string field = output.substr(start + 1, at - start - 1);
        unsigned minutes = 0;
        double seconds = 0;
        if (std::sscanf(field.c_str(), "%u:%lf", &minutes, &seconds) == 2)
            shown = minutes * 60 + seconds;
    }
    return shown;
}

// Esc during a stall: the end line shows what was heard before the server stopped, not the time
// that passed meanwhile.
TEST_P(StalledServer, EscShowsWhatWasHeard)
{
    Pty pty;
    ASSERT_TRUE(pty.ok());
    const std::int64_t from = recorder->frameCount();
    const pid_t player = spawnInSession(pty, {noticaPath, tenTones + tenTones}, server->clientEnvList());
    ASSERT_GT(player, 0);
    const std::int64_t onset = recorder->waitForSound(from, loud, 5);
    ASSERT_GE(onset, 0) << "no sound came";
    sleepSeconds(1.0);
    kill(serverPid, SIGSTOP);
    sleepSeconds(1.0);
    pty.type("\x1b");
    const int status = waitFor(player, std::chrono::milliseconds(5000));
    kill(serverPid, SIGCONT);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describeStatus(status);
    const std::string output = pty.readOutputUntil("\x1b[?25h", std::chrono::milliseconds(500));
    const std::vector<float> frames = recorder->frames();
    const HeardSound heard = findHeardSound(frames, onset, static_cast<std::int64_t>(frames.size()), loud);
    const double heardSeconds = static_cast<double>(heard.lastFrame - onset) / SoundServer::sampleRate;
    EXPECT_GT(heardSeconds, 0.8);
    EXPECT_NEAR(lastShownSeconds(output), heardSeconds, 0.2) << output;
}

// A melody of 8.5 s, in which the sink is suspended for 1.5 s and resumed (as by hand, or by the
// machine's sleep): it goes on to its end, as paplay does.
TEST_P(StalledServer, ASinkSuspendedAndResumedLetsTheMelodyGoOn)
{
    const std::int64_t from = recorder->frameCount();
    ChildProcess player(noticaPath, {tenTones + tenTones + tenTones}, server->clientEnv());
    ASSERT_GE(recorder->waitForSound(from, loud, 5), 0) << "no sound came";
    sleepSeconds(1.0);
    server->pactl({"suspend-sink", server->sinkName(), "1"});
    if (GetParam() == SoundServerKind::PulseAudio) {  // pipewire-pulse lists no state
        ASSERT_NE(server->pactl({"list", "short", "sinks"}).find("SUSPENDED"), std::string::npos);
    }
    sleepSeconds(1.5);
    server->pactl({"suspend-sink", server->sinkName(), "0"});
    const ChildResult r = player.wait(20);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

// The graph of a PipeWire stops (its daemon stopped, pipewire-pulse still answering), or its session
// manager goes away: one line within 2.5 s of the last frame heard, as on PulseAudio.
TEST(StalledPipeWire, AStoppedGraphOrALostSessionManagerIsOneLineSoonAfterTheLastSound)
{
    for (const std::string daemon : {"pipewire", "wireplumber"}) {
        SCOPED_TRACE(daemon);
        std::string error;
        const auto server = SoundServer::start(SoundServerKind::PipeWire, error);
        ASSERT_TRUE(server) << error;
        MonitorRecorder recorder(*server, 10);
        ASSERT_TRUE(recorder.waitForFrames(0.2, 5));
        const std::vector<pid_t> pids = server->daemons(daemon);
        ASSERT_EQ(pids.size(), 1u);
        const std::int64_t from = recorder.frameCount();
        ChildProcess player(noticaPath, {tenTones + tenTones + tenTones}, server->clientEnv());
        const std::int64_t onset = recorder.waitForSound(from, loud, 5);
        ASSERT_GE(onset, 0) << "no sound came";
        sleepSeconds(1.0);
        kill(pids.front(), daemon == "pipewire" ? SIGSTOP : SIGKILL);
        const double stoppedAt = monotonicSeconds();
        const ChildResult r = player.wait(10);
        const double endedAt = monotonicSeconds();
        if (daemon == "pipewire") {
            sleepSeconds(std::max(0.0, stoppedAt + 3 - monotonicSeconds()));
            kill(pids.front(), SIGCONT);
        }
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, "notica: the sound server stopped playing\n");
        const std::vector<float> frames = recorder.frames();
        const HeardSound heard = findHeardSound(frames, onset, static_cast<std::int64_t>(frames.size()), loud);
        ASSERT_GE(heard.lastFrame, onset);
        EXPECT_LT(endedAt - recorder.frameSeconds(heard.lastFrame), 2.5);
    }
}

// PipeWire's period raised twice while a melody plays (to 1024 frames, then 2048): the next boundary
// and every later one come without a hole, as the lead grows with the period.
TEST(PipeWirePeriod, RaisedWhilePlayingLeavesNoHole)
{
    if (findProgram("pw-metadata").empty())
        GTEST_SKIP() << "pw-metadata (pipewire-bin) is not installed";
    std::string error;
    const auto server = SoundServer::start(SoundServerKind::PipeWire, error);
    ASSERT_TRUE(server) << error;
    MonitorRecorder recorder(*server, 10);
    ASSERT_TRUE(recorder.waitForFrames(0.2, 5));
    const std::string melody = tenTones + tenTones + tenTones;  // 30 tones, 8.5 s
    const std::int64_t from = recorder.frameCount();
    ChildProcess player(noticaPath, {melody}, server->clientEnv());
    const std::int64_t onset = recorder.waitForSound(from, loud, 5);
    ASSERT_GE(onset, 0) << "no sound came";
    // Mid-tone, away from a boundary's decision.
    sleepSeconds(1.4);
    const ChildResult first = runChild(findProgram("pw-metadata"), {"-n", "settings", "0", "clock.force-quantum", "1024"}, server->clientEnv(), 5);
    ASSERT_EQ(first.status, 0) << first.err;
    sleepSeconds(1.5);
    const ChildResult second = runChild(findProgram("pw-metadata"), {"-n", "settings", "0", "clock.force-quantum", "2048"}, server->clientEnv(), 5);
    ASSERT_EQ(second.status, 0) << second.err;
    const ChildResult r = player.wait(15);
    EXPECT_EQ(r.status, 0) << r.err;
    sleepSeconds(0.2);
    const std::vector<float> frames = recorder.frames();
    const HeardSound heard = findHeardSound(frames, onset, static_cast<std::int64_t>(frames.size()), loud);
    // A square wave is never quiet but for a frame as it turns: no quiet run of a millisecond.
    EXPECT_LT(longestQuietRun(frames, heard, loud), SoundServer::sampleRate / 1000);
}

// 60 players sounding together on one PulseAudio, started 50 ms apart (its listen queue takes a few
// at a time): a busy server is no stopped one, and each plays to its end. With its 64 clients taken,
// the next player is refused in one line, and SDL2 (which would reach the same server) is not tried.
TEST(CrowdedServer, SixtyPlayersPlayToTheirEndAndTheSixtyFifthIsRefused)
{
    std::string error;
    const auto server = SoundServer::start(SoundServerKind::PulseAudio, error);
    ASSERT_TRUE(server) << error;
    constexpr int playerCount = 60;
    std::vector<std::unique_ptr<ChildProcess>> players;
    for (int i = 0; i < playerCount; ++i) {
        players.push_back(std::make_unique<ChildProcess>(noticaPath, std::vector<std::string>{tenTones + tenTones},
                                                         server->clientEnv()));
        sleepSeconds(0.05);
    }
    const std::string socketPath = server->clientEnv().at("PULSE_SERVER").substr(5);
    std::vector<int> held = connectMany(socketPath, 64 - playerCount);
    sleepSeconds(0.2);
    const ChildResult refused = runChild(noticaPath, {"31"}, server->clientEnv(), 10);
    for (const int fd : held)
        close(fd);
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_EQ(refused.err, "notica: cannot open the sound device: the sound server refused: too many clients\n");
    int ended = 0;
    for (auto& player : players) {
        const ChildResult r = player->wait(20);
        EXPECT_EQ(r.status, 0) << "player " << ended << ": " << r.err;
        ended += r.status == 0;
    }
    EXPECT_EQ(ended, playerCount);
}

// Under a memory limit or with few file descriptors, the one line names the cause, with none of
// libpulse's own lines beside it.
TEST(LimitedPlayer, SaysItLacksMemoryOrFileDescriptorsInOneLine)
{
    std::string error;
    const auto server = SoundServer::start(SoundServerKind::PulseAudio, error);
    ASSERT_TRUE(server) << error;
    struct Limit {
        int resource;
        rlim_t value;
        const char* cause;
    };
    const Limit limits[] = {{RLIMIT_AS, 90u << 20, "out of memory"},
                            {RLIMIT_AS, 150u << 20, "out of memory"},
                            {RLIMIT_AS, 250u << 20, "out of memory"},
                            {RLIMIT_NOFILE, 8, "Too many open files"}};
    for (const Limit& limit : limits) {
        SCOPED_TRACE(std::string(limit.resource == RLIMIT_AS ? "address space " : "descriptors ")
                     + std::to_string(limit.value));
        // A sanitizer's shadow memory alone takes terabytes of address space, and its runtime opens
        // files of its own (/proc/self/maps) to check a pointer, which 8 descriptors do not leave.
        if (sanitized)
            continue;
        const ChildResult r = runChild(noticaPath, {"3141"}, server->clientEnv(), 10, [&] {
            const rlimit value{limit.value, limit.value};
            setrlimit(limit.resource, &value);
        });
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, std::string("notica: cannot open the sound device: sound server: ") + limit.cause + "\n");
    }
}
