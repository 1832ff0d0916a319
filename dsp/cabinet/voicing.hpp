#pragma once

#include "cabinet/filter_sections.hpp"
#include "core/units.hpp"

namespace halvory
{

// sqrt(x) for x of 1 or more, at compile time: Newton's steps from above, until they stop.
constexpr float compiledSquareRoot(float x) noexcept
{
    float root = x;
    for (int step = 0; step < 64; ++step) {
        root = 0.5f * (root + x / root);
    }
    return root;
}

// The voicing of the cabinet's parts, each an analog prototype taken through the bilinear
// transform (minimum-phase, so it adds no latency of its own to report):
// - the amplifier, flat only from about 30 Hz up: the first-order high-pass of a coupling
//   capacitor, at 35 Hz on the input, so that no DC reaches the speakers;
// - the horn's compression driver on its horn, a band-pass. Its diaphragm is a mass on a springy
//   suspension, which the maker tunes to resonate where the horn begins to load it, at the
//   bottom of the horn's range (kHornResonanceHz). Below the resonance the suspension holds the
//   diaphragm back and the mouth, small against the wavelength, radiates little: 12 dB an
//   octave. At it the diaphragm rings, damped by the horn's throat and the coil: the honk of the
//   horn's midrange. Above it the throat takes the diaphragm's motion as a resistance, which
//   holds the band flat: the second-order high-pass of the resonance, with its Q;
// - the same driver's diaphragm and phase plug, which give out above about 8 kHz and fall
//   steeply: a fourth-order Butterworth low-pass at 8 kHz on the horn's band;
// - the 15-inch woofer under the drum, whose cone stops moving as one piece and whose voice
//   coil's inductance takes over above a couple of kHz: a second-order Butterworth low-pass at
//   2.5 kHz on the drum's band, gentle, and far enough above the crossover's default that the
//   bands still sum flat through the midrange;
// - the same woofer in its closed compartment, whose air stiffens the cone's suspension: the
//   second-order high-pass of a closed box at its resonance, below which the drum falls 12 dB
//   an octave.
// Each corner stays below 0.45 times the rate, as the crossover's does, where the warp is
// still a number of sensible size. The horn plays louder than the woofer for the same drive, as
// a horn-loaded driver does (kHornGain).
//
// The horn's band is then split once more, for its beam (rotor/rotor_paths.hpp): a mouth of radius
// a radiates evenly while the wavelength is long against it and beams once ka passes 1, so the
// upper band is the first-order high-pass at c / (2 pi a) of the horn's band.
//
// The five second-order sections run in the lanes of the split beside the crossover's
// (split_lanes.hpp); these hold their coefficients.
struct Voicing
{
    static constexpr float kAmplifierHz = 35.0f;
    static constexpr float kHornHz      = 8000.0f;
    static constexpr float kWooferHz    = 2500.0f;

