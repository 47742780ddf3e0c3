// notica_kernel_probe: the small helper that the kernel test runs inside its guest, linked statically
// so that the guest needs no libraries for it.
//   notica_kernel_probe speaker                    prints the event node of the PC speaker (from sysfs)
//   notica_kernel_probe tone HZ MS                 sounds HZ on that node for MS ms, then switches it off
//   notica_kernel_probe pty MS KEYS -- PROGRAM...  runs PROGRAM on a pseudo-terminal of its own, types
//                                                  KEYS (\e for Esc) MS ms after PROGRAM's first
//                                                  output, and exits with PROGRAM's status (128+n
//                                                  after signal n)
//   notica_kernel_probe as-user UID -- PROGRAM...  runs PROGRAM with user and group id UID
//   notica_kernel_probe mixer CARD CONTROL 0|1     sets the mixer switch CONTROL (its full name, such as
//                                                  "Beep Playback Switch") of sound card CARD
// Errors: one line on stderr and status 2.

#include <fcntl.h>
#include <grp.h>
#include <linux/input.h>
#include <poll.h>
#include <signal.h>
#include <sound/asound.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

namespace {

int fail(const std::string& what)
{
    std::fprintf(stderr, "notica_kernel_probe: %s: %s\n", what.c_str(), std::strerror(errno));
    return 2;
}

int usage()
{
    std::fputs("usage: notica_kernel_probe speaker | tone HZ MS | pty MS KEYS -- PROGRAM... | "
               "as-user UID -- PROGRAM... | mixer CARD CONTROL 0|1\n",
               stderr);
    return 2;
}

double nowSeconds()
{
    timespec ts = {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void sleepMilliseconds(long ms)
{
    timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// The event node whose device reports SND_TONE in sysfs; "" when there is none.
std::string speakerNode()
{
    DIR* dir = opendir("/sys/class/input");
    if (!dir)
        return {};
    std::string found;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, 5, "event") != 0)
            continue;
        FILE* caps = std::fopen(("/sys/class/input/" + name + "/device/capabilities/snd").c_str(), "r");
        unsigned long bits = 0;
        if (caps && std::fscanf(caps, "%lx", &bits) == 1 && ((bits >> SND_TONE) & 1UL))
            found = "/dev/input/" + name;
        if (caps)
            std::fclose(caps);
        if (!found.empty())
            break;
    }
    closedir(dir);
    return found;
}

bool writeTone(int fd, int hz)
{
    input_event event = {};
    event.type = EV_SND;
    event.code = SND_TONE;
    event.value = hz;
    return write(fd, &event, sizeof event) == static_cast<ssize_t>(sizeof event);
}

int tone(int hz, long ms)
{
    const std::string node = speakerNode();
    if (node.empty()) {
        errno = ENODEV;
        return fail("no event device takes tones");
    }
    const int fd = open(node.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return fail("cannot open " + node);
    if (!writeTone(fd, hz))
        return fail("cannot write to " + node);
    sleepMilliseconds(ms);
    const bool off = writeTone(fd, 0);
    close(fd);
    return off ? 0 : fail("cannot write to " + node);
}

std::string unescape(const std::string& keys)
{
    std::string bytes;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        if (keys[k] == '\\' && k + 1 < keys.size() && keys[k + 1] == 'e') {
            bytes += '\x1b';
            ++k;
        } else {
            bytes += keys[k];
        }
    }
    return bytes;
}

int statusOf(int waitStatus)
{
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

int runOnPty(long ms, const std::string& keys, char** program)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return fail("cannot open a pseudo-terminal");
    const char* slaveName = ptsname(master);
    if (!slaveName)
        return fail("cannot name the pseudo-terminal");
    const std::string slavePath = slaveName;
    const pid_t child = fork();
    if (child < 0)
        return fail("cannot fork");
    if (child == 0) {
        setsid();
        const int slave = open(slavePath.c_str(), O_RDWR);  // the controlling terminal of the new session
        if (slave < 0)
            _exit(127);
        winsize size = {};
        size.ws_row = 24;
        size.ws_col = 80;
        ioctl(slave, TIOCSWINSZ, &size);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        if (slave > 2)
            close(slave);
        execv(program[0], program);
        _exit(127);
    }
    const std::string bytes = unescape(keys);
    double typeAt = -1;  // set by the first output
    bool typed = false;
    for (;;) {
        int waitStatus = 0;
        const pid_t done = waitpid(child, &waitStatus, WNOHANG);
        if (done == child) {
            close(master);
            return statusOf(waitStatus);
        }
        if (!typed && typeAt >= 0 && nowSeconds() >= typeAt) {
            if (write(master, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
                return fail("cannot type into the pseudo-terminal");
            typed = true;
        }
        pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 2) > 0) {
            char drained[256];
            const ssize_t n = read(master, drained, sizeof drained);
            if (n > 0 && typeAt < 0)
                typeAt = nowSeconds() + static_cast<double>(ms) / 1000;
            if (n < 0 && errno != EINTR && errno != EAGAIN)
                sleepMilliseconds(2);  // EIO once the child closed its side: keep waiting for it
        }
    }
}

int runAsUser(const char* uidText, char** program)
{
    const auto id = static_cast<uid_t>(std::strtoul(uidText, nullptr, 10));
    if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0)
        return fail(std::string("cannot become user ") + uidText);
    execv(program[0], program);
    return fail(std::string("cannot run ") + program[0]);
}

int setMixerSwitch(const std::string& card, const std::string& control, long on)
{
    const std::string path = "/dev/snd/controlC" + card;
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return fail("cannot open " + path);
    snd_ctl_elem_value value = {};
    value.id.iface = SNDRV_CTL_ELEM_IFACE_MIXER;
    std::snprintf(reinterpret_cast<char*>(value.id.name), sizeof value.id.name, "%s", control.c_str());
    value.value.integer.value[0] = on;
    const bool written = ioctl(fd, SNDRV_CTL_IOCTL_ELEM_WRITE, &value) >= 0;
    close(fd);
    return written ? 0 : fail("cannot set " + control + " on " + path);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "speaker" && argc == 2) {
        const std::string node = speakerNode();
        if (node.empty()) {
            errno = ENODEV;
            return fail("no event device takes tones");
        }
        std::printf("%s\n", node.c_str());
        return 0;
    }
    if (command == "tone" && argc == 4)
        return tone(std::atoi(argv[2]), std::atol(argv[3]));
    if (command == "pty" && argc > 5 && std::strcmp(argv[4], "--") == 0)
        return runOnPty(std::atol(argv[2]), argv[3], argv + 5);
    if (command == "mixer" && argc == 5)
        return setMixerSwitch(argv[2], argv[3], std::atol(argv[4]));
    if (command == "as-user" && argc > 4 && std::strcmp(argv[3], "--") == 0)
        return runAsUser(argv[2], argv + 4);
    return usage();
}
