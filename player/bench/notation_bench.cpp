// The melody notations in figures. First, how long parsing and scheduling a PLAY string of 1000 notes
// takes (the median of many runs), and how long rendering all of it takes, as the audio file gets it;
// the same for a file of 1000 ringtones, beside sox; then the largest text there is, 1 MiB of one-letter notes, read, laid out and its tables built. Then an hour-long PLAY melody of four tempos, lengths 1 to 32 and up
// to two dots, computed and not played: the worst distance of a note's start from its exact start,
// beside what rounding each note to whole periods would give, and beside beep, which takes whole
// milliseconds and sleeps once per note (its drift from rounding plus the oversleep measured here).
// Figures only; nothing here passes or fails.

#include "bench_support.h"
#include "mml_notation.h"
#include "render_melody.h"
#include "rtttl_notation.h"
#include "square_wave.h"
#include "timeline.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>


namespace {

using Clock = std::chrono::steady_clock;

std::string thousandNotes()
{
    static const char* const lengths[] = {"", "16", "8.", "4", "32", "2", "8"};
    std::string text = "T150 L8 O3 ";
    for (int k = 0; k < 1000; ++k) {
        if (k % 50 == 25)
            text += k % 100 == 25 ? "> MS " : "< MN ";
        text += "CDEFGAB"[k % 7];
        if (k % 5 == 0)
            text += '#';
        text += lengths[k % 7];
        text += ' ';
    }
    return text;
}

void benchThousandNotes()
{
    const std::string text = thousandNotes();
    std::vector<double> microseconds;
    std::size_t notes = 0;
    for (int run = 0; run < 301; ++run) {
        notica::Melody melody;
        std::string error;
        const auto start = Clock::now();
        const bool ok = notica::parseMml(text, melody, error);
        microseconds.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (!ok) {
            std::fprintf(stderr, "notation_bench: the 1000-note string: %s\n", error.c_str());
            std::exit(1);
        }
        notes = melody.noteNames.size();
    }
    std::sort(microseconds.begin(), microseconds.end());
    const double median = microseconds[microseconds.size() / 2];
    std::printf("PLAY string of %zu notes (%zu bytes): parsed and scheduled in %.0f us (median of %zu), %.0f ns a note\n",
                notes, text.size(), median, microseconds.size(), median * 1000 / static_cast<double>(notes));
}

class CountingSink : public notica::FrameSink {
public:
    bool write(const float* frames, std::size_t frameCount) override
    {
        for (std::size_t i = 0; i < frameCount; i += 97)
            checksum += frames[i];
        this->frames += frameCount;
        return true;
    }
    double checksum = 0;
    std::size_t frames = 0;
};

notica::Melody parsedOrExit(const std::string& text, const char* what)
{
    notica::Melody melody;
    std::string error;
    if (!notica::parseMml(text, melody, error)) {
        std::fprintf(stderr, "notation_bench: %s: %s\n", what, error.c_str());
        std::exit(1);
    }
    return melody;
}

void benchThousandNotesRendered()
{
    const notica::Melody melody = parsedOrExit(thousandNotes(), "the 1000-note string");
    std::vector<double> milliseconds;
    std::size_t frames = 0;
    double seconds = 0;
    for (int run = 0; run < 5; ++run) {
        const auto start = Clock::now();
        const notica::Timeline timeline(melody);
        const notica::SquareWave wave(timeline);
        CountingSink sink;
        notica::renderMelody(wave, sink);
        milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        frames = sink.frames;
        seconds = static_cast<double>(timeline.total(notica::timer::nanosecondsPerSecond)) / 1e9;
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    const double median = milliseconds[milliseconds.size() / 2];
    std::printf("the same string rendered at %d Hz, as the audio file gets it: %.1f s of sound, %zu frames, in %.1f ms "
                "(median of %zu), %.0f times real time\n",
                notica::SquareWave::defaultSampleRate, seconds, frames, median, milliseconds.size(), seconds * 1000 / median);
}

long peakMemoryKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void benchLargestText()
{
    const long before = peakMemoryKiB();
    const std::string text(notica::maxNotationBytes, 'C');
    const auto start = Clock::now();
    notica::Melody melody = parsedOrExit(text, "1 MiB of notes");
    const auto parsed = Clock::now();
    // As the player holds it: the names beside the timeline, which takes the tones.
    const notica::NoteNames names = std::move(melody.noteNames);
    const notica::Timeline timeline(std::move(melody));
    const notica::SquareWave wave(timeline);
    const auto prepared = Clock::now();
    std::printf("1 MiB of one-letter PLAY notes: %zu notes, %d tones (sound and silence), %.1f hours; read in %.0f ms, "
                "laid out and the wave's tables built in %.0f ms; peak memory %.0f MiB (%.0f MiB before)\n",
                names.size(), timeline.toneCount(),
                static_cast<double>(timeline.total(notica::timer::nanosecondsPerSecond)) / 3.6e12,
                std::chrono::duration<double, std::milli>(parsed - start).count(),
                std::chrono::duration<double, std::milli>(prepared - parsed).count(),
                static_cast<double>(peakMemoryKiB()) / 1024, static_cast<double>(before) / 1024);
}

struct PlayNote {
    int tempo;
    int length;
    int dots;
};

// Seconds of a note as a multiple of 1 / unitsPerSecond: the tempos divide 3600, the lengths 96, and
// two dots (9/4) need a factor 4.
constexpr std::int64_t unitsPerSecond = 3600 * 96 * 4;

std::int64_t unitsOf(const PlayNote& note)
{
    const std::int64_t threes = note.dots == 0 ? 1 : note.dots == 1 ? 3 : 9;  // each dot 3/2
    return 240 * unitsPerSecond * threes / (note.tempo * note.length * (std::int64_t(1) << note.dots));
}

// Mean time a 2 ms sleep overshoots, in microseconds, over `sleeps` sleeps.
double measuredOversleep(int sleeps)
{
    double total = 0;
    for (int k = 0; k < sleeps; ++k) {
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        total += std::chrono::duration<double, std::micro>(Clock::now() - start).count() - 2000;
    }
    return total / sleeps;
}

void benchHour()
{
    static const int tempos[] = {120, 100, 90, 144};
    static const int lengths[] = {1, 2, 3, 4, 6, 8, 12, 16, 32};
    std::vector<PlayNote> notes;
    std::string text;
    std::uint32_t seed = 12345;
    auto next = [&seed](std::uint32_t range) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % range;
    };
    std::int64_t units = 0;
    int tempo = 120;
    text = "T120 ";
    while (units < 3600 * unitsPerSecond) {
        if (next(16) == 0) {
            tempo = tempos[next(4)];
            text += "T" + std::to_string(tempo) + " ";
        }
        const PlayNote note{tempo, lengths[next(9)], static_cast<int>(next(5) % 3)};
        text += "ACEG"[next(4)] + std::to_string(note.length) + std::string(static_cast<std::size_t>(note.dots), '.') + " ";
        notes.push_back(note);
        units += unitsOf(note);
    }
    notica::Melody melody;
    std::string error;
    if (!notica::parseMml(text, melody, error) || melody.noteNames.size() != notes.size()) {
        std::fprintf(stderr, "notation_bench: the hour-long string: %s\n", error.c_str());
        std::exit(1);
    }

    // Distances in seconds, exact in integers: (periods * 2048 * units - exact * 1193180) / (1193180 * units).
    const double scale = 1.0 / (static_cast<double>(notica::timer::clockHz) * unitsPerSecond);
    const int sleeps = 300;
    const double oversleepUs = measuredOversleep(sleeps);
    // Where each note starts (the start of its first tone), and the end after the last.
    std::vector<std::int64_t> starts;
    std::int64_t at = 0;
    for (const notica::MelodyTone& tone : melody.tones) {
        if (starts.size() < static_cast<std::size_t>(tone.note))
            starts.push_back(at);
        at += tone.lengthPeriods;
    }
    starts.push_back(at);
    std::int64_t exact = 0;
    std::int64_t roundedSum = 0;  // each note rounded to whole periods, one after the other
    double wholeMsSum = 0;        // beep's whole milliseconds, one after the other, in seconds
    double beepSum = 0;           // and with the oversleep of one sleep a note
    double worstPlaced = 0, worstRounded = 0, worstWholeMs = 0, worstBeep = 0;
    for (std::size_t k = 0; k <= notes.size(); ++k) {
        const std::int64_t placed = starts[k];
        const double exactSeconds = static_cast<double>(exact) / unitsPerSecond;
        const auto distance = [&](std::int64_t periods) {
            return std::abs(static_cast<double>(periods * notica::timer::countsPerPeriod * unitsPerSecond
                                                - exact * notica::timer::clockHz)) * scale;
        };
        worstPlaced = std::max(worstPlaced, distance(placed));
        worstRounded = std::max(worstRounded, distance(roundedSum));
        worstWholeMs = std::max(worstWholeMs, std::abs(wholeMsSum - exactSeconds));
        worstBeep = std::max(worstBeep, std::abs(beepSum - exactSeconds));
        if (k == notes.size())
            break;
        const std::int64_t noteUnits = unitsOf(notes[k]);
        const double periods = static_cast<double>(noteUnits) * static_cast<double>(notica::timer::clockHz)
                               / (static_cast<double>(notica::timer::countsPerPeriod) * unitsPerSecond);
        roundedSum += static_cast<std::int64_t>(std::floor(periods + 0.5));
        const double wholeMs = std::floor(static_cast<double>(noteUnits) * 1000 / unitsPerSecond + 0.5) / 1000;
        wholeMsSum += wholeMs;
        beepSum += wholeMs + oversleepUs / 1e6;
        exact += noteUnits;
    }
    const double periodMs = 1000.0 * static_cast<double>(notica::timer::countsPerPeriod) / static_cast<double>(notica::timer::clockHz);
    std::printf("an hour-long PLAY melody (%zu notes, %.1f s, %zu bytes), computed:\n", notes.size(),
                static_cast<double>(exact) / unitsPerSecond, text.size());
    std::printf("  worst note start against the exact schedule:  %.3f ms (%.3f of a timer period of %.3f ms)\n",
                worstPlaced * 1000, worstPlaced * 1000 / periodMs, periodMs);
    std::printf("  each note rounded to whole periods instead:     %.1f ms\n", worstRounded * 1000);
    std::printf("  beep, whole ms and one sleep a note:            %.0f ms (whole ms alone: %.1f ms; a sleep "
                "oversleeps %.0f us here, the mean of %d)\n",
                worstBeep * 1000, worstWholeMs * 1000, oversleepUs, sleeps);
}

// 1000 ringtones of our own, one a line, each of 8 to 23 notes in varied durations, octaves and tempos.
std::string thousandRingtones()
{
    static const char* const notes[] = {"c", "d#", "e", "f_", "g", "a.", "b", "p", "8c6", "16e5", "4g.", "2a4", "32b", "8p"};
    static const int tempos[] = {63, 100, 120, 140, 160, 180, 200, 250};
    std::string text;
    std::uint32_t seed = 2025;
    auto next = [&seed](std::uint32_t range) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % range;
    };
    for (int k = 0; k < 1000; ++k) {
        text += "Tune " + std::to_string(k + 1) + ":d=" + std::to_string(4 << next(3)) + ",o=" + std::to_string(4 + next(3))
                + ",b=" + std::to_string(tempos[next(8)]) + ":";
        const std::uint32_t count = 8 + next(16);
        for (std::uint32_t n = 0; n < count; ++n)
            text += std::string(n > 0 ? "," : "") + notes[next(14)];
        text += k % 2 ? "\r\n" : "\n";
    }
    return text;
}

