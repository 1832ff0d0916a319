#pragma once

#include "core/bit_cast.hpp"
#include "core/no_fast_math.hpp"

#include <cstdint>

// Halvory's loop and the cabinet's amplifier are specified as sequences of single-precision
// operations in which some multiply-adds are rounded once. Both policies below give that single
// rounding; the loops are templates over them, so the arithmetic is written once and
// instantiated per policy.

namespace halvory
{

// floor() without libm, for CPUs without a rounding instruction. Floats of magnitude 2^23 and
// above are whole already; below that the truncation fits an int32. The sign is copied back
// so that floor(-0.0) stays -0.0.
[[gnu::always_inline]] inline float floorWithoutLibm(float u) noexcept
{
    if (!(__builtin_fabsf(u) < 8388608.0f)) {
        return u;
    }
    float whole = static_cast<float>(static_cast<std::int32_t>(u));
    if (whole > u) {
        whole -= 1.0f;
    }
    return __builtin_copysignf(whole, u);
}

// One fused instruction. Only valid inside code compiled for a CPU with FMA (all of AArch64, or
// an x86-64 function with the "fma" target, which implies SSE4.1): anywhere else the builtins
// become libm calls.
struct HardwareFma
{
    [[gnu::always_inline]] static inline float apply(float a, float b, float c) noexcept
    {
        return __builtin_fmaf(a, b, c);
    }
    [[gnu::always_inline]] static inline float floor(float u) noexcept
    {
        return __builtin_floorf(u);
    }
};

// Correctly rounded a * b + c (and floor) on any CPU, without a library call. The product of two
// floats is exact in double precision; the double sum is then rounded to odd (the exact error,
// found with TwoSum, decides whether the last bit moves), and narrowing a round-to-odd double with
// at least two spare bits gives the correctly rounded float.
struct RoundToOddFma
{
    static constexpr std::uint64_t kDoubleExponent = 0x7ff0000000000000u;

    [[gnu::always_inline]] static inline float apply(float a, float b, float c) noexcept
    {
        const double  product     = static_cast<double>(a) * static_cast<double>(b);
        const double  addend      = static_cast<double>(c);
        const double  sum         = product + addend;
        const double  productPart = sum - addend;
        const double  addendPart  = sum - productPart;
        const double  error       = (product - productPart) + (addend - addendPart);
        std::uint64_t bits        = bitCast<std::uint64_t>(sum);
        // An infinite or NaN sum is already the result (its error is NaN): stepping its bits
        // would turn -inf into a NaN and +inf into DBL_MAX.
        const bool finite = (bits & kDoubleExponent) != kDoubleExponent;
        if (finite && error != 0.0 && (bits & 1u) == 0u) {
            // Step to the neighbour on the side of the exact value: away from zero when the
            // error has the sum's sign, towards zero otherwise.
            const bool awayFromZero = (error > 0.0) == (sum > 0.0);
            bits                    = awayFromZero ? bits + 1u : bits - 1u;
        }
        return static_cast<float>(bitCast<double>(bits));
    }
    [[gnu::always_inline]] static inline float floor(float u) noexcept
    {
        return floorWithoutLibm(u);
    }
};

// The policy for code outside the per-frame loop: hardware where the whole build may use it.
#if defined(__aarch64__) || defined(__FMA__)
using DefaultFma = HardwareFma;
#else
using DefaultFma = RoundToOddFma;
#endif

} // namespace halvory
