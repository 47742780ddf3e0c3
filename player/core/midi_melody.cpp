#include "midi_melody.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

namespace notica {

namespace {

constexpr std::uint32_t defaultTempoMicroseconds = 500000;  // 120 quarter notes a minute
constexpr int percussionChannel = 9;                        // channel 10
constexpr int keyCount = 128;

// One note of the file: a key held from one tick to a later one; once placed (placeNotes), from one
// timer period to another.
struct HeldNote {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    int key = 0;
    bool struckAgain = false;  // a note of its key starts on the tick where it ends
};

// The notes of the chosen tracks and channels. A note-on of a key that already sounds on its channel
// ends the earlier note there; a note-off with nothing sounding is passed over; a note still sounding
// at its track's end ends there. Notes of no length, and keys no divisor sounds, are left out.
std::vector<HeldNote> heldNotes(const MidiFile& file, const MidiChoice& choice)
{
    std::vector<HeldNote> notes;
    std::size_t noteOns = 0;
    for (const MidiTrack& track : file.tracks)
        noteOns += static_cast<std::size_t>(std::count_if(track.events.begin(), track.events.end(),
                                                          [](const MidiEvent& e) { return e.kind == MidiEvent::Kind::NoteOn; }));
    notes.reserve(noteOns);
    for (std::size_t t = 0; t < file.tracks.size(); ++t) {
        if (choice.track != 0 && static_cast<std::size_t>(choice.track) != t + 1)
            continue;
        const MidiTrack& track = file.tracks[t];
        std::array<std::array<std::int64_t, keyCount>, 16> sounding;  // start tick, or -1
        for (auto& channel : sounding)
            channel.fill(-1);
        const auto end = [&](int channel, int key, std::uint64_t tick) {
            std::int64_t& start = sounding[static_cast<std::size_t>(channel)][static_cast<std::size_t>(key)];
            if (start >= 0 && static_cast<std::uint64_t>(start) < tick && divisorOfMidiKey(key) != 0)
                notes.push_back({static_cast<std::uint64_t>(start), tick, key, false});
            start = -1;
        };
        for (const MidiEvent& event : track.events) {
            if (event.kind == MidiEvent::Kind::Tempo || event.channel == percussionChannel
                || (choice.channel != 0 && event.channel + 1 != choice.channel))
                continue;
            end(event.channel, event.key, event.tick);
            if (event.kind == MidiEvent::Kind::NoteOn)
                sounding[event.channel][event.key] = static_cast<std::int64_t>(event.tick);
        }
        for (int channel = 0; channel < 16; ++channel)
            for (int key = 0; key < keyCount; ++key)
                end(channel, key, track.endTick);
    }
    return notes;
}

// The exact time of ticks in timer periods, from the file's tempo map: whole periods and a remainder
// over a common denominator, in 64-bit integers. A tick lasts tempo / ticksPerQuarter microseconds,
// and a microsecond 1193180 / (2048 * 10^6) = 59659 / 102400000 periods.
class TempoClock {
public:
    static constexpr std::uint64_t periodsNumerator = 59659;
    static constexpr std::uint64_t microsecondDenominator = 102400000;

    explicit TempoClock(const MidiFile& file) : denominator_(static_cast<std::uint64_t>(file.ticksPerQuarter) * microsecondDenominator)
    {
        for (const MidiTrack& track : file.tracks)
            for (const MidiEvent& event : track.events)
                if (event.kind == MidiEvent::Kind::Tempo)
                    changes_.push_back({event.tick, event.tempoMicroseconds});
        // Of several changes on one tick the last (in the order of the tracks) holds.
        std::stable_sort(changes_.begin(), changes_.end(), [](const Change& a, const Change& b) { return a.tick < b.tick; });
    }

    // The whole period nearest `tick` (halves up); ticks come in order, never decreasing. False when
    // the time passes timer::maxMelodyPeriods.
    bool nearestPeriod(std::uint64_t tick, std::int64_t& period)
    {
        while (next_ < changes_.size() && changes_[next_].tick <= tick) {
            if (!advanceTo(changes_[next_].tick))
                return false;
            tempo_ = changes_[next_++].tempoMicroseconds;
        }
        if (!advanceTo(tick))
            return false;
        period = whole_ + (2 * rest_ >= denominator_ ? 1 : 0);
        return true;
    }

private:
    struct Change {
        std::uint64_t tick;
        std::uint32_t tempoMicroseconds;
    };

