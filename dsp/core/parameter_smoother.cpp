#include "core/parameter_smoother.hpp"

#include <cmath>

namespace halvory
{

void ParameterSmoother::configure(float rate, float ms) noexcept
{
    sampleRate = rate;
    timeMs     = ms;
    // A zero, negative or NaN time constant lands the next step on the target.
    coefficient = (timeMs > 0.0f) ? std::exp(-1000.0f / (sampleRate * timeMs)) : 0.0f;
}

} // namespace halvory
