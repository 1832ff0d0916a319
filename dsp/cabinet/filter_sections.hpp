#pragma once

// The cabinet's filter sections: trapezoidal state-variable sections, whose coefficients the
// crossover and the voicing compute and whose steps the split runs (split_lanes.hpp), and the
// first-order sections of the amplifier's and the horn mouth's high-passes.

#include "core/portable_math.hpp"
#include "core/units.hpp"

namespace halvory
{

// The update of a trapezoidal state-variable section's two integrators, written as matrix
// rows, so that a frame waits on only a product and two sums of the frame before:
//   new1 = keep1 * old1 + feed * (x - old2),  new2 = (feed * old1 + keep2 * old2) + feedX * x,
// which is new1 = 2 * band - old1 and new2 = 2 * low - old2 with band and low expanded.
struct IntegratorRows
{
    float keep1, feed, keep2, feedX;
};

// The rows for the warped frequency g and the damping 1 / Q. Plain operations: the caller holds
// round-to-nearest.
inline IntegratorRows integratorRowsFor(float g, float damping) noexcept
{
    const float a1 = 1.0f / (1.0f + g * (g + damping));
    const float a2 = g * a1;
    const float a3 = g * a2;
    return {2.0f * a1 - 1.0f, 2.0f * a2, 1.0f - 2.0f * a3, 2.0f * a3};
}

// tan(pi * frequency / rate), the bilinear transform's warped frequency, with the frequency held
// well below the Nyquist frequency, where the warp grows without bound.
inline float warpedFrequency(float hz, float rate) noexcept
{
    const float limit = 0.45f * rate;
    const float f     = hz < limit ? hz : limit;
    return portable::tangent(kPi * f / rate);
}

// The coefficients of one second-order section, in the crossover's form (crossover.hpp), and of
// its output: a mix of its input and of the sums of each integrator's old and new state, which
// are twice the band-pass and twice the low-pass output. The split runs it (split_lanes.hpp).
struct FilterSection
{
    float keep1 = 1.0f, feed = 0.0f, keep2 = 1.0f, feedX = 0.0f;
    float fromInput = 0.0f, fromBand = 0.0f, fromLow = 0.5f;

    // For the warped frequency g = tan(pi * frequency / rate) and the damping 1 / Q. Plain
    // operations: the caller holds round-to-nearest.
    void setLowPass(float g, float damping) noexcept
    {
        setRows(g, damping);
        fromInput = 0.0f;
        fromBand  = 0.0f;
        fromLow   = 0.5f;
    }
    // x - band / Q - low, times `gain`.
    void setHighPass(float g, float damping, float gain = 1.0f) noexcept
    {
        setRows(g, damping);
        fromInput = gain;
        fromBand  = -0.5f * damping * gain;
        fromLow   = -0.5f * gain;
    }

private:
    void setRows(float g, float damping) noexcept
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

} // namespace halvory
