// Halvory's level and preparation, through libm: in a file of their own, so that a module that
// calls neither (the cabinet's, whose bits are its own) imports no libm function.

#include "rotary_engine.hpp"

#include <cmath>

namespace halvory
{
namespace
{

constexpr float kNepersPerDecibel = 0.115129255f; // ln(10) / 20

} // namespace

void RotaryEngine::setLevel(float x) noexcept
{
    // The bottom of the range is silence, not -60 dB.
    levelSmoother.target = (x <= -60.0f) ? 0.0f
                           : (x > 12.0f) ? kMaxLevelGain
                                         : std::exp(x * kNepersPerDecibel);
}

void RotaryEngine::prepare(float rate)
{
    ParameterSmoother smoother;
    smoother.configure(rate, kSmoothingMs);
    prepare(rate, smoother.coefficient);
}

} // namespace halvory
