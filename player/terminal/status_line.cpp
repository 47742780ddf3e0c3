/*
 * Draws a one-line playback display on a terminal and redraws it in place with a carriage return.
 * show() is the periodic step: it paces itself with nextShow_, skips text equal to drawnText_, and
 * keeps whatever the terminal did not accept in pending_ for the next redraw. endAt() and
 * suspend() finish the line and give the cursor back through writeAll(), which waits for a limited
 * time, while show() never waits. Before drawing, each of them checks that the player is in the
 * foreground; otherwise leaveToShell() forgets the line and restores only the cursor.
 */
#include "status_line.h"


#include "signal_mask.h"
#include "status_text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace notica {

namespace {

constexpr std::string_view hideCursor = "\x1b[?25l";
constexpr std::string_view showCursor = "\x1b[?25h";
constexpr std::string_view clearToLineEnd = "\x1b[K";
constexpr std::string_view lineEnd = "\r\n";  // also where output processing (ONLCR) is off

// A description of the terminal on fd of our own, so that O_NONBLOCK never reaches the shell's.
int openOwnDescription(int fd)
{
    struct stat given {};
    if (!isatty(fd) || fstat(fd, &given) != 0)
        return -1;
    // Opening a path creates a new open file description, which dup() would not. The terminal's
    // own name is the second choice, for when the /proc entry cannot be opened.
    std::string paths[2] = {"/proc/self/fd/" + std::to_string(fd), {}};
    char name[256];
    if (ttyname_r(fd, name, sizeof name) == 0)
        paths[1] = name;
    for (const std::string& path : paths) {
        if (path.empty())
            continue;
        int own;
        do
            own = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        while (own < 0 && errno == EINTR);
        if (own < 0)
            continue;
        struct stat opened {};
        // A path may lead to another device than fd does, so the result counts only if it is a
        // character device with the same device number.
        if (fstat(own, &opened) == 0 && S_ISCHR(opened.st_mode) && opened.st_rdev == given.st_rdev)
            return own;
        close(own);
    }
    return -1;
}

}  // namespace

StatusLine::StatusLine(NoteNames noteNames, const Timeline& timeline, int fd)
    : fd_(openOwnDescription(fd)), notes_(std::move(noteNames)), timeline_(timeline)
{
}

StatusLine::~StatusLine()
{
    // The closing line needs the descriptor, so it is written before the close. After an earlier
    // end this call does nothing, because ended_ is set.
    end(PlaybackEnd::Stopped);
    closeTerminal();
}

void StatusLine::closeTerminal()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

bool StatusLine::inForeground() const
{
    // Any error but ENOTTY, such as that of a terminal that hung up, counts as background, so
    // nothing is drawn then.
    const pid_t group = tcgetpgrp(fd_);
    // A terminal that is not our controlling one has no foreground for us to stay out of.
    return group < 0 ? errno == ENOTTY : group == getpgrp();
}

