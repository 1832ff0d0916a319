#pragma once

#include "integrator_rows.hpp"

#include <cstdint>

namespace halvory
{

// One trapezoidal state-variable section, in the crossover's form (crossover.hpp): each
// integrator's update is a matrix row, so that a frame waits on only a product and two sums of
// the frame before, and the outputs are the mean of an integrator's old and new state.
struct FilterSection
{
    // The rows of the integrators' update.
    float keep1 = 1.0f, feed = 0.0f, keep2 = 1.0f, feedX = 0.0f;
    float state1 = 0.0f, state2 = 0.0f;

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
    void clear() noexcept { state1 = state2 = 0.0f; }

    [[gnu::always_inline]] inline float lowPass(float x) noexcept
    {
        const float next1 = keep1 * state1 + feed * (x - state2);
        const float next2 = (feed * state1 + keep2 * state2) + feedX * x;
        const float low   = 0.5f * (state2 + next2);
        state1            = next1;
        state2            = next2;
        return low;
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

// Four floats, one section a lane: GCC's and clang's vector types, which both compilers lower to
// SSE2 or NEON, each lane's operations rounded as the scalar ones.
using SectionLanes = float __attribute__((vector_size(16)));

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
// The three sections after the crossover run side by side in the lanes of one vector: the
// horn's first, the horn's second and the woofer's. The horn's second takes the first one's
// output two frames late, so that no frame waits on the frame before through another lane
// (that would add a lane's output and the next step's input to each frame's chain). A chunk's
// last two horn frames are finished on a copy of the section (finishHorn), which gives the
// same bits that the lane gives when it reaches them in the next chunk.
struct Voicing
{
    static constexpr float kAmplifierHz = 35.0f;
    static constexpr float kHornHz      = 8000.0f;
    static constexpr float kWooferHz    = 2500.0f;
    // c / (2 pi a) for a mouth of radius a = 5 cm: about 1.1 kHz.
    static constexpr float kHornMouthMetres = 0.05f;
    static constexpr float kHornMouthHz     = 343.0f / (6.2831853f * kHornMouthMetres);

    FirstOrderSection amplifier;
    FirstOrderSection mouth; // the horn's upper band, two frames late like the horn's band
    // Lane 0 the horn's first section, 1 its second, 2 the woofer; lane 3 idles.
    SectionLanes keep1{}, feed{}, keep2{}, feedX{};
    SectionLanes state1{}, state2{};
    // The horn's first section's last two outputs, the older one the second's next input.
    float hornOlder = 0.0f;
    float hornNewer = 0.0f;

    Voicing() noexcept { prepare(48000.0f); }
    void prepare(float rate) noexcept; // coefficients for the rate; clears the state
    void reset() noexcept;

    [[gnu::always_inline]] inline float fromAmplifier(float x) noexcept
    {
        return amplifier.highPass(x);
    }

    struct Speakers
    {
        float hornTwoFramesBack;      // the horn's band of two frames ago
        float hornUpperTwoFramesBack; // and its upper band
        float drum;                   // the drum's band of this frame
    };
    [[gnu::always_inline]] inline Speakers fromSpeakers(float hornBand, float drumBand) noexcept
    {
        const SectionLanes x     = {hornBand, hornOlder, drumBand, 0.0f};
        const SectionLanes next1 = keep1 * state1 + feed * (x - state2);
        const SectionLanes next2 = (feed * state1 + keep2 * state2) + feedX * x;
        const SectionLanes half  = {0.5f, 0.5f, 0.5f, 0.5f};
        const SectionLanes low   = half * (state2 + next2);
        state1                   = next1;
        state2                   = next2;
        hornOlder                = hornNewer;
        hornNewer                = low[0];
        return {low[1], mouth.highPass(low[1]), low[2]};
    }

    // The horn's second section's outputs and their upper bands for the last two frames of
    // `frames` (the frames before the chunk, n < 2, are already out), on copies: the lane's and
    // the mouth's state stay behind.
    void finishHorn(float* hornBand, float* hornUpper, std::uint64_t frames) const noexcept
    {
        FilterSection     copy{keep1[1], feed[1], keep2[1], feedX[1], state1[1], state2[1]};
        FirstOrderSection mouthCopy = mouth;
        const float       older     = copy.lowPass(hornOlder);
        const float       newer     = copy.lowPass(hornNewer);
        const float       olderUp   = mouthCopy.highPass(older);
        const float       newerUp   = mouthCopy.highPass(newer);
        if (frames >= 2) {
            hornBand[frames - 2]  = older;
            hornUpper[frames - 2] = olderUp;
        }
        hornBand[frames - 1]  = newer;
        hornUpper[frames - 1] = newerUp;
    }
};

} // namespace halvory
