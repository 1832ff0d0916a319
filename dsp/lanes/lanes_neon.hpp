#pragma once

// The lane set of AArch64: four float lanes of Advanced SIMD, which every AArch64 CPU has, with
// the same operations as the x86-64 sets (lanes_x86.hpp). FPCR.FZ applies to these
// instructions as it does to the scalar ones.

#include "lanes/vector_target.hpp"

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

namespace halvory::lanes
{

struct Neon
{
    using F                              = float32x4_t;
    using I                              = int32x4_t;
    using M                              = uint32x4_t;
    static constexpr std::int32_t kWidth = 4;

    struct Taps
    {
        F y2, y1, y0, newer;
    };

    HALVORY_LANE static F splat(float x) { return vdupq_n_f32(x); }
    HALVORY_LANE static F zero() { return vdupq_n_f32(0.0f); }
    // The value, unknown to the compiler from here on: a constant it cannot make again.
    HALVORY_LANE static F opaque(F v)
    {
        asm("" : "+w"(v));
        return v;
    }
    HALVORY_LANE static F    load(const float* p) { return vld1q_f32(p); }
    HALVORY_LANE static void store(float* p, F v) { vst1q_f32(p, v); }
    HALVORY_LANE static F    add(F a, F b) { return vaddq_f32(a, b); }
    HALVORY_LANE static F    sub(F a, F b) { return vsubq_f32(a, b); }
    HALVORY_LANE static F    mul(F a, F b) { return vmulq_f32(a, b); }
    HALVORY_LANE static F    div(F a, F b) { return vdivq_f32(a, b); }
    HALVORY_LANE static F    sqrt(F v) { return vsqrtq_f32(v); }
    HALVORY_LANE static F    mulAdd(F a, F b, F c) { return vfmaq_f32(c, a, b); } // a*b + c, fused
    HALVORY_LANE static F negMulAdd(F a, F b, F c) { return vfmsq_f32(c, a, b); } // c - a*b, fused
    HALVORY_LANE static F floor(F v) { return vrndmq_f32(v); }
    HALVORY_LANE static F andBits(F a, F b)
    {
        return vreinterpretq_f32_u32(vandq_u32(vreinterpretq_u32_f32(a), vreinterpretq_u32_f32(b)));
    }
    HALVORY_LANE static F orBits(F a, F b)
    {
        return vreinterpretq_f32_u32(vorrq_u32(vreinterpretq_u32_f32(a), vreinterpretq_u32_f32(b)));
    }
    HALVORY_LANE static F xorBits(F a, F b)
    {
        return vreinterpretq_f32_u32(veorq_u32(vreinterpretq_u32_f32(a), vreinterpretq_u32_f32(b)));
    }
    HALVORY_LANE static F andNotBits(F a, F b) // ~a & b
    {
        return vreinterpretq_f32_u32(vbicq_u32(vreinterpretq_u32_f32(b), vreinterpretq_u32_f32(a)));
    }
    HALVORY_LANE static M lessThan(F a, F b) { return vcltq_f32(a, b); }
    HALVORY_LANE static M lessEqual(F a, F b) { return vcleq_f32(a, b); }
    HALVORY_LANE static M equal(F a, F b) { return vceqq_f32(a, b); }
    HALVORY_LANE static M both(M a, M b) { return vandq_u32(a, b); }
    HALVORY_LANE static F select(M m, F yes, F no) { return vbslq_f32(m, yes, no); }
    HALVORY_LANE static M finite(F v)
    {
        const uint32x4_t exponent = vdupq_n_u32(0x7f800000u);
        return vmvnq_u32(vceqq_u32(vandq_u32(vreinterpretq_u32_f32(v), exponent), exponent));
    }
    HALVORY_LANE static I splatInt(std::int32_t x) { return vdupq_n_s32(x); }
    HALVORY_LANE static I laneIndex()
    {
        alignas(16) static constexpr std::int32_t kLanes[4] = {0, 1, 2, 3};
        return vld1q_s32(kLanes);
    }
    HALVORY_LANE static I            truncate(F v) { return vcvtq_s32_f32(v); }
    HALVORY_LANE static F            toFloat(I v) { return vcvtq_f32_s32(v); }
    HALVORY_LANE static I            addInt(I a, I b) { return vaddq_s32(a, b); }
    HALVORY_LANE static I            subInt(I a, I b) { return vsubq_s32(a, b); }
    HALVORY_LANE static M            equalInt(I a, I b) { return vceqq_s32(a, b); }
    HALVORY_LANE static std::int32_t firstInt(I v) { return vgetq_lane_s32(v, 0); }
    static constexpr bool            kLoadsShifted = true;

    HALVORY_LANE static F loadAt(const unsigned char* bytes, std::int32_t offset)
    {
        return vld1q_f32(reinterpret_cast<const float*>(bytes + offset));
    }

    // The first five floats of each of four rows, as five columns. Each de-interleaving load
    // takes two rows and gives, in its vector k, floats k and k + 4 of both; an unzip then keeps
    // floats k of two such loads, or for the fifth column floats 4. Hence rows of exactly eight.
    template <std::size_t Stride>
    HALVORY_LANE static void columnsOfRows(const float (*rows)[Stride], F (&columns)[5])
    {
        static_assert(Stride == 8, "two rows are read as one sixteen-float de-interleaving load");
        const float32x4x4_t first  = vld4q_f32(rows[0]);
        const float32x4x4_t second = vld4q_f32(rows[2]);
        for (int k = 0; k < 4; ++k) {
            columns[k] = vuzp1q_f32(first.val[k], second.val[k]);
        }
        columns[4] = vuzp2q_f32(first.val[0], second.val[0]);
    }

    HALVORY_LANE static Taps loadTapsNear(const float* window, I oldest)
    {
        return loadTaps(window, oldest);
    }
    // Each frame's read is four adjacent samples, one load; a 4x4 transpose gives the taps.
    HALVORY_LANE static Taps loadTaps(const float* window, I oldest)
    {
        // Byte offsets: a load takes a sign-extended 32-bit offset as it is, but not scaled.
        const auto*     bytes = reinterpret_cast<const unsigned char*>(window);
        const int32x4_t at    = vshlq_n_s32(oldest, 2);
        const F         r0    = loadAt(bytes, vgetq_lane_s32(at, 0));
        const F         r1    = loadAt(bytes, vgetq_lane_s32(at, 1));
        const F         r2    = loadAt(bytes, vgetq_lane_s32(at, 2));
        const F         r3    = loadAt(bytes, vgetq_lane_s32(at, 3));
        const F         t0 = vtrn1q_f32(r0, r1), t1 = vtrn2q_f32(r0, r1);
        const F         t2 = vtrn1q_f32(r2, r3), t3 = vtrn2q_f32(r2, r3);
        // Then the 64-bit halves: lanes 0-1 of one with lanes 0-1 of the other, and 2-3 alike.
        const float64x2_t u0 = vreinterpretq_f64_f32(t0), u1 = vreinterpretq_f64_f32(t1);
        const float64x2_t u2 = vreinterpretq_f64_f32(t2), u3 = vreinterpretq_f64_f32(t3);
        return {
            vreinterpretq_f32_f64(vtrn1q_f64(u0, u2)), vreinterpretq_f32_f64(vtrn1q_f64(u1, u3)),
            vreinterpretq_f32_f64(vtrn2q_f64(u0, u2)), vreinterpretq_f32_f64(vtrn2q_f64(u1, u3))};
    }
};

} // namespace halvory::lanes
