#pragma once

#include "core/bit_cast.hpp"

#include <cstddef>
#include <cstdint>

namespace halvory
{

// NaN by the bit pattern, whatever its sign, so that the test does not depend on compiler flags.
[[gnu::always_inline]] inline bool isNaN(float v) noexcept
{
    return (bitCast<std::uint32_t>(v) & 0x7fffffffu) > 0x7f800000u;
}

// How control ports reach an engine, in both plugins. Row i of a parameter table (minimum,
// maximum and a setter of `Engine`) goes with controls[i]: a bound port that holds a number is
// clamped to the row's range and passed to the setter when it differs from lastApplied[i] (0.0
// and -0.0 count as equal), or when applied[i] is clear, which activate does to force every row.
// A port that is unbound or holds NaN leaves its row as it was.
template <class Engine, class Spec, std::size_t N>
void applyChangedControls(const Spec (&specs)[N], const float* const (&controls)[N],
                          float (&lastApplied)[N], bool (&applied)[N], Engine& engine) noexcept
{
    for (std::size_t i = 0; i < N; ++i) {
        if (controls[i] == nullptr) {
            continue;
        }
        const float value = *controls[i];
        if (isNaN(value)) {
            continue;
        }
        const Spec& spec    = specs[i];
        const float clamped = (value < spec.minimum)   ? spec.minimum
                              : (value > spec.maximum) ? spec.maximum
                                                       : value;
        if (applied[i] && lastApplied[i] == clamped) {
            continue;
        }
        applied[i]     = true;
        lastApplied[i] = clamped;
        (engine.*spec.setter)(clamped);
    }
}

} // namespace halvory
