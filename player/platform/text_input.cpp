#include "text_input.h"

#include "stop_signals.h"
#include "text_reader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace notica {

namespace {

// Reads what `fd` holds once it holds something: the bytes read, 0 at its end, -1 on an error (the
// system's reason in `error`) or after a stop signal (`error` empty).
ssize_t readWhenReady(int fd, char* buffer, std::size_t size, std::string& error)
{
    for (;;) {
        if (pendingStopSignal() != 0)
            return -1;
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopWakeFd(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            error = std::string("cannot wait: ") + std::strerror(errno);
            return -1;
        }
        if (pendingStopSignal() != 0)
            return -1;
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

// All that `fd` holds, at most maxNotationBytes; `name` says what it is in an error.
bool readAll(int fd, const std::string& name, std::string& text, std::string& error)
{
    char buffer[65536];
    for (;;) {
        const ssize_t got = readWhenReady(fd, buffer, sizeof buffer, error);
        if (got < 0) {
            if (!error.empty())
                error = "cannot read " + name + ": " + error;
            return false;
        }
        if (got == 0)
            return true;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > maxNotationBytes) {
            error = name + " holds more than 1 MiB";
            return false;
        }
    }
}

}  // namespace

bool readStandardInput(std::string& text, std::string& error)
{
    return readAll(0, "standard input", text, error);
}

bool readTextFile(const std::string& path, std::string& text, std::string& error)
{
    int fd;
    do
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool read = readAll(fd, path, text, error);
    close(fd);
    return read;
}

bool readInputPiece(bool oneCharacter, std::string& piece, std::string& error)
{
    piece.clear();
    for (;;) {
        char c;
        const ssize_t got = readWhenReady(0, &c, 1, error);
        if (got < 0 && !error.empty())
            error = "cannot read standard input: " + error;
        if (got <= 0)
            return !piece.empty() && error.empty() && pendingStopSignal() == 0;
        piece += c;
        if (oneCharacter || c == '\n' || piece.size() >= maxNotationBytes)
            return true;
    }
}

}  // namespace notica
