#pragma once
// The melody's one timeline. A melody is counted in whole timer periods of 2048 / 1193180 s; every
// output, the status line, Esc and the tests take each tone's start and end from here, in the unit
// they count in (frames at a sample rate, nanoseconds of the monotonic clock), so all of them place
// each boundary alike. Computed once, before the first frame; pure and immutable after that.

#include "melody.h"
#include "timer.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace notica {

// The tones of a melody back to back from position 0, numbered from 1. A tone of length 0 takes no
// time (the decoder makes one only before the first tone with a length). A note of a notation may
// take two tones, its sound and the silence that ends it; both belong to the note.
class Timeline {
public:
    // Takes the melody's tones, tone k at melody.tones[k - 1]; the rest of the melody is dropped.
    explicit Timeline(Melody melody);

    int toneCount() const { return static_cast<int>(tones_.size()); }
    // The timer divisor of tone k (1..toneCount()); 0 for silence.
    int divisor(int k) const { return tones_[static_cast<std::size_t>(k - 1)].divisor; }
    // The note that tone k (1..toneCount()) belongs to; 0 for k = 0.
    int noteOf(int k) const { return k <= 0 ? 0 : tones_[static_cast<std::size_t>(k - 1)].note; }
    // Whole timer periods that tone k (1..toneCount()) lasts.
    std::int64_t lengthPeriods(int k) const { return std::max<std::int64_t>(tones_[static_cast<std::size_t>(k - 1)].lengthPeriods, 0); }

    // Whole timer periods before tone k starts, for k in 1..toneCount()+1 (the last: the total);
    // clamped into that range. Adds up at most checkpointTones lengths.
    std::int64_t startPeriods(int k) const;
    std::int64_t endPeriods(int k) const { return startPeriods(k + 1); }
    std::int64_t totalPeriods() const { return totalPeriods_; }

    // The same in units of unitsPerSecond (a sample rate, or 10^9 for nanoseconds).
    std::int64_t start(int k, std::int64_t unitsPerSecond) const
    {
        return timer::positionAfter(startPeriods(k), unitsPerSecond);
    }
    std::int64_t end(int k, std::int64_t unitsPerSecond) const { return start(k + 1, unitsPerSecond); }
    std::int64_t total(std::int64_t unitsPerSecond) const { return timer::positionAfter(totalPeriods_, unitsPerSecond); }

    // The tone in which a position lies: the last tone with a length that starts at or before it (the
    // last such tone also at and past the total); 0 before the first, or when no tone has a length.
    // A binary search: melodies of a million tones are looked up at every wake-up.
    int toneAt(std::int64_t position, std::int64_t unitsPerSecond) const;

    // The start of every checkpointTones-th tone is kept; the others are added up from it.
    static constexpr int checkpointTones = 64;

private:
    std::vector<MelodyTone> tones_;
    std::vector<std::int64_t> checkpoints_;  // startPeriods(1 + j * checkpointTones), j = 0, 1, ...
    std::int64_t totalPeriods_ = 0;
};

}  // namespace notica
