// How closely the speaker's events keep the timer schedule: notica plays the longest melody (100 tones
// of 15 ticks, 85 s) into a FIFO in real time, and every event's arrival is compared with its exact
// time on the timer timeline, counted from the first event. Beside it, at the same time, a plain loop
// that writes an event and then sleeps for the tone's length, note after note, into a second FIFO: its
// wake-ups are late a little every time, and the lateness adds up. Figures only.
//
// Usage: notica_speaker_bench [--tones N] (default 100)

#include "timeline.h"

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace timer = notica::timer;
using Clock = std::chrono::steady_clock;
constexpr int lengthTicks = 15;

double nowSeconds()
{
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// Reads events from the FIFO until its writer closes; the arrival time of each.
std::vector<double> readArrivals(int fd)
{
    std::vector<double> arrivals;
    std::string buffer;
    bool hadData = false;
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0)
            continue;
        char chunk[256];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        const double t = nowSeconds();
        if (n > 0) {
            hadData = true;
            buffer.append(chunk, static_cast<std::size_t>(n));
            while (buffer.size() >= sizeof(input_event)) {
                buffer.erase(0, sizeof(input_event));
                arrivals.push_back(t);
            }
        } else if (n == 0 && (hadData || (p.revents & POLLHUP))) {
            return arrivals;
        }
    }
}

struct Figures {
    double medianMs = 0;
    double worstMs = 0;
    double lastMs = 0;  // the end's deviation: the drift over the whole melody
    std::size_t events = 0;
};

// Deviations of the arrivals from tone starts at whole periods, 495 a tone, counted from the first.
Figures deviations(const std::vector<double>& arrivals)
{
    Figures f;
    f.events = arrivals.size();
    if (arrivals.size() < 2)
        return f;
    std::vector<double> ms;
    for (std::size_t k = 1; k < arrivals.size(); ++k) {
        const double exact = static_cast<double>(timer::positionAfter(static_cast<std::int64_t>(k) * timer::periodsOfTicks(lengthTicks),
                                                                      timer::nanosecondsPerSecond)) / 1e9;
        ms.push_back((arrivals[k] - arrivals[0] - exact) * 1000);
    }
    f.lastMs = ms.back();
    std::vector<double> magnitudes;
    for (double d : ms)
        magnitudes.push_back(std::fabs(d));
    std::sort(magnitudes.begin(), magnitudes.end());
    f.medianMs = magnitudes[magnitudes.size() / 2];
    f.worstMs = magnitudes.back();
    return f;
}

void writeEvent(int fd, int valueHz)
{
    input_event e = {};
    e.type = EV_SND;
    e.code = SND_TONE;
    e.value = valueHz;
    [[maybe_unused]] const ssize_t n = write(fd, &e, sizeof e);
}

// The loop that drifts: an event, then a relative sleep for the tone's length.
void sleepPerNote(int fd, int tones)
{
    const auto toneLength = std::chrono::nanoseconds(timer::positionAfter(timer::periodsOfTicks(lengthTicks), timer::nanosecondsPerSecond));
    for (int k = 0; k < tones; ++k) {
        writeEvent(fd, 523);
        std::this_thread::sleep_for(toneLength);
    }
    writeEvent(fd, 0);
}

// The readers run on CPU 0 and the writers elsewhere: a reader woken on the writer's CPU would wait
// for the writer to get off it (at the end, for the whole exit of the player).
void pinToFirstCpu(pid_t who, bool first)
{
    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    if (cpus < 2)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (first)
        CPU_SET(0, &set);
    else
        for (long c = 1; c < cpus && c < CPU_SETSIZE; ++c)
            CPU_SET(static_cast<int>(c), &set);
    sched_setaffinity(who, sizeof set, &set);
}

void print(const char* name, const Figures& f)
{
    std::printf("%-28s %4zu events   median %7.3f ms   worst %7.3f ms   at the end %+8.3f ms\n", name, f.events,
                f.medianMs, f.worstMs, f.lastMs);
}

}  // namespace

int main(int argc, char** argv)
{
    int tones = 100;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--tones") == 0 && i + 1 < argc)
            tones = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: %s [--tones N]\n", argv[0]);
            return 2;
        }
    }
    tones = std::clamp(tones, 1, 100);

    char folderTemplate[] = "/tmp/notica-speaker-bench-XXXXXX";
    if (!mkdtemp(folderTemplate)) {
        std::perror("notica_speaker_bench: mkdtemp");
        return 1;
    }
    const std::string folder = folderTemplate;
    const std::string playerFifo = folder + "/player", loopFifo = folder + "/loop";
    if (mkfifo(playerFifo.c_str(), 0600) != 0 || mkfifo(loopFifo.c_str(), 0600) != 0) {
        std::perror("notica_speaker_bench: mkfifo");
        return 1;
    }
    const int playerRead = open(playerFifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int loopRead = open(loopFifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int loopWrite = open(loopFifo.c_str(), O_WRONLY | O_CLOEXEC);

    std::string melody;
    for (int k = 0; k < tones; ++k)
        melody += std::string(1, static_cast<char>('1' + k % 7)) + "7";  // A..G, 15 ticks each
    std::string output = "NOTICA_OUTPUT=" + playerFifo;
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "NOTICA_OUTPUT=", 14) != 0)
            env.push_back(*e);
    }
    env.push_back(output.data());
    env.push_back(nullptr);
    std::string program = NOTICA_PATH;
    char* args[] = {program.data(), melody.data(), nullptr};

    std::printf("the longest melody: %d tones of %d ticks, %.1f s, in real time\n", tones, lengthTicks,
                static_cast<double>(timer::positionAfter(tones * timer::periodsOfTicks(lengthTicks), timer::nanosecondsPerSecond)) / 1e9);
    std::fflush(stdout);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t player = -1;
    if (posix_spawn(&player, program.c_str(), &actions, nullptr, args, env.data()) != 0) {
        std::perror("notica_speaker_bench: cannot start notica");
        return 1;
    }
    pinToFirstCpu(player, false);
    pinToFirstCpu(0, true);
    std::vector<double> loopArrivals;
    std::thread loopReader([&] { loopArrivals = readArrivals(loopRead); });
    std::thread loop([&] {
        pinToFirstCpu(0, false);
        sleepPerNote(loopWrite, tones);
        close(loopWrite);
    });
    const std::vector<double> playerArrivals = readArrivals(playerRead);
    int status = 0;
    waitpid(player, &status, 0);
    loop.join();
    loopReader.join();
    std::filesystem::remove_all(folder);

    print("notica, timer deadlines", deviations(playerArrivals));
    print("a sleep per note", deviations(loopArrivals));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "notica_speaker_bench: notica ended with status %d\n", status);
        return 1;
    }
    return 0;
}
