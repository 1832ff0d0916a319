#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace halvory::test
{

// The rotary effect written out plainly from its formulas, one line per rounding step and
// std::fmaf wherever a step is rounded once. Slow and obvious on purpose: the engine must
// match it bit for bit.
class ReferenceRotary
{
public:
    explicit ReferenceRotary(float rate);

    // Controls in their own units: degrees, decibels, milliseconds.
    void setControls(float depth, float micAngleDegrees, float crosstalk, float levelDb,
                     float dopplerMs);
    // Lands every glide on its target, as after an activation.
    void settle();
    void render(const float* audio, const float* position, float* outA, float* outB,
                std::size_t frames);

    float       baseDelay() const { return baseDelay_; }
    std::size_t historyLength() const { return history_.size(); }

private:
    struct Glide
    {
        float coefficient = 0.0f;
        float target      = 0.0f;
        float current     = 0.0f;
        float step();
    };

    float readCatmullRom(float delay) const;

    float              sampleRate_;
    float              baseDelay_;
    std::vector<float> history_;
    std::size_t        newest_ = 0;
    Glide              depth_, micAngle_, crosstalk_, doppler_, level_;
};

} // namespace halvory::test
