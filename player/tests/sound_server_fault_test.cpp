// notica against sound servers that misbehave: one that accepts and never answers, one that is full,
// a PipeWire whose session manager is gone, a server stopped in the middle of a melody. Each ends the
// player with one line within a bound, a stop signal ends it at once, and Esc during a stall is heard.

#include "child_process.h"
#include "pty_session.h"
#include "sound_server.h"
#include "temp_folder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;
using namespace notica::test;

namespace {

const std::string noticaPath = NOTICA_PATH;
constexpr float loud = 0.05f;
const std::string tenTones = "31313131313131313131";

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