int StatusLine::columns() const
{
    winsize size {};
    if (ioctl(fd_, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

std::string StatusLine::playingLine(const HeardPosition& heard) const
{
    const int toneCount = timeline_.toneCount();
    StatusView view;
    view.totalNanoseconds = timeline_.total(timer::nanosecondsPerSecond);
    view.elapsedNanoseconds = std::clamp<std::int64_t>(heard.nanosecondsHeard, 0, view.totalNanoseconds);
    // The minimum is taken while the number is unsigned, so a huge tone cannot turn negative in
    // the cast. With 40 tones, a heard tone of 41 shows the note of tone 40, and the view is not
    // marked as sounding.
    const int tone = static_cast<int>(std::min<std::uint32_t>(heard.tone, static_cast<std::uint32_t>(toneCount)));
    view.currentNote = timeline_.noteOf(tone);
    view.sounding = heard.tone >= 1 && static_cast<int>(heard.tone) <= toneCount
                    && view.elapsedNanoseconds < view.totalNanoseconds;
    view.part = partOf(view.currentNote);
    return statusText(notes_, view, columns());
}

std::string StatusLine::endLine(std::int64_t stoppedAtNanoseconds) const
{
    const int toneCount = timeline_.toneCount();
    StatusView view;
    view.ended = true;
    view.totalNanoseconds = timeline_.total(timer::nanosecondsPerSecond);
    view.elapsedNanoseconds = std::clamp<std::int64_t>(stoppedAtNanoseconds, 0, view.totalNanoseconds);
    // Centred on the note that sounded last: the one whose tone ended at that time, or was cut there.
    const std::int64_t stopped = view.elapsedNanoseconds;
    // One nanosecond back keeps a stop on a boundary with the tone that just ended: a stop at
    // 500000000 looks up 499999999. Zero has nothing before it.
    const int last = stopped > 0 ? timeline_.toneAt(stopped - 1, timer::nanosecondsPerSecond) : 0;
    // The lower bound is 1, or 0 for an empty timeline, so the clamp's bounds never cross.
    view.currentNote = timeline_.noteOf(std::clamp(last, std::min(1, toneCount), toneCount));
    view.part = partOf(view.currentNote);
    return statusText(notes_, view, columns());
}

void StatusLine::setParts(std::vector<int> firstNotes, std::vector<std::string> titles)
{
    // partOf() needs the first notes in ascending order and a title for each of them.
    partFirstNotes_ = std::move(firstNotes);
    partTitles_ = std::move(titles);
}

std::string StatusLine::partOf(int note) const
{
    // Finds the last part that starts at or before the note. With first notes 1, 9 and 20, note 12
    // stops at 20, so k is 1 and the label begins "2/3". Note 0 counts as note 1.
    const auto after = std::upper_bound(partFirstNotes_.begin(), partFirstNotes_.end(), std::max(note, 1));
    if (after == partFirstNotes_.begin())
        return "";
    const auto k = static_cast<std::size_t>(after - partFirstNotes_.begin() - 1);
    return std::to_string(k + 1) + "/" + std::to_string(partTitles_.size()) + " " + partTitles_[k];
}

void StatusLine::show(const HeardPosition& heard, MonotonicClock::time_point now)
{
    // Kept even when nothing is drawn, since end() takes the stopping time from here.
    lastHeard_ = heard;
    if (!active() || suspended_ || ended_ || now < nextShow_)
        return;
    nextShow_ = now + redrawInterval;
    if (!inForeground()) {
        leaveToShell();
        return;
    }
    if (!pending_.empty()) {
        // Finish the line the terminal took only part of, so that no sequence is left cut; the
        // new line follows at the next redraw.
        const long written = writeNow(pending_);
        if (written > 0)
            pending_.erase(0, static_cast<std::size_t>(written));
        return;
    }
    const std::string text = playingLine(heard);
    if (text == drawnText_)
        return;
    std::string bytes;
    if (!cursorHidden_)
        bytes += hideCursor;
    bytes += '\r';
    bytes += text;
    bytes += clearToLineEnd;
    const long written = writeNow(bytes);
    // Nothing reached the terminal, so the cursor state stays as it was and the next redraw sends
    // the whole line again.
    if (written <= 0) {
        drawnText_.clear();
        return;
    }
    if (!cursorHidden_) {
        static constexpr char cursorBack[] = "\r\n\x1b[?25h";  // a crash shows it on a line of its own
        cursorOnCrash_.writeBytes(fd_, cursorBack, sizeof cursorBack - 1);
    }
    cursorHidden_ = true;
    lineStarted_ = true;
    if (static_cast<std::size_t>(written) == bytes.size()) {
        drawnText_ = text;
    } else {
        pending_ = bytes.substr(static_cast<std::size_t>(written));
        drawnText_.clear();
    }
}

MonotonicClock::time_point StatusLine::nextShow() const
{
    if (!active() || suspended_ || ended_)
        return MonotonicClock::time_point::max();
    return nextShow_;
}

void StatusLine::end(PlaybackEnd how)
{
    endAt(how == PlaybackEnd::Finished ? timeline_.total(timer::nanosecondsPerSecond) : lastHeard_.nanosecondsHeard);
}

void StatusLine::endAt(std::int64_t stoppedAtNanoseconds)
{
    if (!active() || ended_)
        return;
    // Set even while suspended, so that a later resumeDrawing() cannot start the line again.
    ended_ = true;
    if (suspended_)
        return;
    if (!inForeground()) {
        leaveToShell();
        return;
    }
    // The unsent rest goes first: it may begin in the middle of an escape sequence, which the new
    // text would otherwise corrupt.
    std::string bytes = std::move(pending_);
    bytes += '\r';
    bytes += endLine(stoppedAtNanoseconds);
    bytes += clearToLineEnd;
    bytes += lineEnd;
    if (cursorHidden_)
        bytes += showCursor;
    writeAll(std::move(bytes));
    cursorOnCrash_.clear();
    cursorHidden_ = false;
    lineStarted_ = false;
}

void StatusLine::suspend()
{
    if (!active() || ended_ || suspended_)
        return;
    suspended_ = true;
    if (!inForeground()) {
        leaveToShell();
        return;
    }
    if (lineStarted_ || cursorHidden_) {
        std::string bytes = std::move(pending_);
        if (lineStarted_)
            bytes += lineEnd;
        if (cursorHidden_)
            bytes += showCursor;
        writeAll(std::move(bytes));
    }
    pending_.clear();
    drawnText_.clear();
    cursorOnCrash_.clear();
    cursorHidden_ = false;
    lineStarted_ = false;
}

void StatusLine::leaveToShell()
{
    pending_.clear();  // the rest of a cut line: the shell has written since
    drawnText_.clear();
    lineStarted_ = false;
    if (!cursorHidden_)
        return;
    // With TOSTOP set, a write from the background would stop the process unless SIGTTOU is blocked.
    const long written = [this] {
        const SignalMask blocked(SIG_BLOCK, {SIGTTOU});
        return writeNow(showCursor);
    }();
    // After a failed or partial write the cursor still counts as hidden and the crash action stays
    // registered, so a later call tries again.
    if (written == static_cast<long>(showCursor.size())) {
        cursorHidden_ = false;
        cursorOnCrash_.clear();
    }
}

void StatusLine::resumeDrawing()
{
    suspended_ = false;
    // The earliest possible time makes the next show() draw without waiting out the interval.
    nextShow_ = MonotonicClock::time_point::min();
}

long StatusLine::writeNow(std::string_view bytes)
{
    for (;;) {
        const ssize_t n = write(fd_, bytes.data(), bytes.size());
        if (n >= 0)
            return n > 0 ? static_cast<long>(n) : -1;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            closeTerminal();  // hung up or gone: nothing more can be drawn
        return -1;
    }
}

void StatusLine::writeAll(std::string bytes)
{
    // One deadline covers the whole text, so a terminal that takes a few bytes at a time cannot
    // extend the wait.
    const auto deadline = MonotonicClock::now() + lastLineWait;
    std::size_t done = 0;
    while (done < bytes.size() && active()) {
        const long written = writeNow(std::string_view(bytes).substr(done));
        if (written > 0) {
            done += static_cast<std::size_t>(written);
            continue;
        }
        if (!active())
            return;
        // Rounded up, so that 0.4 ms left still waits 1 ms instead of giving up early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - MonotonicClock::now()).count();
        if (left <= 0)
            return;  // a terminal held longer: the rest is dropped, nothing of ours waits on past the end
        pollfd p{fd_, POLLOUT, 0};
        if (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR)
            return;
    }
}

}  // namespace notica