    // The horn: 0.3 m from the driver to the mouth (the rotor's geometry, cabinet_engine.cpp),
    // a mouth 5 cm in radius and a throat of 2.5 cm across, the size of a compression driver's.
    static constexpr float kHornLengthMetres = 0.3f;
    static constexpr float kHornMouthMetres  = 0.05f;
    static constexpr float kHornThroatMetres = 0.0125f;
    // c / (2 pi a) for the mouth: about 1.1 kHz. Its circumference is a wavelength there; below
    // it the mouth is small against the wavelength, radiates little and sends the wave back.
    static constexpr float kHornMouthHz = kSpeedOfSound / (kTwoPi * kHornMouthMetres);
    // An exponential horn carries a wave only above m c / (4 pi), m = ln(S_mouth / S_throat) /
    // length its flare: about 250 Hz, far below what the small mouth lets it load.
    static_assert(kHornMouthMetres == 4.0f * kHornThroatMetres, "ln(S_mouth / S_throat) = 2 ln 4");
    static constexpr float kHornFlareHz =
        2.0f * 1.38629436f / kHornLengthMetres * kSpeedOfSound / (2.0f * kTwoPi);
    static_assert(kHornFlareHz < kHornMouthHz, "the mouth, not the flare, ends the loading");
    // The driver: an aluminium diaphragm 5 cm across, twice the throat's width, 1 g with its
    // coil and the air of the phase plug, whose suspension resonates where the horn begins to
    // load it. The throat's resistance seen through the diaphragm's larger area, rho c S_d^2 /
    // S_t (3.2 N s/m with rho = 1.2 kg/m^3), and the coil's damping through the tubes' output
    // transformer, which damps little (about 1 N s/m: (Bl)^2 / (R_coil + R_out) with Bl = 4 T m
    // and 16 ohms), set the resonance's Q = omega M / R: about 1.6.
    static constexpr float kHornResonanceHz    = kHornMouthHz;
    static constexpr float kDiaphragmMetres    = 0.025f; // radius
    static constexpr float kDiaphragmKilograms = 0.001f;
    static constexpr float kAirDensity         = 1.2f; // kg/m^3
    static constexpr float kCoilDampingNsPerM  = 1.0f;
    static constexpr float kThroatDampingNsPerM =
        kAirDensity * kSpeedOfSound * kPi * (kDiaphragmMetres * kDiaphragmMetres) *
        (kDiaphragmMetres * kDiaphragmMetres) / (kHornThroatMetres * kHornThroatMetres);
    static constexpr float kHornResonanceQ = kTwoPi * kHornResonanceHz * kDiaphragmKilograms /
                                             (kThroatDampingNsPerM + kCoilDampingNsPerM);

    // The woofer: a 15-inch cone resonating at 30 Hz in free air (total Q 0.4), whose suspension
    // is as stiff as 300 litres of air, in a closed compartment of 100 litres. The box's air adds
    // its stiffness to the suspension's, which raises both the resonance and its Q by
    // sqrt(1 + V_as / V_b) = 2: 60 Hz and 0.8.
    static constexpr float kWooferFreeAirHz = 30.0f;
    static constexpr float kWooferFreeAirQ  = 0.4f;
    static constexpr float kWooferAirLitres = 300.0f; // V_as
    static constexpr float kBoxLitres       = 100.0f; // V_b
    static constexpr float kBoxStiffening =
        compiledSquareRoot(1.0f + kWooferAirLitres / kBoxLitres);
    static constexpr float kBoxHz = kWooferFreeAirHz * kBoxStiffening;
    static constexpr float kBoxQ  = kWooferFreeAirQ * kBoxStiffening;

    // For the same power a horn-loaded compression driver gives several times the sound of a
    // cone: about 7 % of the power against the woofer's reference efficiency
    // 4 pi^2 f_s^3 V_as / (c^3 Q_es), 1.8 % with its electrical Q_es of 0.45. The horn's band
    // plays louder by the root of their ratio, the woofer's at its own level.
    static constexpr float kWooferElectricalQ = 0.45f;
    static constexpr float kWooferEfficiency =
        (2.0f * kTwoPi * kPi) * (kWooferFreeAirHz * kWooferFreeAirHz * kWooferFreeAirHz) *
        (kWooferAirLitres * 0.001f) /
        (kSpeedOfSound * kSpeedOfSound * kSpeedOfSound * kWooferElectricalQ);
    static constexpr float kHornEfficiency = 0.07f;
    static constexpr float kHornGain = compiledSquareRoot(kHornEfficiency / kWooferEfficiency);

    FirstOrderSection amplifier;
    FirstOrderSection mouth; // the horn's upper band
    // The horn's resonance, then the two sections of its roll-off; the woofer's roll-off, then
    // its box.
    FilterSection hornResonance, horn1, horn2, woofer, box;

    Voicing() noexcept { prepare(48000.0f); }
    void prepare(float rate) noexcept; // coefficients for the rate; clears the state
    void reset() noexcept;
};

} // namespace halvory
