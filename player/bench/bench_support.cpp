#include "bench_support.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace notica::bench {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

namespace {

// Runs sox with an argument vector, its standard output given to read(fd), which reads it to its end
// and says whether every read succeeded; the seconds from sox's start until it has exited and all is
// read, or a negative value on failure (with one line on stderr).
template <class Read>
double timedSox(const std::string& sox, const std::vector<std::string>& args, Read read)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(sox.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "%s: cannot make a pipe: %s\n", program_invocation_short_name, std::strerror(errno));
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    const auto start = Clock::now();
    pid_t pid;
    const int rc = posix_spawnp(&pid, sox.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        std::fprintf(stderr, "%s: cannot start %s: %s\n", program_invocation_short_name, sox.c_str(), std::strerror(rc));
        return -1;
    }
    const bool readAll = read(fds[0]);
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            status = -1;
            break;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!readAll || status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s: %s failed\n", program_invocation_short_name, sox.c_str());
        return -1;
    }
    return seconds;
}

}  // namespace

double soxSeconds(const std::string& sox, const std::vector<std::string>& args, std::vector<float>& frames)
{
    return timedSox(sox, args, [&frames](int fd) {
        // Straight into the frames' own bytes, as the engine's sink holds its frames; the room is made
        // before the clock starts for the engine too (reserve), and grows only if sox writes more.
        std::size_t bytesRead = 0;
        for (;;) {
            if (bytesRead == frames.size() * sizeof(float))
                frames.resize(frames.size() * 2 + 65536);
            const ssize_t n = read(fd, reinterpret_cast<char*>(frames.data()) + bytesRead,
                                   frames.size() * sizeof(float) - bytesRead);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                frames.resize(bytesRead / sizeof(float));
                return n == 0;
            }
            bytesRead += static_cast<std::size_t>(n);
        }
    });
}

double soxSecondsDiscarding(const std::string& sox, const std::vector<std::string>& args, std::size_t& bytes)
{
    bytes = 0;
    return timedSox(sox, args, [&bytes](int fd) {
        static char buffer[1 << 16];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return n == 0;
            bytes += static_cast<std::size_t>(n);
        }
    });
}

std::vector<double> soxRuns(const std::string& sox, const std::vector<std::string>& args, int runs,
                            std::size_t roomFrames, std::vector<float>& frames)
{
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        frames.resize(roomFrames);
        const double t = soxSeconds(sox, args, frames);
        if (t < 0)
            return {};
        times.push_back(t);
    }
    return times;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace notica::bench
