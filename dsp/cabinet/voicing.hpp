#pragma once

#include "cabinet/filter_sections.hpp"
#include "core/units.hpp"

namespace halvory
{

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
// The horn's band is then split once more, for its beam (rotor/rotor_paths.hpp): a mouth of radius
// a radiates evenly while the wavelength is long against it and beams once ka passes 1, so the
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
    static constexpr float kHornMouthHz     = kSpeedOfSound / (kTwoPi * kHornMouthMetres);

    FirstOrderSection amplifier;
    FirstOrderSection mouth; // the horn's upper band
    FilterSection     horn1, horn2, woofer;

    Voicing() noexcept { prepare(48000.0f); }
    void prepare(float rate) noexcept; // coefficients for the rate; clears the state
    void reset() noexcept;
};

} // namespace halvory
