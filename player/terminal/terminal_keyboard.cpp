#include "terminal_keyboard.h"

#include "signal_mask.h"


#include <algorithm>
#include <cerrno>
#include <iterator>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

namespace notica {

struct TerminalKeyboard::Saved {
    termios settings;  // as the terminal had them before we took it
    termios ours;      // as the terminal reported them once in our mode
};

namespace {

constexpr int sequenceWaitMs = static_cast<int>(TerminalKeyboard::sequenceWait.count());

bool inForeground(int fd)
{
    const pid_t group = tcgetpgrp(fd);
    return group != -1 && group == getpgrp();
}

// Blocks SIGTTIN and SIGTTOU in this thread while it lives, so that the terminal never stops the
// process, even if it went to the background since we looked: a read from the background then fails
// with EIO, and a change of settings goes through (which restore() relies on).
struct JobControlSignalsBlocked : SignalMask {
    JobControlSignalsBlocked() : SignalMask(SIG_BLOCK, {SIGTTIN, SIGTTOU}) {}
};

bool readable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
        r = poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    return r > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

bool sameSettings(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag
           && std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

}  // namespace

TerminalKeyboard::TerminalKeyboard(int fd) : fd_(fd)
{
    reacquire();
}

TerminalKeyboard::~TerminalKeyboard()
{
    restore();
}

bool TerminalKeyboard::active() const
{
    return active_;
}

void TerminalKeyboard::reacquire()
{
    wanted_ = isatty(fd_) == 1;
    followForeground();
}

void TerminalKeyboard::followForeground()
{
    if (!wanted_)
        return;
    if (!inForeground(fd_)) {
        // Whoever has the terminal now set its settings: they are not ours to give back.
        if (active_) {
            active_ = false;
            settingsOnCrash_.clear();
        }
        return;
    }
    termios now;
    if (tcgetattr(fd_, &now) != 0)
        return;
    if (active_ && sameSettings(now, saved_->ours))
        return;
    JobControlSignalsBlocked blocked;
    if (!saved_)
        saved_ = std::make_unique<Saved>(Saved{now, now});
    termios raw = saved_->settings;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    // TCSANOW keeps what was typed ahead (an Esc pressed before the first tone).
    if (tcsetattr(fd_, TCSANOW, &raw) != 0 || tcgetattr(fd_, &saved_->ours) != 0)
        return;
    active_ = true;
    // A crash still gives the terminal its settings back.
    settingsOnCrash_.restoreTerminal(fd_, saved_->settings);
}

void TerminalKeyboard::restore()
{
    decoder_.clear();
    resolved_.clear();
    wanted_ = false;
    if (!active_)
        return;
    active_ = false;
    settingsOnCrash_.clear();
    if (!inForeground(fd_))
        return;
    JobControlSignalsBlocked blocked;
    tcsetattr(fd_, TCSANOW, &saved_->settings);
    // Unread keys would go to whoever reads the terminal next (the shell).
    tcflush(fd_, TCIFLUSH);
}

bool TerminalKeyboard::readBytes()
{
    if (!inForeground(fd_))
        return false;
    JobControlSignalsBlocked blocked;
    bool got = false;
    char buffer[256];
    // With VMIN 0 and VTIME 0 a read returns at once, 0 when the terminal holds nothing.
    for (int chunk = 0; chunk < 64; ++chunk) {
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
        got = true;
        if (static_cast<std::size_t>(n) < sizeof buffer)
            break;
    }
    return got;
}

std::string TerminalKeyboard::takeKey()
{
    followForeground();
    if (!active_)
        return {};
    readAvailable(std::chrono::steady_clock::now());
    if (!tookKey_ && decoder_.incomplete()) {
        // What the first check finds was typed before the start and has come whole: an Esc left
        // unfinished among it is Esc, so that it stops the melody before anything sounds.
        decoder_.waitRanOut();
        for (std::string key = decoder_.takeKey(); !key.empty(); key = decoder_.takeKey())
            resolved_.push_back(std::move(key));
    }
    tookKey_ = true;
    if (resolved_.empty())
        return {};
    std::string key = std::move(resolved_.front());
    resolved_.pop_front();
    return key;
}

int TerminalKeyboard::pollFd()
{
    followForeground();
    return active_ ? fd_ : -1;
}

void TerminalKeyboard::readAvailable(std::chrono::steady_clock::time_point now)
{
    if (!active_)
        return;
    if (readBytes())
        unfinishedSince_ = now;  // an unfinished key always ends with the bytes read last
    for (std::string key = decoder_.takeKey(); !key.empty(); key = decoder_.takeKey())
        resolved_.push_back(std::move(key));
    resolveTimedOut(now);
}

void TerminalKeyboard::resolveTimedOut(std::chrono::steady_clock::time_point now)
{
    if (!decoder_.incomplete() || now < unfinishedSince_ + sequenceWait)
        return;
    decoder_.waitRanOut();
    for (std::string key = decoder_.takeKey(); !key.empty(); key = decoder_.takeKey())
        resolved_.push_back(std::move(key));
}

std::chrono::steady_clock::time_point TerminalKeyboard::sequenceDeadline() const
{
    return decoder_.incomplete() ? unfinishedSince_ + sequenceWait : std::chrono::steady_clock::time_point::max();
}

void TerminalKeyboard::waitForKeyPress(int wakeFd)
{
    followForeground();
    if (!active_)
        return;
    tcflush(fd_, TCIFLUSH);
    decoder_.clear();
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const nfds_t count = wakeFd >= 0 ? 2 : 1;
        const int r = poll(fds, count, decoder_.incomplete() ? sequenceWaitMs : -1);
        if (r < 0) {
            // A signal: it counts as a wake-up only if it made wakeFd readable. After a stop from
            // outside and SIGCONT, the terminal may need taking again, or be the shell's now.
            if (errno != EINTR || (wakeFd >= 0 && readable(wakeFd, 0)))
                return;
            followForeground();
            if (!active_)
                return;
            continue;
        }
        if (r == 0) {
            decoder_.waitRanOut();  // the rest of the key did not come: the key press is over
            decoder_.takeKey();
            return;
        }
        if (count == 2 && fds[1].revents != 0)
            return;
        // Readable but nothing to read: the terminal hung up, or we are in the background now.
        if (!readBytes())
            return;
        if (!decoder_.takeKey().empty())
            return;
    }
}

}  // namespace notica
