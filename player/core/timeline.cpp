#include "timeline.h"

namespace notica {

Timeline::Timeline(Melody melody) : tones_(std::move(melody.tones))
{
    checkpoints_.reserve(tones_.size() / checkpointTones + 1);
    for (int k = 1; k <= toneCount(); ++k) {
        if ((k - 1) % checkpointTones == 0)
            checkpoints_.push_back(totalPeriods_);
        totalPeriods_ += lengthPeriods(k);
    }
}

std::int64_t Timeline::startPeriods(int k) const
{
    if (k > toneCount())
        return totalPeriods_;
    if (k <= 1)
        return 0;
    const int checkpoint = (k - 1) / checkpointTones;
    std::int64_t periods = checkpoints_[static_cast<std::size_t>(checkpoint)];
    for (int j = checkpoint * checkpointTones + 1; j < k; ++j)
        periods += lengthPeriods(j);
    return periods;
}

int Timeline::toneAt(std::int64_t position, std::int64_t unitsPerSecond) const
{
    // The last checkpoint at or before the position, then the tones after it: k counts the tones
    // that start at or before the position. The tone k is the last that starts there, and the last
    // with a length once those of length 0 (which share their start with the next tone) are passed.
    const auto after = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), position,
                                        [unitsPerSecond](std::int64_t p, std::int64_t periods) {
                                            return p < timer::positionAfter(periods, unitsPerSecond);
                                        });
    if (after == checkpoints_.begin())
        return 0;
    int k = static_cast<int>(after - checkpoints_.begin() - 1) * checkpointTones + 1;
    std::int64_t start = *(after - 1);
    while (k < toneCount() && timer::positionAfter(start + lengthPeriods(k), unitsPerSecond) <= position)
        start += lengthPeriods(k++);
    while (k >= 1 && lengthPeriods(k) == 0)
        --k;
    return k;
}

}  // namespace notica