    bool advanceTo(std::uint64_t tick)
    {
        // Steps of at most 2^39 ticks keep ticks * tempo (tempo < 2^24) below 2^63; the rest of the
        // quotient's division (below the denominator, < 2^42) times 59659 stays below 2^58.
        constexpr std::uint64_t maxStep = std::uint64_t{1} << 39;
        while (tick_ < tick) {
            const std::uint64_t step = std::min(tick - tick_, maxStep);
            tick_ += step;
            if (tempo_ == 0)
                continue;
            const std::uint64_t microTicks = step * tempo_;  // microseconds times ticksPerQuarter
            const std::uint64_t quotient = microTicks / denominator_;
            const std::uint64_t remainder = microTicks % denominator_;
            const std::uint64_t sum = remainder * periodsNumerator + rest_;
            whole_ += static_cast<std::int64_t>(quotient * periodsNumerator + sum / denominator_);
            rest_ = sum % denominator_;
            if (whole_ > timer::maxMelodyPeriods)
                return false;
        }
        return true;
    }

    std::uint64_t denominator_;
    std::vector<Change> changes_;
    std::size_t next_ = 0;
    std::uint32_t tempo_ = defaultTempoMicroseconds;
    std::uint64_t tick_ = 0;
    std::int64_t whole_ = 0;
    std::uint64_t rest_ = 0;  // below denominator_
};

// A change in what sounds: a key starts (+1) or ends (-1) sounding or being held silent, at a period.
struct VoiceChange {
    std::int64_t period = 0;
    std::uint8_t key = 0;
    std::int8_t sounding = 0;
    std::int8_t silent = 0;
};

// Marks the notes struck again, then moves every note from ticks onto the periods nearest their
// exact times. False when the melody passes the timeline's limit.
bool placeNotes(const MidiFile& file, std::vector<HeldNote>& notes, std::string& error)
{
    {
        std::vector<std::pair<int, std::uint64_t>> starts;  // key, tick
        starts.reserve(notes.size());
        for (const HeldNote& note : notes)
            starts.emplace_back(note.key, note.start);
        std::sort(starts.begin(), starts.end());
        for (HeldNote& note : notes)
            note.struckAgain = std::binary_search(starts.begin(), starts.end(), std::make_pair(note.key, note.end));
    }
    std::vector<std::uint64_t> ticks;
    ticks.reserve(2 * notes.size());
    for (const HeldNote& note : notes) {
        ticks.push_back(note.start);
        ticks.push_back(note.end);
    }
    std::sort(ticks.begin(), ticks.end());
    ticks.erase(std::unique(ticks.begin(), ticks.end()), ticks.end());
    std::vector<std::int64_t> periods(ticks.size());
    TempoClock clock(file);
    for (std::size_t k = 0; k < ticks.size(); ++k) {
        if (!clock.nearestPeriod(ticks[k], periods[k])) {
            error = "the melody lasts more than 2^40 timer periods (about 60 years)";
            return false;
        }
    }
    const auto periodOf = [&](std::uint64_t tick) {
        return static_cast<std::uint64_t>(periods[static_cast<std::size_t>(std::lower_bound(ticks.begin(), ticks.end(), tick) - ticks.begin())]);
    };
    for (HeldNote& note : notes) {
        note.start = periodOf(note.start);
        note.end = periodOf(note.end);
    }
    return true;
}

// The placed notes as changes on the timeline, in order. A note struck again falls silent
// restrikePeriods before its end; those periods hold its key silent, so no lower note fills them.
std::vector<VoiceChange> voiceChanges(const std::vector<HeldNote>& notes)
{
    std::vector<VoiceChange> changes;
    changes.reserve(2 * notes.size() + 2 * static_cast<std::size_t>(std::count_if(notes.begin(), notes.end(), [](const HeldNote& n) { return n.struckAgain; })));
    for (const HeldNote& note : notes) {
        const auto start = static_cast<std::int64_t>(note.start);
        const auto end = static_cast<std::int64_t>(note.end);
        const std::int64_t soundEnd = note.struckAgain ? std::max(start, end - midiRestrikePeriods) : end;
        const auto key = static_cast<std::uint8_t>(note.key);
        if (soundEnd > start) {
            changes.push_back({start, key, 1, 0});
            changes.push_back({soundEnd, key, -1, 0});
        }
        if (end > soundEnd) {
            changes.push_back({soundEnd, key, 0, 1});
            changes.push_back({end, key, 0, -1});
        }
    }
    std::sort(changes.begin(), changes.end(), [](const VoiceChange& a, const VoiceChange& b) { return a.period < b.period; });
    return changes;
}

// Appends tones to the melody, joining a tone to the one before when both sound the same key.
class VoiceWriter {
public:
    explicit VoiceWriter(Melody& melody) : builder_(melody) {}

    void add(int key, std::int64_t lengthPeriods)  // key -1: silence
    {
        if (lengthPeriods <= 0)
            return;
        if (key != pendingKey_)
            flush();
        pendingKey_ = key;
        pendingPeriods_ += lengthPeriods;
    }

