#pragma once
// Measurements on rendered frames for the tests: pitch from zero crossings, and the share of energy
// that lies away from a tone's harmonics.

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <vector>

namespace notica::test {

// Frequency from the rising zero crossings in frames [begin, end), each crossing placed between its
// two frames by linear interpolation. 0 when fewer than two crossings.
inline double zeroCrossingFrequency(const std::vector<float>& frames, std::size_t begin, std::size_t end,
                                    int sampleRate)
{
    double first = -1, last = -1;
    int crossings = 0;
    for (std::size_t i = begin + 1; i < end; ++i) {
        if (frames[i - 1] < 0.0f && frames[i] >= 0.0f) {
            const double t = static_cast<double>(i - 1) + frames[i - 1] / (frames[i - 1] - frames[i]);
            if (crossings == 0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0.0;
    return (crossings - 1) * static_cast<double>(sampleRate) / (last - first);
}

// In-place radix-2 FFT; the size must be a power of two.
inline void fft(std::vector<std::complex<double>>& x)
{
    const std::size_t n = x.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(x[i], x[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2.0 * std::numbers::pi / static_cast<double>(len));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1.0;
            for (std::size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = x[i + k];
                const std::complex<double> v = x[i + k + len / 2] * w;
                x[i + k] = u + v;
                x[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

// Energy within a few bins of every multiple of toneHz, against all other energy up to the Nyquist
// frequency (DC included), in dB, over `size` frames from `begin` under a 4-term Blackman-Harris window.
inline double harmonicPurityDb(const std::vector<float>& frames, std::size_t begin, std::size_t size,
                               double toneHz, int sampleRate)
{
    std::vector<std::complex<double>> x(size);
    for (std::size_t i = 0; i < size; ++i) {
        const double a = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(size - 1);
        const double w = 0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) - 0.01168 * std::cos(3 * a);
        x[i] = w * frames[begin + i];
    }
    fft(x);
    const double binHz = static_cast<double>(sampleRate) / static_cast<double>(size);
    constexpr double halfWidthBins = 6;  // the window's main lobe is 4 bins either side
    double harmonic = 0, other = 0;
    for (std::size_t bin = 0; bin <= size / 2; ++bin) {
        const double hz = static_cast<double>(bin) * binHz;
        const double nearest = std::round(hz / toneHz) * toneHz;
        const double energy = std::norm(x[bin]);
        if (nearest > 0 && std::abs(hz - nearest) <= halfWidthBins * binHz)
            harmonic += energy;
        else
            other += energy;
    }
    return 10.0 * std::log10(harmonic / other);
}

}  // namespace notica::test
