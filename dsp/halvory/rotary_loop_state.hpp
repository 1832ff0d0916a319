#pragma once

#include "core/parameter_smoother.hpp"

#include <cstdint>
#include <vector>

namespace halvory
{

// What Halvory's loop reads and moves: one rotor's delay line, the five smoothers of its two
// microphones, the rate and the base delay around which the rotation swings the two read
// positions. RotaryEngine adds the controls and the preparation; the kernels see this alone.
struct RotaryLoopState
{
    std::vector<float> delayBuffer; // length is a power of two, so positions wrap with a mask
    ParameterSmoother  depthSmoother;
    ParameterSmoother  micAngleSmoother; // turns
    ParameterSmoother  crosstalkSmoother;
    ParameterSmoother  dopplerSmoother; // milliseconds
    float              sampleRate = 48000.0f;
    float              baseDelay  = 44.0f; // samples, always a whole number
    std::uint64_t      writeIndex = 0;     // slot of the next input sample
    ParameterSmoother  levelSmoother;      // linear gain
};

} // namespace halvory