    void finish()
    {
        flush();
    }

private:
    void flush()
    {
        if (pendingPeriods_ == 0)
            return;
        const auto length = static_cast<std::uint64_t>(pendingPeriods_);
        if (pendingKey_ < 0)
            builder_.add(0, {length, 1}, "-");
        else
            builder_.add(divisorOfMidiKey(pendingKey_), {length, 1}, midiNoteName(pendingKey_));
        pendingPeriods_ = 0;
    }

    MelodyBuilder builder_;
    int pendingKey_ = -1;
    std::int64_t pendingPeriods_ = 0;
};

}  // namespace

std::string midiNoteName(int key)
{
    static const char* const names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    return names[key % 12] + std::to_string(key / 12 - 1);
}

int divisorOfMidiKey(int key)
{
    // The divisors of keys 14..127 lie at least 0.005 from a whole number, far beyond a double's error.
    const double frequency = 440.0 * std::exp2((key - 69) / 12.0);
    const double divisor = std::floor(static_cast<double>(timer::clockHz) / frequency);
    return divisor > 65535.0 ? 0 : static_cast<int>(divisor);
}

bool midiMelody(const MidiFile& file, const MidiChoice& choice, Melody& melody, std::string& error)
{
    if (choice.track < 0 || static_cast<std::size_t>(choice.track) > file.tracks.size()) {
        error = "--track " + std::to_string(choice.track) + ": the file has " + std::to_string(file.tracks.size())
                + (file.tracks.size() == 1 ? " track" : " tracks");
        return false;
    }
    std::vector<VoiceChange> changes;
    {
        std::vector<HeldNote> notes = heldNotes(file, choice);
        if (!placeNotes(file, notes, error))
            return false;
        changes = voiceChanges(notes);
    }

    VoiceWriter writer(melody);
    std::array<int, keyCount> sounding{};
    std::array<int, keyCount> silent{};
    std::vector<int> chord;      // the keys of the arpeggio that sounds, lowest first
    std::int64_t chordStart = 0; // where it started from its lowest key
    std::int64_t at = 0;
    std::int64_t arpeggioSteps = 0;
    for (std::size_t k = 0; k < changes.size();) {
        const std::int64_t period = changes[k].period;
        // What sounded up to here.
        if (!choice.chords) {
            int key = keyCount - 1;
            while (key >= 0 && sounding[static_cast<std::size_t>(key)] == 0 && silent[static_cast<std::size_t>(key)] == 0)
                --key;
            writer.add(key >= 0 && sounding[static_cast<std::size_t>(key)] > 0 ? key : -1, period - at);
        } else if (chord.size() <= 1) {
            writer.add(chord.empty() ? -1 : chord[0], period - at);
        } else {
            arpeggioSteps += (period - at) / midiArpeggioPeriods + 1;
            if (arpeggioSteps > maxMidiArpeggioTones) {
                error = "--chords: the arpeggios take more than " + std::to_string(maxMidiArpeggioTones) + " tones";
                return false;
            }
            for (std::int64_t step = at; step < period;) {
                const std::int64_t index = (step - chordStart) / midiArpeggioPeriods;
                const std::int64_t stepEnd = std::min(period, chordStart + (index + 1) * midiArpeggioPeriods);
                writer.add(chord[static_cast<std::size_t>(index % static_cast<std::int64_t>(chord.size()))], stepEnd - step);
                step = stepEnd;
            }
        }
        at = period;
        for (; k < changes.size() && changes[k].period == period; ++k) {
            sounding[static_cast<std::size_t>(changes[k].key)] += changes[k].sounding;
            silent[static_cast<std::size_t>(changes[k].key)] += changes[k].silent;
        }
        if (choice.chords) {
            std::vector<int> now;
            for (int key = 0; key < keyCount; ++key)
                if (sounding[static_cast<std::size_t>(key)] > 0)
                    now.push_back(key);
            if (now != chord) {
                chord = std::move(now);
                chordStart = period;
            }
        }
    }
    writer.finish();
    return true;
}

std::string midiTitle(const MidiFile& file, const MidiChoice& choice, const std::string& fallback)
{
    std::string_view name = fallback;
    if (choice.track > 0 && static_cast<std::size_t>(choice.track) <= file.tracks.size()
        && !file.tracks[static_cast<std::size_t>(choice.track - 1)].name.empty()) {
        name = file.tracks[static_cast<std::size_t>(choice.track - 1)].name;
    } else {
        for (const MidiTrack& track : file.tracks) {
            if (!track.name.empty()) {
                name = track.name;
                break;
            }
        }
    }
    // The bytes of a name come from the file: nothing but printable ASCII reaches the terminal.
    std::string title;
    for (std::size_t k = 0; k < name.size() && k < maxMidiTitleBytes; ++k) {
        const auto byte = static_cast<unsigned char>(name[k]);
        title += byte >= 0x20 && byte < 0x7f ? static_cast<char>(byte) : '?';
    }
    if (name.size() > maxMidiTitleBytes)
        title += "...";
    return title;
}

}  // namespace notica
