#pragma once
// What the benchmarks share: sox run for a row of tones, timed, and the median of timings.

#include <cstddef>
#include <string>
#include <vector>

namespace notica::bench {

// Runs sox once with an argument vector, its standard output read into frames (whose size on entry is
// the room to read into); the time from its start until it has exited and every frame is in memory,
// or a negative value on failure (with one line on stderr).
double soxSeconds(const std::string& sox, const std::vector<std::string>& args, std::vector<float>& frames);

// The same, with sox's output read and dropped (a melody too long to hold): the bytes it wrote in
// `bytes`.
double soxSecondsDiscarding(const std::string& sox, const std::vector<std::string>& args, std::size_t& bytes);

// soxSeconds `runs` times, each with room for `roomFrames` frames; the times, or none after a failure.
// `frames` holds the last run's frames.
std::vector<double> soxRuns(const std::string& sox, const std::vector<std::string>& args, int runs,
                            std::size_t roomFrames, std::vector<float>& frames);

// The median of `v` (not empty).
double median(std::vector<double> v);

}  // namespace notica::bench
