#pragma once
// The player's status line on its terminal: one line, redrawn in place while the melody plays, that
// shows the notes (the sounding one in inverse video), a progress bar, the time and "Esc: stop".

#include "crash_undo.h"
#include "playback.h"
#include "timeline.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace notica {

// Used by one thread (the playback loop). It writes through a description of the terminal of its own,
// opened without blocking, so a terminal that is not read (Ctrl-S) costs a skipped redraw, never a
// wait; the shell's description of standard output is left as it is. It draws only while its process
// is in the terminal's foreground process group. The cursor is hidden from the first drawing until the
// line ends (end(), suspend() or the destructor), or until the process finds itself in the background
// (stopped and continued from outside): the line is the shell's then, and only the cursor is shown
// again. Back in the foreground, the line is drawn anew, the cursor hidden again.
class StatusLine : public PlaybackObserver {
public:
    static constexpr std::chrono::milliseconds redrawInterval{33};  // about 30 redraws a second
    // How long the last line (and the cursor shown again) may wait for a terminal that is not read
    // (Ctrl-S): what the terminal has not taken by then is dropped, so that the player still ends.
    static constexpr std::chrono::milliseconds lastLineWait{1000};

    // The line for a melody's timeline (not owned; it must outlive the line) and the names of its notes,
    // the n-th for note n of the timeline, drawn on the terminal that fd is. Inactive, and silent, when
    // fd is no terminal or cannot be opened again.
    StatusLine(NoteNames noteNames, const Timeline& timeline, int fd = 1);
    StatusLine(NoteNames, Timeline&&, int = 1) = delete;
    // Ends the line as end(PlaybackEnd::Stopped) does, unless it has ended.
    ~StatusLine() override;
    StatusLine(const StatusLine&) = delete;
    StatusLine& operator=(const StatusLine&) = delete;

    // Redraws when redrawInterval has passed since the last attempt and the text has changed; a
    // terminal that takes nothing now skips this redraw, and the next one draws the line whole.
    void show(const HeardPosition& heard, MonotonicClock::time_point now) override;
    MonotonicClock::time_point nextShow() const override;

    // Draws the line a last time, without "Esc: stop", followed by a line end, and shows the cursor.
    // The line shows stoppedAtNanoseconds (from the start of the melody) as the time the sound
    // stopped, as given (kept within the melody). Later calls do nothing.
    void endAt(std::int64_t stoppedAtNanoseconds);
    // endAt() with the time worked out from what was last shown: after Finished the whole time,
    // otherwise the time last shown (after Esc the playback loop shows the end of the last tone).
    void end(PlaybackEnd how);
    // Before the process stops itself (Ctrl-Z): ends the line and shows the cursor.
    void suspend();
    // After it was continued: the next show() draws on a new line, cursor hidden again.
    void resumeDrawing();

    bool active() const { return fd_ >= 0; }

    // Names the parts of the melody: `titles[k]` from note `firstNotes[k]` (counted from 1, rising) on,
    // shown as "k+1/count title" before the notes.
    void setParts(std::vector<int> firstNotes, std::vector<std::string> titles);

private:
    // "2/161 Mario" for the part that holds `note`, or "".
    std::string partOf(int note) const;
    // The line while playing.
    std::string playingLine(const HeardPosition& heard) const;
    // The line as it stays after the end, at the time the sound stopped.
    std::string endLine(std::int64_t stoppedAtNanoseconds) const;
    bool inForeground() const;
    int columns() const;
    // Writes bytes without waiting; the number written, or -1 when the terminal took nothing now.
    // A failure other than a full terminal (it hung up) ends the drawing.
    long writeNow(std::string_view bytes);
    // Writes all of bytes, waiting up to lastLineWait for a terminal that is not read; drops the rest.
    void writeAll(std::string bytes);
    void closeTerminal();
    // In the background: shows the cursor again (if it can now) and forgets the line drawn.
    void leaveToShell();

    int fd_ = -1;  // our own description of the terminal, non-blocking
    NoteNames notes_;
    std::vector<int> partFirstNotes_;
    std::vector<std::string> partTitles_;
    const Timeline& timeline_;
    HeardPosition lastHeard_;
    MonotonicClock::time_point nextShow_ = MonotonicClock::time_point::min();
    std::string drawnText_;  // the line on the screen; "" when the next redraw must draw it whole
    std::string pending_;    // the rest of a line the terminal took only part of
    bool cursorHidden_ = false;
    bool lineStarted_ = false;  // something of the line is on the screen
    bool suspended_ = false;
    bool ended_ = false;
    CrashUndo cursorOnCrash_;  // armed while the cursor is hidden
};

}  // namespace notica
