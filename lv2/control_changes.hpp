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

// What an unbound port is watched as: a quiet NaN, which the rows skip as they skip the port.
inline constexpr float kUnboundControl = __builtin_nanf("");

// Where a row's port is watched from: the port, or kUnboundControl for an unbound one, so that
// a pass over the ports reads every one without a test.
inline const float* watchedFrom(const float* control) noexcept
{
    return control != nullptr ? control : &kUnboundControl;
}

// Records in `seen` the bits every watched port holds, and tells whether any differ from those
// it held: if none do, applyChangedControls would apply nothing, each row passing the same
// value, or the same NaN, to the same test as when they were recorded. One pass, which a run
// whose controls all move pays as well.
template <std::size_t N>
bool recordControls(const float* const (&watched)[N], std::uint32_t (&seen)[N]) noexcept
{
    std::uint32_t moved = 0;
    for (std::size_t i = 0; i < N; ++i) {
        const auto bits = bitCast<std::uint32_t>(*watched[i]);
        moved |= bits ^ seen[i];
        seen[i] = bits;
    }
    return moved != 0;
}

} // namespace halvory
