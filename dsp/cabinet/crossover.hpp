#pragma once

#include "cabinet/filter_sections.hpp"
#include "core/portable_math.hpp"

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
// This holds the frequency, its glide and the sections' coefficients (filter_sections.hpp);
// the two sections run as two lanes of the split (split_lanes.hpp), beside the voicing's.
//
// The setters compute in plain operations (core/portable_math.hpp) and in the caller's rounding
// mode, which the cabinet holds at round-to-nearest.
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

    Crossover() noexcept;
    void prepare(float rate) noexcept; // the frequency on its target at this rate
    void setFrequency(float hz) noexcept;
    void landGlide() noexcept; // the frequency on its target

    bool settled() const noexcept { return warp == warpTarget; }

    // The input as the integrators may take it in. NaN fails the comparison. A select, off the
    // integrators' chain of dependencies.
    [[gnu::always_inline]] static inline float admitted(float input) noexcept
    {
        return __builtin_fabsf(input) <= kInputLimit ? input : 0.0f;
    }

    // The glide's next step, which the split takes every kGlideStepFrames frames: inlined, so
    // that the split's kernels call nothing.
    [[gnu::always_inline]] inline void stepGlide() noexcept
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
