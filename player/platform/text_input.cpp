#include "text_input.h"

#include "stop_signals.h"
#include "text_reader.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace notica {

namespace {

// Reads what `fd` holds once it holds something: the bytes read, 0 at its end, -1 on a failure
// (the system's reason in `error`) or after a stop signal (`error` empty). Ctrl-Z stops the player
// while it waits, as it stops `cat`.
ssize_t readWhenReady(int fd, char* buffer, std::size_t size, std::string& error)
{
    for (;;) {
        // The handlers restart reads, so the wait polls the signals' wake-up too.
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopWakeFd(), POLLIN, 0}};
        if (pendingStopSignal() != 0)
            return -1;
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            error = std::string("cannot wait: ") + std::strerror(errno);
            return -1;
        }
        drainStopWakeFd();
        if (pendingStopSignal() != 0)
            return -1;
        if (takeSuspendRequest())
            suspendSelf();
        if (fds[0].revents == 0)
            continue;
        const ssize_t got = read(fd, buffer, size);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got < 0)
            error = std::strerror(errno);
        return got;
    }
}

// "1 MiB", "16 MiB".
std::string mebibytes(std::size_t bytes)
{
    return std::to_string(bytes >> 20) + " MiB";
}

// All that `fd` holds, at most limitBytes (more: the failure `tooLong`); `name` says what it is in
// another failure.
Result<std::string> readAll(int fd, const std::string& name, std::size_t limitBytes, const std::string& tooLong)
{
    std::string text;
    char buffer[65536];
    for (;;) {
        std::string error;
        const ssize_t got = readWhenReady(fd, buffer, sizeof buffer, error);
        if (got < 0)
            return Failure{error.empty() ? std::string() : "cannot read " + name + ": " + error};
        if (got == 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > limitBytes)
            return Failure{tooLong};
    }
}

}  // namespace

Result<std::string> readStandardInput(std::size_t limitBytes)
{
    return readAll(0, "standard input", limitBytes, "standard input holds more than " + mebibytes(limitBytes));
}

Result<std::string> readWholeFile(const std::string& path, std::size_t limitBytes)
{
    // Without blocking: a FIFO would wait for a writer at the open, and a device such as /dev/zero
    // never ends.
    int fd;
    do
        fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return Failure{"cannot read " + path + ": " + std::strerror(errno)};
    const std::string tooLong = "cannot read " + path + ": the file holds more than " + mebibytes(limitBytes);
    const auto readRegular = [&]() -> Result<std::string> {
        struct stat info {};
        if (fstat(fd, &info) != 0)
            return Failure{"cannot read " + path + ": " + std::strerror(errno)};
        if (!S_ISREG(info.st_mode))
            return Failure{"cannot read " + path + ": " + (S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "not a regular file")};
        if (static_cast<std::uint64_t>(info.st_size) > limitBytes)
            return Failure{tooLong};
        return readAll(fd, path, limitBytes, tooLong);
    };
    Result<std::string> text = readRegular();
    close(fd);
    return text;
}

Result<std::string> readInputPiece(bool oneCharacter)
{
    std::string piece;
    for (;;) {
        char c;
        std::string error;
        const ssize_t got = readWhenReady(0, &c, 1, error);
        if (got < 0)
            return Failure{error.empty() ? std::string() : "cannot read standard input: " + error};
        if (got == 0)
            return piece;
        piece += c;
        if (oneCharacter || c == '\n' || piece.size() >= maxNotationBytes)
            return piece;
    }
}

ControllingTerminal::ControllingTerminal()
{
    do
        fd_ = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    while (fd_ < 0 && errno == EINTR);
}

ControllingTerminal::~ControllingTerminal()
{
    if (fd_ >= 0)
        close(fd_);
}

}  // namespace notica
