#pragma once

#include "integrator_rows.hpp"

#include <cstdint>

namespace halvory
{

// The coefficients of one trapezoidal state-variable section, in the crossover's form
// (crossover.hpp): each integrator's update is a matrix row. The split runs it (split_lanes.hpp).
struct FilterSection
{
    float keep1 = 1.0f, feed = 0.0f, keep2 = 1.0f, feedX = 0.0f;

    // For the warped frequency g = tan(pi * frequency / rate) and the damping 1 / Q. Plain
    // operations: the caller holds round-to-nearest.
    void setCoefficients(float g, float damping) noexcept
    {
        const IntegratorRows rows = integratorRowsFor(g, damping);
        keep1                     = rows.keep1;
        feed                      = rows.feed;
        keep2                     = rows.keep2;
        feedX                     = rows.feedX;
    }
};

// A first-order trapezoidal section: one integrator, whose update waits on a product and a sum
// of the frame before.
struct FirstOrderSection
{
    float keep = 1.0f, feedX = 0.0f, toHigh = 1.0f;
    float state = 0.0f;

    // For the warped frequency g = tan(pi * frequency / rate).
    void setCoefficients(float g) noexcept
    {
        const float a = g / (1.0f + g);
        keep          = 1.0f - 2.0f * a;
        feedX         = 2.0f * a;
        toHigh        = 1.0f - a;
    }
    void clear() noexcept { state = 0.0f; }

    // x minus the low-pass output s + a (x - s).
    [[gnu::always_inline]] inline float highPass(float x) noexcept
    {
        const float high = toHigh * (x - state);
        state            = keep * state + feedX * x;
        return high;
    }
};

// The voicing of the cabinet's parts, each an analog prototype taken through the bilinear
// transform (minimum-phase, so it adds no latency of its own to report):
// - the amplifier, flat only from about 30 Hz up: the first-order high-pass of a coupling
//   capacitor, at 35 Hz on the input, so that no DC reaches the speakers;
// - the horn's compression driver, whose diaphragm and phase plug give out above about 8 kHz
//   and fall steeply: a fourth-order Butterworth low-pass at 8 kHz on the horn's band;
// - the 15-inch woofer under the drum, whose cone stops moving as one piece and whose voice
//   coil's inductance takes over above a couple of kHz: a second-order Butterworth low-pass at
//   2.5 kHz on the drum's band, gentle, and far enough above the crossover's default that the
//   bands still sum flat through the midrange.
// Each corner stays below 0.45 times the rate, as the crossover's does, where the warp is
// still a number of sensible size.
//
// The horn's band is then split once more, for its beam (rotor_paths.hpp): a mouth of radius a
// radiates evenly while the wavelength is long against it and beams once ka passes 1, so the
// upper band is the first-order high-pass at c / (2 pi a) of the horn's band.
//
// The three second-order sections run in the lanes of the split beside the crossover's
// (split_lanes.hpp); these hold their coefficients.
struct Voicing
{
    static constexpr float kAmplifierHz = 35.0f;
    static constexpr float kHornHz      = 8000.0f;
    static constexpr float kWooferHz    = 2500.0f;
    // c / (2 pi a) for a mouth of radius a = 5 cm: about 1.1 kHz.
    static constexpr float kHornMouthMetres = 0.05f;
    static constexpr float kHornMouthHz     = 343.0f / (6.2831853f * kHornMouthMetres);

    FirstOrderSection amplifier;
    FirstOrderSection mouth; // the horn's upper band
    FilterSection     horn1, horn2, woofer;

    Voicing() noexcept { prepare(48000.0f); }
    void prepare(float rate) noexcept; // coefficients for the rate; clears the state
    void reset() noexcept;

    [[gnu::always_inline]] inline float fromAmplifier(float x) noexcept
    {
        return amplifier.highPass(x);
    }
};

} // namespace halvory
