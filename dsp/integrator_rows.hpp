#pragma once

#include "portable_math.hpp"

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
    constexpr float kPi   = 3.14159265f;
    const float     limit = 0.45f * rate;
    const float     f     = hz < limit ? hz : limit;
    return portable::tangent(kPi * f / rate);
}

} // namespace halvory
