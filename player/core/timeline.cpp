#include "timeline.h"

#include <algorithm>

namespace notica {

namespace {
std::span<const Tone> tonesOf(const ToneTable& table, std::vector<Tone>& storage)
{
    const int count = std::clamp(table.toneCount, 0, maxToneCount);
    for (int k = 1; k <= count; ++k)
        storage.push_back(table.tone(k));
    return storage;
}
}  // namespace

Timeline::Timeline(const ToneTable& table)
{
    std::vector<Tone> tones;
    *this = Timeline(tonesOf(table, tones));
}

Timeline::Timeline(std::span<const Tone> tones) : tones_(tones.begin(), tones.end())
{
    startPeriods_.reserve(tones_.size() + 1);
    std::int64_t periods = 0;
    startPeriods_.push_back(0);
    for (const Tone& tone : tones_) {
        periods += timer::periodsOfTicks(tone.lengthTicks);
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
    // The first tone that starts after the position, then back over the tones without a length.
    int k = 1;
    while (k <= toneCount() && start(k, unitsPerSecond) <= position)
        ++k;
    --k;
    while (k >= 1 && startPeriods(k) == endPeriods(k))
        --k;
    return k;
}

}  // namespace notica
