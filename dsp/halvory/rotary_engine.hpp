#pragma once

#include "core/arithmetic_path.hpp"
#include "halvory/rotary_loop_state.hpp"

#include <cstdint>

namespace halvory
{

// Halvory's engine: one rotor and its two microphones, the loop's state (RotaryLoopState) with
// the controls that set its smoothers' targets and the preparation that fits it to a rate.
struct RotaryEngine : RotaryLoopState
{
    RotaryEngine();

    // Control values in their own units (degrees, decibels, milliseconds) to smoother targets.
    void setDepth(float x) noexcept;
    void setMicAngle(float x) noexcept;
    void setCrosstalk(float x) noexcept;
    void setLevel(float x) noexcept;
    void setDoppler(float x) noexcept;

    // Whether `prepare` can size the engine for this rate: positive, finite, and with a delay
    // length that an unsigned 64-bit power of two can hold.
    static bool supportsSampleRate(float rate) noexcept;

    // Fits the engine to a rate and clears it. Allocates; throws std::invalid_argument for a
    // rate that `supportsSampleRate` refuses (nothing changes then) and std::bad_alloc or
    // std::length_error when the storage cannot be had (the old storage stays intact).
    void prepare(float rate);
    void reset() noexcept;

    // inputs[0] audio, inputs[1] rotor position (10 units a turn); outputs[0] and outputs[1]
    // the two microphones, on `path` (one this CPU cannot run is replaced by the preferred
    // one). Runs under flush-to-zero (the caller's guard). A buffer may be both an input and
    // an output.
    void processOn(ArithmeticPath path, const float* const inputs[2], float* const outputs[2],
                   std::uint64_t frameCount) noexcept;
};

} // namespace halvory
