#pragma once

// Test tones, in double precision, and the level of one of their frequencies in a signal: what
// the tests and the amplifier's benchmark measure a sound with (tone_bins.hpp for a spectrum).

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

namespace halvory::analysis
{

// A sine of `hz` at `rate`, `frames` long, computed in double precision.
inline std::vector<float> sine(double hz, double rate, std::size_t frames, double amplitude = 1.0)
{
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        out[i] = static_cast<float>(amplitude *
                                    std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate));
    }
    return out;
}

// The amplitude of the `hz` component of y over one second from `from`: a whole number of
// periods for a whole number of Hz, so the other components cancel exactly.
inline double amplitudeAt(const std::vector<float>& y, double hz, double rate, std::size_t from)
{
    const auto window = static_cast<std::size_t>(rate);
    double     re = 0.0, im = 0.0;
    for (std::size_t i = 0; i < window; ++i) {
        const double phase = 2.0 * M_PI * hz * static_cast<double>(from + i) / rate;
        re += static_cast<double>(y[from + i]) * std::cos(phase);
        im += static_cast<double>(y[from + i]) * std::sin(phase);
    }
    return 2.0 * std::hypot(re, im) / static_cast<double>(window);
}

// Uniform white noise in [-amplitude, amplitude], the same for the same seed.
inline std::vector<float> noise(std::size_t frames, unsigned seed, float amplitude)
{
    std::mt19937                          random(seed);
    std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
    std::vector<float>                    samples(frames);
    for (float& s : samples) {
        s = uniform(random);
    }
    return samples;
}

} // namespace halvory::analysis
