// Renders the longest melody the player takes (100 tones of 15 ticks, the notes of the notation in
// turn) with renderMelody into memory, several times, and prints how many times faster than
// real time that is. With --sox PATH it also times sox making the same tones as plain squares, in the
// same form: 32-bit float frames at 48 kHz, mono, which sox writes into a pipe and this program reads
// into memory. Figures only; nothing here passes or fails on speed.

#include "render_melody.h"
#include "bench_support.h"
#include "signal_analysis.h"
#include "square_wave.h"
#include "test_support.h"
#include "timeline.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using notica::bench::median;
using MemorySink = notica::test::VectorSink;

const int notationFrequencies[] = {880, 988, 523, 587, 659, 698, 784, 1760, 1976, 1046, 1175, 1319, 1397, 1568};
constexpr int toneCount = 100;
constexpr int lengthTicks = 15;

int frequencyOf(int tone)
{
    return notationFrequencies[tone % std::size(notationFrequencies)];
}

// One whole run as the audio file output does it: timeline, tables, every frame.
double renderSeconds(MemorySink& sink)
{
    sink.frames.clear();
    const auto start = Clock::now();
    notica::ToneTable table;
    for (int k = 0; k < toneCount; ++k) {
        table.toneFrequencies[static_cast<std::size_t>(k + 1)] = static_cast<std::int16_t>(frequencyOf(k));
        table.toneLengths[static_cast<std::size_t>(k + 1)] = static_cast<std::int16_t>(lengthTicks);
    }
    table.toneCount = toneCount;
    const notica::Timeline timeline(notica::melodyOf(table));
    const notica::SquareWave wave(timeline);
    notica::renderMelody(wave, sink);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    std::string sox;
    int runs = 9;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sox") == 0 && i + 1 < argc) {
            sox = argv[++i];
        } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: notica_engine_bench [--sox PATH] [--runs N]\n");
            return 2;
        }
    }

    MemorySink sink;
    sink.frames.reserve(5000000);
    std::vector<double> engineTimes;
    for (int r = 0; r < runs; ++r)
        engineTimes.push_back(renderSeconds(sink));
    const double audioSeconds = static_cast<double>(sink.frames.size()) / notica::SquareWave::defaultSampleRate;
    const double engineBest = *std::min_element(engineTimes.begin(), engineTimes.end());

    std::printf("melody: %d tones of %d ticks, %zu frames, %.3f s of audio at %d Hz\n", toneCount, lengthTicks,
                sink.frames.size(), audioSeconds, notica::SquareWave::defaultSampleRate);
    std::printf("notica engine (band-limited), float frames into memory: best %.4f s, median %.4f s over %d runs: "
                "%.0fx real time\n",
                engineBest, median(engineTimes), runs, audioSeconds / engineBest);

    // How clean the tones of that run are: the worst note's energy at its harmonics against the rest.
    double worstPurity = 1e9;
    const std::size_t toneFrames = sink.frames.size() / toneCount;
    for (int k = 0; k < static_cast<int>(std::size(notationFrequencies)); ++k) {
        const double heard = notica::test::heardFrequency(frequencyOf(k));
        worstPurity = std::min(worstPurity, notica::test::harmonicPurityDb(sink.frames, k * toneFrames + 4000, 32768,
                                                                            heard, notica::SquareWave::defaultSampleRate));
    }
    std::printf("band limit: energy off the harmonics at least %.1f dB below the tone (worst of the 14 notes)\n",
                worstPurity);

    if (sox.empty())
        return 0;
    // The same tones as plain squares, one sox call with the tones in a row, as float frames on stdout.
    std::vector<std::string> args = {"-V1", "-D", "-n", "-r", "48000", "-e", "floating-point", "-b", "32",
                                     "-c", "1", "-t", "raw", "-"};
    std::int64_t periods = 0;
    for (int k = 0; k < toneCount; ++k) {
        const auto start = notica::test::boundaryFrame(periods);
        periods += notica::timer::periodsOfTicks(lengthTicks);
        const auto end = notica::test::boundaryFrame(periods);
        if (k > 0)
            args.push_back(":");
        args.insert(args.end(), {"synth", std::to_string(end - start) + "s", "square", std::to_string(frequencyOf(k))});
    }
    std::vector<float> soxFrames;
    const std::vector<double> soxTimes = notica::bench::soxRuns(sox, args, runs, sink.frames.size() + 48000, soxFrames);
    if (soxTimes.empty())
        return 1;
    const double soxBest = *std::min_element(soxTimes.begin(), soxTimes.end());
    std::printf("sox (plain square), float frames through a pipe into memory: best %.4f s, median %.4f s over %d "
                "runs: %.0fx real time (%zu frames, start of the process included)\n",
                soxBest, median(soxTimes), runs, audioSeconds / soxBest, soxFrames.size());
    std::printf("engine vs sox: %.1fx faster (best against best)\n", soxBest / engineBest);
    return 0;
}
