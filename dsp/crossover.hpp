#pragma once

#include "integrator_rows.hpp"
#include "portable_math.hpp"

#include <cstdint>

namespace halvory
{

// A Linkwitz-Riley crossover of the fourth order: each band is a Butterworth section squared,
// so the two bands are in phase and sum to an allpass, flat in level at every frequency.
//
// Both sections are trapezoidal state-variable filters (two integrators each) at the same
// warped frequency. The first one's low-pass output feeds the second, which gives the low band,
// a Butterworth low-pass squared. The first one's allpass output, x - 2k * band, is exactly
// what the two bands of the pair sum to, so the high band is that allpass minus the low band:
// two sections do the work of four, and the bands sum to the allpass up to one rounding.
//
// Each integrator's update is written as a matrix row, so that a frame waits on only a
// product and two sums of the frame before; the outputs are the mean of an integrator's old
// and new state.
//
// The setters compute in plain operations (portable_math.hpp) and in the caller's rounding mode,
// which the cabinet holds at round-to-nearest.
//
// A new frequency glides in over about 20 ms, evenly in octaves: a glide in linear terms would
// cover most of the way up in its first step and throw a tone from one band into the other at
// once, with a click in each band. The coefficients follow it every 32 frames, counted from the
// frame at which the glide began, so that the output does not depend on how the host splits its
// blocks.
struct Crossover
{
    static constexpr float kMinimumHz = 100.0f;
    static constexpr float kMaximumHz = 4000.0f;

    static constexpr std::uint32_t kGlideStepFrames = 32;
    // Inputs beyond this (or not finite) enter the integrators as silence: 200 dB above full
    // scale, where no audio goes, and far enough below the float range that no state derived
    // from admitted inputs can overflow. A bad sample then passes without a trace instead of
    // filling the state with NaN for good.
    static constexpr float kInputLimit = 1e10f;

    float sampleRate  = 48000.0f;
    float frequencyHz = 800.0f;
    // The warped frequency tan(pi * frequency / rate), its target and its glide, which moves
    // the warp's natural logarithm: the share of the distance left after one step of
    // kGlideStepFrames.
    float         warp          = 0.0f;
    float         warpTarget    = 0.0f;
    float         logWarp       = 0.0f;
    float         logWarpTarget = 0.0f;
    float         warpRetention = 0.0f;
    std::uint32_t framesToStep  = kGlideStepFrames;
    // The rows of the integrators' update, for `warp`.
    float keep1 = 0.0f, feed = 0.0f, keep2 = 0.0f, feedX = 0.0f;
    float first1 = 0.0f, first2 = 0.0f; // the first section's integrators
    float second1 = 0.0f, second2 = 0.0f;

    Crossover() noexcept;
    void prepare(float rate) noexcept; // clears the state
    void setFrequency(float hz) noexcept;
    void landGlide() noexcept; // the frequency on its target; the state carries on
    void reset() noexcept;     // silent state, the frequency on its target

    struct Bands
    {
        float low;
        float high;
    };

    bool settled() const noexcept { return warp == warpTarget; }

    // One frame. `Gliding` counts down to the next step of the glide; without it the
    // coefficients stay as they are.
    template <bool Gliding> [[gnu::always_inline]] inline Bands split(float input) noexcept
    {
        return splitAdmitted<Gliding>(admitted(input));
    }

    // The input as the integrators may take it in. NaN fails the comparison. A select, off the
    // integrators' chain of dependencies.
    [[gnu::always_inline]] static inline float admitted(float input) noexcept
    {
        return __builtin_fabsf(input) <= kInputLimit ? input : 0.0f;
    }

    // One frame of an input that has passed `admitted`, or a filter of bounded gain after it.
    template <bool Gliding> [[gnu::always_inline]] inline Bands splitAdmitted(float x) noexcept
    {
        if constexpr (Gliding) {
            if (--framesToStep == 0) {
                stepGlide();
            }
        }
        const float next1   = keep1 * first1 + feed * (x - first2);
        const float next2   = (feed * first1 + keep2 * first2) + feedX * x;
        const float band    = 0.5f * (first1 + next1);
        const float low     = 0.5f * (first2 + next2);
        first1              = next1;
        first2              = next2;
        const float allpass = x - kTwiceDamping * band;
        const float after1  = keep1 * second1 + feed * (low - second2);
        const float after2  = (feed * second1 + keep2 * second2) + feedX * low;
        const float lowBand = 0.5f * (second2 + after2);
        second1             = after1;
        second2             = after2;
        return {lowBand, allpass - lowBand};
    }

    void stepGlide() noexcept
    {
        framesToStep         = kGlideStepFrames;
        const float distance = logWarp - logWarpTarget;
        const float next     = logWarpTarget + warpRetention * distance;
        // Without these a glide could stall just short of its target.
        if (next == logWarp || __builtin_fabsf(distance) < 1e-7f) {
            logWarp = logWarpTarget;
            warp    = warpTarget;
        } else {
            logWarp = next;
            warp    = portable::exponential(next);
            if (warp == warpTarget) {
                logWarp = logWarpTarget;
            }
        }
        setCoefficients(warp);
    }

    void setCoefficients(float g) noexcept
    {
        const IntegratorRows rows = integratorRowsFor(g, kDamping);
        keep1                     = rows.keep1;
        feed                      = rows.feed;
        keep2                     = rows.keep2;
        feedX                     = rows.feedX;
    }

    static constexpr float kDamping      = 1.4142135f; // 1 / Q of a Butterworth section
    static constexpr float kTwiceDamping = 2.828427f;
};

} // namespace halvory