// A file of 1000 ringtones: read and scheduled (the median of many runs), then rendered whole as the
// audio file gets it; beside sox making a plain square tone as long (it cannot take 20 000 tones in one
// command line), when `sox` names it.
void benchThousandRingtones(const std::string& sox)
{
    const std::string text = thousandRingtones();
    std::vector<double> milliseconds;
    notica::Melody melody;
    for (int run = 0; run < 21; ++run) {
        std::string error;
        const auto start = Clock::now();
        if (!notica::parseRtttl(text, melody, error)) {
            std::fprintf(stderr, "notation_bench: the 1000 ringtones: %s\n", error.c_str());
            std::exit(1);
        }
        const notica::Timeline timeline(melody);
        milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    const double parsed = milliseconds[milliseconds.size() / 2];

    const auto start = Clock::now();
    const notica::Timeline timeline(melody);
    const notica::SquareWave wave(timeline);
    CountingSink sink;
    notica::renderMelody(wave, sink);
    const double rendered = std::chrono::duration<double>(Clock::now() - start).count();
    const double seconds = static_cast<double>(timeline.total(notica::timer::nanosecondsPerSecond)) / 1e9;
    std::printf("1000 ringtones in one file (%zu bytes, %zu notes and gaps, %zu parts, %.0f s of sound):\n", text.size(),
                melody.noteNames.size(), melody.parts.size(), seconds);
    std::printf("  read and scheduled in %.1f ms (median of %zu), %.0f ns a note\n", parsed, milliseconds.size(),
                parsed * 1e6 / static_cast<double>(melody.noteNames.size()));
    std::printf("  rendered whole at %d Hz: %zu frames in %.2f s, %.0f times real time\n",
                notica::SquareWave::defaultSampleRate, sink.frames, rendered, seconds / rendered);
    if (sox.empty()) {
        std::printf("  sox: not found (Debian package sox), no comparison\n");
        return;
    }
    std::size_t bytes = 0;
    char length[32];
    std::snprintf(length, sizeof length, "%zus", sink.frames);
    const double soxRendered = notica::bench::soxSecondsDiscarding(sox, {"-V1", "-D", "-n", "-r", "48000", "-e", "floating-point", "-b", "32", "-c",
                                                "1", "-t", "raw", "-", "synth", length, "square", "440"},
                                          bytes);
    if (soxRendered > 0)
        std::printf("  sox, one plain square tone as long into a pipe: %zu frames in %.2f s, %.0f times real time "
                    "(notica %.1fx its speed, with 20 000 tones, band-limited)\n",
                    bytes / sizeof(float), soxRendered, seconds / soxRendered, soxRendered / rendered);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string sox;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sox") == 0 && i + 1 < argc) {
            sox = argv[++i];
        } else {
            std::fprintf(stderr, "usage: notica_notation_bench [--sox PATH]\n");
            return 2;
        }
    }
    benchThousandNotes();
    benchThousandNotesRendered();
    benchThousandRingtones(sox);
    benchHour();
    benchLargestText();
    return 0;
}
