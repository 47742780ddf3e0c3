#include "timeline.h"

#include <algorithm>

namespace notica {

Timeline::Timeline(const Melody& melody)
{
    const std::size_t count = melody.tones.size();
    divisors_.reserve(count);
    notes_.reserve(count);
    startPeriods_.reserve(count + 1);
    std::int64_t periods = 0;
    startPeriods_.push_back(0);
    for (const MelodyTone& tone : melody.tones) {
        divisors_.push_back(tone.divisor);
        notes_.push_back(tone.note);
        periods += std::max<std::int64_t>(tone.lengthPeriods, 0);
        startPeriods_.push_back(periods);
    }
}

std::int64_t Timeline::startPeriods(int k) const
{
    const int index = std::clamp(k - 1, 0, toneCount());
    return startPeriods_[static_cast<std::size_t>(index)];
}

int Timeline::toneAt(std::int64_t position, std::int64_t unitsPerSecond) const
{
    // The first start after the position, among starts 1..toneCount(); the tone before it is the
    // last that starts at or before the position, and with a length, since tones of length 0 share
    // their start with the next tone.
    const auto first = startPeriods_.begin();
    const auto last = startPeriods_.end() - 1;
    const auto after = std::upper_bound(first, last, position, [unitsPerSecond](std::int64_t p, std::int64_t periods) {
        return p < timer::positionAfter(periods, unitsPerSecond);
    });
    int k = static_cast<int>(after - first);
    while (k >= 1 && startPeriods(k) == endPeriods(k))
        --k;
    return k;
}

}  // namespace notica
