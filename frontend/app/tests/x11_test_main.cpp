// Runs the X11 window tests on a private Xvfb, started here and stopped by its process id. Without
// Xvfb every test is skipped and says why. Listing the tests starts nothing.

#include "x11_server.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Starts a private Xvfb, waits until it reports its display number, and runs the tests against it.
// The outcome is kept in two strings: the constructor of PrivateXServer fills them, and the tests
// read them through xServerProblem() and xServerDisplay(). The problem text starts non-empty and
// is cleared only as the last step of a successful start, so main must build the server before it
// runs the tests.
std::string serverProblem = "the X server was not started";
std::string serverDisplay;

bool onSearchPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    std::string::size_type begin = 0;
    while (true) {
        const std::string::size_type end = folders.find(':', begin);
        // An empty entry means the current directory: "/a::/b" gives "/a", "" and "/b".
        const std::string folder = folders.substr(begin, end - begin);
        if (::access(((folder.empty() ? "." : folder) + "/" + name).c_str(), X_OK) == 0)
            return true;
        if (end == std::string::npos)
            return false;
        begin = end + 1;
    }
}

// A private Xvfb on the first free display, which it names itself (-displayfd).
class PrivateXServer {
public:
    PrivateXServer()
    {
        if (!onSearchPath("Xvfb")) {
            serverProblem = "Xvfb is not installed (Debian: xvfb)";
            return;
        }
        int report[2];
        // Close-on-exec keeps both ends from leaking into other programs; the child lifts it for
        // the write end alone, which Xvfb needs.
        if (::pipe2(report, O_CLOEXEC) != 0) {
            serverProblem = std::string("pipe: ") + std::strerror(errno);
            return;
        }
        pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test that ends the process takes its server along
            ::fcntl(report[1], F_SETFD, 0);
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, STDOUT_FILENO);
            ::dup2(quiet, STDERR_FILENO);
            const std::string fd = std::to_string(report[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1024x768x24",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(report[1]);
        std::string number;
        pollfd wait{report[0], POLLIN, 0};
        // The number may come in pieces, so reading goes on to the newline, with up to 10 seconds
        // for each wait. If Xvfb ends early, the pipe closes and read gives 0.
        while (number.find('\n') == std::string::npos && ::poll(&wait, 1, 10000) > 0) {
            char buffer[16];
            const ssize_t n = ::read(report[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            number.append(buffer, std::size_t(n));
        }
        ::close(report[0]);
        if (pid < 0 || number.find('\n') == std::string::npos) {
            serverProblem = "Xvfb did not start";
            return;
        }
        // "3\n" becomes ":3".
        serverDisplay = ":" + number.substr(0, number.find('\n'));
        serverProblem.clear();
    }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;
    ~PrivateXServer()
    {
        // No child was started; kill with -1 would signal every process it may reach.
        if (pid <= 0)
            return;
        ::kill(pid, SIGTERM);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }

private:
    pid_t pid = -1;
};

}  // namespace

const std::string& xServerProblem()
{
    return serverProblem;
}

const std::string& xServerDisplay()
{
    return serverDisplay;
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    const PrivateXServer server;
    // QApplication aborts without a display, so it is built only when the server runs, after the
    // environment it reads is set.
    std::optional<QApplication> app;
    if (xServerProblem().empty()) {
        ::setenv("DISPLAY", xServerDisplay().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        app.emplace(argc, argv);
    }
    const int status = RUN_ALL_TESTS();
    app.reset();  // before the server goes
    return status;
}
