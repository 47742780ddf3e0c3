/*
 * Keeps undo actions in a static array, so that a signal handler can run them without touching the
 * heap or the owning objects. An object claims a place on construction and frees it on
 * destruction. In between, a setter disarms the place, fills in its data and arms it last, so a
 * crash halfway through finds it unarmed and skips it.
 */
#include "crash_undo.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <unistd.h>

namespace notica {

namespace {

// A place's data changes only while it is not armed.
enum : int { placeFree = 0, placeTaken = 1, placeArmed = 2 };
enum class UndoKind { WriteBytes, RestoreTerminal, Unlink };
struct UndoPlace {
    std::atomic<int> state{placeFree};
    UndoKind kind = UndoKind::WriteBytes;
    int fd = -1;
    unsigned char bytes[CrashUndo::maxBytes] = {};
    std::size_t size = 0;
    termios settings = {};
    char path[PATH_MAX] = {};
};
UndoPlace undoPlaces[CrashUndo::places];

// An atomic built on a lock could hang the handler if the signal interrupted the lock's holder.
static_assert(std::atomic<int>::is_always_lock_free, "the crash handler needs lock-free atomics");

}  // namespace

CrashUndo::CrashUndo()
{
    for (std::size_t i = 0; i < places; ++i) {
        // Set anew for each place: a failed exchange stores the state it found here, and a
        // leftover 2 would let the next exchange take an armed place.
        int expected = placeFree;
        if (undoPlaces[i].state.compare_exchange_strong(expected, placeTaken)) {
            place_ = static_cast<int>(i);
            return;
        }
    }
}

CrashUndo::~CrashUndo()
{
    if (place_ >= 0)
        undoPlaces[place_].state.store(placeFree);
}

void CrashUndo::clear()
{
    if (place_ >= 0)
        undoPlaces[place_].state.store(placeTaken);
}

void CrashUndo::writeBytes(int fd, const void* bytes, std::size_t size)
{
    // Comes before the size check, so a refused call also drops the earlier action.
    clear();
    if (place_ < 0 || size > maxBytes)
        return;
    UndoPlace& place = undoPlaces[place_];
    place.kind = UndoKind::WriteBytes;
    place.fd = fd;
    std::memcpy(place.bytes, bytes, size);
    place.size = size;
    place.state.store(placeArmed);
}

void CrashUndo::restoreTerminal(int fd, const termios& settings)
{
    clear();
    if (place_ < 0)
        return;
    UndoPlace& place = undoPlaces[place_];
    place.kind = UndoKind::RestoreTerminal;
    place.fd = fd;
    place.settings = settings;
    place.state.store(placeArmed);
}

void CrashUndo::unlinkPath(const char* path)
{
    clear();
    const std::size_t length = std::strlen(path);
    if (place_ < 0 || length >= PATH_MAX)
        return;
    UndoPlace& place = undoPlaces[place_];
    place.kind = UndoKind::Unlink;
    // The extra byte is the closing NUL; a path of PATH_MAX - 1 bytes just fills the array.
    std::memcpy(place.path, path, length + 1);
    place.state.store(placeArmed);
}

void runCrashUndo()
{
    for (UndoPlace& place : undoPlaces) {
        if (place.state.load() != placeArmed)
            continue;
        switch (place.kind) {
        case UndoKind::WriteBytes: {
            [[maybe_unused]] ssize_t written = write(place.fd, place.bytes, place.size);
            break;
        }
        case UndoKind::RestoreTerminal:
            // TCSANOW applies the settings at once, without waiting for pending output to drain.
            tcsetattr(place.fd, TCSANOW, &place.settings);
            break;
        case UndoKind::Unlink:
            unlink(place.path);
            break;
        }
    }
}

}  // namespace notica
