#pragma once

// One frame at a time, with the operations of a lane set (lanes_x86.hpp, lanes_neon.hpp) that
// a loop written over lanes needs for the frames left over after its last whole vector; the
// fused multiply-add by the given policy, rounded once as the lane sets' is.

#include "core/bit_cast.hpp"
#include "core/fused_multiply_add.hpp"
#include "lanes/vector_target.hpp"

#include <cstdint>

namespace halvory::lanes
{

template <class Fma> struct Scalar
{
    using F                              = float;
    using M                              = bool;
    static constexpr std::int32_t kWidth = 1;

    HALVORY_LANE static F    splat(float x) { return x; }
    HALVORY_LANE static F    zero() { return 0.0f; }
    HALVORY_LANE static F    load(const float* p) { return *p; }
    HALVORY_LANE static void store(float* p, F v) { *p = v; }
    HALVORY_LANE static F    add(F a, F b) { return a + b; }
    HALVORY_LANE static F    sub(F a, F b) { return a - b; }
    HALVORY_LANE static F    mul(F a, F b) { return a * b; }
    HALVORY_LANE static F    div(F a, F b) { return a / b; }
    HALVORY_LANE static F    sqrt(F v) { return __builtin_sqrtf(v); }
    HALVORY_LANE static F    mulAdd(F a, F b, F c) { return Fma::apply(a, b, c); }
    HALVORY_LANE static F    andNotBits(F a, F b)
    {
        return bitCast<float>(~bitCast<std::uint32_t>(a) & bitCast<std::uint32_t>(b));
    }
    HALVORY_LANE static M lessThan(F a, F b) { return a < b; }
    HALVORY_LANE static F select(M m, F yes, F no) { return m ? yes : no; }
};

} // namespace halvory::lanes
