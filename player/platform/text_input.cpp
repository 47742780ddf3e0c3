#include "text_input.h"

#include "notation_melody.h"
#include "stop_signals.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace notica {

Result<std::string> readStandardInput(std::size_t limitBytes)
{
    std::string text;
    char buffer[65536];
    for (;;) {
        // The handlers restart reads, so the wait polls the signals' wake-up too.
        pollfd fds[2] = {{0, POLLIN, 0}, {stopWakeFd(), POLLIN, 0}};
        if (pendingStopSignal() != 0)
            return Failure{};
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            return Failure{std::string("cannot wait for standard input: ") + std::strerror(errno)};
        drainStopWakeFd();
        if (pendingStopSignal() != 0)
            return Failure{};
        if (takeSuspendRequest())
            suspendSelf();
        if (fds[0].revents == 0)
            continue;
        const ssize_t got = read(0, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got < 0)
            return Failure{std::string("cannot read standard input: ") + std::strerror(errno)};
        if (got == 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > limitBytes)
            return Failure{"standard input holds more than " + std::to_string(limitBytes >> 20) + " MiB"};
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
