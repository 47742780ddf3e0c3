// A MIDI file in figures: how long reading it, reducing it to one voice (the highest note, and the
// arpeggios of --chords) and scheduling the tones take (medians of several runs); how fast the whole
// voice is rendered as the audio file gets it; and, with --sox PATH, sox rendering the same tones as
// plain squares in one call, through a pipe into memory. Figures only; nothing here passes or fails.

#include "midi_file.h"
#include "midi_melody.h"
#include "render_melody.h"
#include "bench_support.h"
#include "square_wave.h"
#include "test_support.h"
#include "timeline.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using notica::bench::median;
using MemorySink = notica::test::VectorSink;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Reduced {
    notica::Melody melody;
    double readSeconds = 0, reduceSeconds = 0, scheduleSeconds = 0;
};

// The file read, reduced and scheduled `runs` times; the medians, and the last run's tones.
Reduced reduce(const std::string& bytes, const notica::MidiChoice& choice, int runs)
{
    std::vector<double> reads, reductions, schedules;
    Reduced out;
    for (int r = 0; r < runs; ++r) {
        notica::MidiFile file;
        notica::Melody melody;
        std::string error;
        auto start = Clock::now();
        if (!notica::readMidiFile(bytes, file, error)) {
            std::fprintf(stderr, "notica_midi_bench: %s\n", error.c_str());
            std::exit(1);
        }
        reads.push_back(secondsSince(start));
        start = Clock::now();
        if (!notica::midiMelody(file, choice, melody, error)) {
            std::fprintf(stderr, "notica_midi_bench: %s\n", error.c_str());
            std::exit(1);
        }
        reductions.push_back(secondsSince(start));
        start = Clock::now();
        const notica::Timeline timeline(melody);
        schedules.push_back(secondsSince(start));
        out.melody = std::move(melody);
    }
    out.readSeconds = median(reads);
    out.reduceSeconds = median(reductions);
    out.scheduleSeconds = median(schedules);
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string path, sox;
    int runs = 9;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sox") == 0 && i + 1 < argc)
            sox = argv[++i];
        else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (path.empty() && argv[i][0] != '-')
            path = argv[i];
        else
            path.clear(), i = argc;
    }
    if (path.empty()) {
        std::fprintf(stderr, "usage: notica_midi_bench FILE.mid [--sox PATH] [--runs N]\n");
        return 2;
    }
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) {
        std::fprintf(stderr, "notica_midi_bench: cannot read %s\n", path.c_str());
        return 1;
    }

    const Reduced highest = reduce(bytes, {}, runs);
    const Reduced chords = reduce(bytes, {0, 0, true}, runs);
    std::printf("%s: %zu bytes; medians of %d runs\n", path.c_str(), bytes.size(), runs);
    for (const auto& [name, r] : {std::pair{"highest note", &highest}, std::pair{"--chords", &chords}}) {
        std::printf("  %-12s read %.2f ms, reduced %.2f ms, scheduled %.2f ms: %zu tones\n", name, r->readSeconds * 1e3,
                    r->reduceSeconds * 1e3, r->scheduleSeconds * 1e3, r->melody.tones.size());
    }

    // The highest note's voice rendered whole, as the audio file output does it.
    const notica::Timeline timeline(highest.melody);
    const double audioSeconds = static_cast<double>(timeline.total(notica::SquareWave::defaultSampleRate))
                                / notica::SquareWave::defaultSampleRate;
    MemorySink sink;
    sink.frames.reserve(static_cast<std::size_t>(timeline.total(notica::SquareWave::defaultSampleRate)));
    std::vector<double> renders;
    for (int r = 0; r < runs; ++r) {
        sink.frames.clear();
        const auto start = Clock::now();
        const notica::SquareWave wave(timeline);
        notica::renderMelody(wave, sink);
        renders.push_back(secondsSince(start));
    }
    const double renderBest = *std::min_element(renders.begin(), renders.end());
    std::printf("rendered whole (band-limited, float frames into memory): %.1f s of audio, %zu frames, best %.3f s, "
                "median %.3f s: %.0fx real time\n",
                audioSeconds, sink.frames.size(), renderBest, median(renders), audioSeconds / renderBest);
    if (sox.empty())
        return 0;

    // The same tones as plain squares (silence as a sine of 0 Hz), one sox call, float frames on stdout.
    std::vector<std::string> args = {"-V1", "-D", "-n", "-r", "48000", "-e", "floating-point", "-b", "32",
                                     "-c", "1", "-t", "raw", "-"};
    for (int k = 1; k <= timeline.toneCount(); ++k) {
        const std::int64_t frames = notica::test::boundaryFrame(timeline.endPeriods(k))
                                    - notica::test::boundaryFrame(timeline.startPeriods(k));
        if (k > 1)
            args.push_back(":");
        const int divisor = timeline.divisor(k);
        args.insert(args.end(), {"synth", std::to_string(frames) + "s", divisor == 0 ? "sine" : "square",
                                 divisor == 0 ? "0" : std::to_string(1193180.0 / divisor)});
    }
    const int soxRuns = std::min(runs, 3);
    std::vector<float> soxFrames;
    const std::vector<double> soxTimes = notica::bench::soxRuns(sox, args, soxRuns, sink.frames.size() + 48000, soxFrames);
    if (soxTimes.empty())
        return 1;
    const double soxBest = *std::min_element(soxTimes.begin(), soxTimes.end());
    std::printf("sox, %d tones in one call (plain square, through a pipe into memory): best %.3f s, median %.3f s over "
                "%d runs: %.0fx real time (%zu frames)\n",
                timeline.toneCount(), soxBest, median(soxTimes), soxRuns, audioSeconds / soxBest, soxFrames.size());
    std::printf("notica read + reduce + schedule + render vs sox render alone: %.1fx faster\n",
                soxBest / (highest.readSeconds + highest.reduceSeconds + highest.scheduleSeconds + renderBest));
    return 0;
}
