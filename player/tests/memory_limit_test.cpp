// notica started under a memory limit (RLIMIT_AS, as `ulimit -v` sets it) beside a private
// PulseAudio: libpulse fails inside the player, and SDL2's ALSA would reach the same server through
// ALSA's PulseAudio plugin, which then waits for good. Whatever the limit, the player ends by itself
// within the bound of an open, with its line, and a stop signal at any moment of the start ends it
// at once, by that signal.

#include "child_process.h"
#include "sound_server.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <memory>
#include <string>
#include <vector>

using namespace notica::test;

namespace {

const std::string noticaPath = NOTICA_PATH;
// The longest an open of a device may wait, and the margin for the player's own start and end.
constexpr double openLimitSeconds = 3;
constexpr double startMarginSeconds = 0.5;
constexpr double signalToEndSeconds = 0.1;

std::function<void()> limitAddressSpace(rlim_t kibibytes)
{
    return [kibibytes] {
        const rlimit limit{kibibytes * 1024, kibibytes * 1024};
        setrlimit(RLIMIT_AS, &limit);
    };
}

bool stillRuns(pid_t pid)
{
    siginfo_t ended{};
    return waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == 0;
}

class UnderMemoryLimit : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifdef NOTICA_SANITIZED
        GTEST_SKIP() << "a sanitizer build: its runtime reserves more address space than any limit here leaves";
#endif
        std::string error;
        server = SoundServer::start(SoundServerKind::PulseAudio, error);
        if (!server)
            GTEST_SKIP() << error;
    }

    // The server's environment, with SDL2's driver set where `sdlDriver` names one.
    std::map<std::string, std::string> playerEnv(const std::string& sdlDriver) const
    {
        auto env = server->clientEnv();
        env["SDL_AUDIODRIVER"] = sdlDriver;
        return env;
    }

    std::unique_ptr<SoundServer> server;
};

struct LimitCase {
    rlim_t kibibytes;
    const char* sdlDriver;  // "" for the sound server first, as the player starts by default
};

// However libpulse fails (no answer within a second, a protocol error), the player ends with a line,
// within an open's bound; SDL2 is not sent after a server that listens and failed.
TEST_F(UnderMemoryLimit, ThePlayerEndsByItselfWithItsLine)
{
    const LimitCase cases[] = {{90000, ""}, {100000, ""}, {120000, ""}, {200000, ""}, {100000, "alsa"}, {200000, "alsa"}};
    for (const LimitCase& c : cases) {
        SCOPED_TRACE("ulimit -v " + std::to_string(c.kibibytes) + ", SDL_AUDIODRIVER=" + c.sdlDriver);
        ChildProcess player(noticaPath, {"3141"}, playerEnv(c.sdlDriver), limitAddressSpace(c.kibibytes));
        const ChildResult r = player.wait(openLimitSeconds + 5);
        ASSERT_NE(r.status, -1) << "still running after " << openLimitSeconds + 5 << " s; stderr: " << r.err;
        EXPECT_LT(r.seconds, openLimitSeconds + startMarginSeconds) << r.err;
        if (r.status == 0)
            continue;  // it played: the limit left enough
        EXPECT_EQ(r.status, 1) << r.err;
        const std::string lastLine = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
        EXPECT_EQ(lastLine.rfind("notica: cannot open the sound device: ", 0), 0u) << r.err;
        if (*c.sdlDriver == '\0') {
            EXPECT_EQ(lastLine.find("SDL2: ALSA"), std::string::npos) << "SDL2 reached the failed server again: " << lastLine;
        }
    }
}

struct SignalCase {
    rlim_t kibibytes;
    const char* sdlDriver;
    int signo;
    double afterSeconds;
    bool inTheOpen;  // the player still waits in an open then (it must still run when signalled)
};

// A stop signal at any moment of the start: while libraries load, while libpulse waits for the
// server, and while SDL2's ALSA waits in the plugin for a server that failed.
TEST_F(UnderMemoryLimit, AStopSignalDuringTheStartEndsThePlayerAtOnce)
{
    std::vector<SignalCase> cases = {
        {90000, "", SIGTERM, 0.5, false},      {100000, "alsa", SIGINT, 0.05, false}, {100000, "alsa", SIGINT, 0.5, true},
        {100000, "alsa", SIGTERM, 1.5, true}, {100000, "alsa", SIGHUP, 2.5, true},
    };
    // Every millisecond of the first 30, where libpulse fails and the player writes its line and ends:
    // a signal in the middle of the end still ends it by that signal.
    for (int ms = 1; ms <= 30; ++ms)
        cases.push_back({ms % 2 ? rlim_t{90000} : rlim_t{100000}, "", ms % 3 ? SIGINT : SIGTERM, ms / 1000.0, false});
    for (const SignalCase& c : cases) {
        SCOPED_TRACE("ulimit -v " + std::to_string(c.kibibytes) + ", SDL_AUDIODRIVER=" + c.sdlDriver + ", signal "
                     + std::to_string(c.signo) + " after " + std::to_string(c.afterSeconds) + " s");
        ChildProcess player(noticaPath, {"3141"}, playerEnv(c.sdlDriver), limitAddressSpace(c.kibibytes));
        sleepSeconds(c.afterSeconds);
        const bool running = stillRuns(player.pid());
        if (c.inTheOpen) {
            EXPECT_TRUE(running) << "ended before the signal";
        }
        const double signalled = monotonicSeconds();
        player.sendSignal(c.signo);
        const ChildResult r = player.wait(openLimitSeconds + 5);
        const double ended = monotonicSeconds();
        ASSERT_NE(r.status, -1) << "still running " << openLimitSeconds + 5 << " s after the signal; stderr: " << r.err;
        // Out of an open, the player may be ending by itself as the signal comes: the kernel drops a
        // signal to a process already on its way out, so it then ends with its line.
        const bool endedByItself = r.status == 1 && r.err.find("notica: cannot open the sound device: ") != std::string::npos;
        if (!running) {
            EXPECT_TRUE(endedByItself) << r.status << ": " << r.err;
            continue;
        }
        if (c.inTheOpen || !endedByItself) {
            EXPECT_EQ(r.status, 128 + c.signo) << r.err;
        }
        EXPECT_LT(ended - signalled, signalToEndSeconds);
    }
}

}  // namespace
