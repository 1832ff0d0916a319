#pragma once

#include "arithmetic_path.hpp"
#include "parameter_smoother.hpp"

#include <cstdint>
#include <vector>

namespace halvory
{

// All processing state of one rotor and its two microphones (a Halvory instance has one, a
// cabinet two): the delay line, five smoothers, the rate and the base delay around which the
// rotation swings the two read positions.
struct RotaryEngine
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

    static constexpr float kSmoothingMs  = 20.0f;     // the smoothers' time constant
    static constexpr float kMaxLevelGain = 3.981072f; // +12 dB

    RotaryEngine();

    // Control values in their own units (degrees, decibels, milliseconds) to smoother targets.
    void setDepth(float x) noexcept;
    void setMicAngle(float x) noexcept;
    void setCrosstalk(float x) noexcept;
    void setLevel(float x) noexcept;
    // The level as a linear gain, up to that of +12 dB: for a caller that makes its own gains
    // (the cabinet, which takes no libm function).
    void setLevelGain(float linearGain) noexcept;
    void setDoppler(float x) noexcept;

    // Whether `prepare` can size the engine for this rate: positive, finite, and with a delay
    // length that an unsigned 64-bit power of two can hold.
    static bool supportsSampleRate(float rate) noexcept;

    // Fits the engine to a rate and clears it. Allocates; throws std::invalid_argument for a
    // rate that `supportsSampleRate` refuses (nothing changes then) and std::bad_alloc or
    // std::length_error when the storage cannot be had (the old storage stays intact).
    void prepare(float rate);
    // The same with the smoothers' coefficient given, e^(-1000 / (rate * kSmoothingMs)), for a
    // caller that computes it itself (the cabinet).
    void prepare(float rate, float smootherCoefficient);
    void reset() noexcept;

    // inputs[0] audio, inputs[1] rotor position (10 units a turn); outputs[0] and outputs[1]
    // the two microphones. Runs under flush-to-zero (the caller's guard). A buffer may be both
    // an input and an output.
    void process(const float* const inputs[2], float* const outputs[2],
                 std::uint64_t frameCount) noexcept;
    // The same on a chosen path; a path this CPU cannot run is replaced by the preferred one.
    void processOn(ArithmeticPath path, const float* const inputs[2], float* const outputs[2],
                   std::uint64_t frameCount) noexcept;

    // The interpolated delay-line read of the loop, at the present write position.
    float readHermite(float delay) const noexcept;
};

// The loop's cosine: a polynomial, exact at 0 and ±pi, for arguments in [-pi, pi].
float fastCos(float a) noexcept;

} // namespace halvory
