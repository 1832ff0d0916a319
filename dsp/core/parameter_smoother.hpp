#pragma once

#include "core/fused_multiply_add.hpp"

namespace halvory
{

// One-pole glide from `current` toward `target`, advanced once per frame. The owner writes
// `target`; only `step` and `snap` move `current`.
struct ParameterSmoother
{
    float sampleRate  = 48000.0f;
    float timeMs      = 20.0f;
    float coefficient = 0.0f; // share of the remaining distance left after one step
    float target      = 0.0f;
    float current     = 0.0f;

    void  configure(float rate, float ms) noexcept;
    float step() noexcept { return stepWith<DefaultFma>(); }
    void  snap() noexcept { current = target; }
    // Bit for bit: -0.0 against a target of 0.0 still has a step to take.
    bool settled() const noexcept
    {
        return bitCast<std::uint32_t>(current) == bitCast<std::uint32_t>(target);
    }

    // The step with its multiply-add rounded by the given policy: Halvory's loop takes its
    // path's fused one, the cabinet's rotors a product and a sum rounded apart, as their lanes
    // compute.
    template <class Fma> [[gnu::always_inline]] inline float stepWith() noexcept
    {
        const float distance = current - target;
        float       next     = Fma::apply(coefficient, distance, target);
        // Without these two tests a glide would stall just short of its target forever.
        if (next == current || __builtin_fabsf(distance) < 1e-7f) {
            next = target;
        }
        current = next;
        return next;
    }
};

} // namespace halvory
