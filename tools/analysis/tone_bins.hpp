#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace halvory::analysis
{

// The frequency bins of a stretch of y that holds a whole number of periods of every component of
// interest, so that each lands on a bin of its own and a rectangular window leaks nothing:
// the amplitude of each bin from 1 up to Nyquist, by Goertzel's recursion in double.
inline std::vector<double> binAmplitudes(const std::vector<float>& y, std::size_t from,
                                         std::size_t length)
{
    std::vector<double> amplitudes(length / 2);
    for (std::size_t k = 1; k < length / 2; ++k) {
        const double w  = 2.0 * M_PI * static_cast<double>(k) / static_cast<double>(length);
        const double c  = 2.0 * std::cos(w);
        double       s1 = 0.0, s2 = 0.0;
        for (std::size_t n = 0; n < length; ++n) {
            const double s0 = static_cast<double>(y[from + n]) + c * s1 - s2;
            s2              = s1;
            s1              = s0;
        }
        const double re = s1 - 0.5 * c * s2, im = std::sin(w) * s2;
        amplitudes[k] = 2.0 * std::hypot(re, im) / static_cast<double>(length);
    }
    return amplitudes;
}

struct ToneAnalysis
{
    double thdDb;        // the harmonics' power against the fundamental's
    double worstOtherDb; // the strongest bin that is neither DC nor a harmonic, in dBc
};

// For a tone at bin `fundamental` of those amplitudes.
inline ToneAnalysis analysed(const std::vector<double>& amplitudes, std::size_t fundamental)
{
    double harmonics = 0.0, worst = 0.0;
    for (std::size_t k = 1; k < amplitudes.size(); ++k) {
        if (k % fundamental != 0) {
            worst = std::fmax(worst, amplitudes[k]);
        } else if (k != fundamental) {
            harmonics += amplitudes[k] * amplitudes[k];
        }
    }
    const double f = amplitudes[fundamental];
    return {10.0 * std::log10(harmonics / (f * f)), 20.0 * std::log10(worst / f)};
}

} // namespace halvory::analysis
