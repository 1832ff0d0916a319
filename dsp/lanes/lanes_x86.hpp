#pragma once

// The lane sets of x86-64: what the loops written over lanes (Halvory's rotary loop, the
// cabinet's rotor paths and amplifier) ask of a vector of floats, one frame a lane, in AVX-512
// (sixteen lanes), AVX2 + FMA (eight) and SSE2 (four, with the software fused multiply-add on
// double lanes). Each is a handful of one-line operations; each loop is written once over them.
// Every operation is the lane-wise form of one scalar operation, rounded the same way, so each
// lane computes exactly what a loop's scalar form computes. Halvory's smoothers' rows are a type
// of their own (halvory/rotary_loop_rows.hpp); a lane set only turns them into columns, with the
// transpose that also gives a read's taps.
//
// Masks are whatever the instruction set compares into; `select` picks whole lanes and never
// blends arithmetically, so a NaN or an infinity in an unselected lane cannot leak.

#include "lanes/vector_target.hpp"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace halvory::lanes
{

// The first five floats of each of kWidth rows as five columns, through the lane set's
// transpose of four adjacent floats at kWidth places: floats 0-3 of the rows, then floats 4-7,
// of which only the first is kept.
#define HALVORY_COLUMNS_BY_TRANSPOSING                                                             \
    template <std::size_t Stride>                                                                  \
    HALVORY_LANE static void columnsOfRows(const float(*rows)[Stride], F(&columns)[5])             \
    {                                                                                              \
        static_assert(Stride >= 8, "each row is read as eight floats");                            \
        const float* low[kWidth];                                                                  \
        const float* high[kWidth];                                                                 \
        for (int k = 0; k < kWidth; ++k) {                                                         \
            low[k]  = rows[k];                                                                     \
            high[k] = rows[k] + 4;                                                                 \
        }                                                                                          \
        const Taps first = transposed(low);                                                        \
        columns[0]       = first.y2;                                                               \
        columns[1]       = first.y1;                                                               \
        columns[2]       = first.y0;                                                               \
        columns[3]       = first.newer;                                                            \
        columns[4]       = transposed(high).y2;                                                    \
    }

HALVORY_BEGIN_TARGET(HALVORY_AVX2_TARGETS)

struct Avx2
{
    using F                              = __m256;
    using I                              = __m256i;
    using M                              = __m256;
    static constexpr std::int32_t kWidth = 8;

    struct Taps
    {
        F y2, y1, y0, newer;
    };

    HALVORY_LANE static F    splat(float x) { return _mm256_set1_ps(x); }
    HALVORY_LANE static F    zero() { return _mm256_setzero_ps(); }
    HALVORY_LANE static F    opaque(F v) { return v; } // a constant operand costs nothing
    HALVORY_LANE static F    load(const float* p) { return _mm256_loadu_ps(p); }
    HALVORY_LANE static void store(float* p, F v) { _mm256_storeu_ps(p, v); }
    HALVORY_LANE static F    add(F a, F b) { return _mm256_add_ps(a, b); }
    HALVORY_LANE static F    sub(F a, F b) { return _mm256_sub_ps(a, b); }
    HALVORY_LANE static F    mul(F a, F b) { return _mm256_mul_ps(a, b); }
    HALVORY_LANE static F    div(F a, F b) { return _mm256_div_ps(a, b); }
    HALVORY_LANE static F    sqrt(F v) { return _mm256_sqrt_ps(v); }
    HALVORY_LANE static F    mulAdd(F a, F b, F c) { return _mm256_fmadd_ps(a, b, c); }
    HALVORY_LANE static F    negMulAdd(F a, F b, F c) { return _mm256_fnmadd_ps(a, b, c); }
    HALVORY_LANE static F    floor(F v)
    {
        return _mm256_round_ps(v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    }
    HALVORY_LANE static F andBits(F a, F b) { return _mm256_and_ps(a, b); }
    HALVORY_LANE static F orBits(F a, F b) { return _mm256_or_ps(a, b); }
    HALVORY_LANE static F xorBits(F a, F b) { return _mm256_xor_ps(a, b); }
    HALVORY_LANE static F andNotBits(F a, F b) { return _mm256_andnot_ps(a, b); }
    HALVORY_LANE static M lessThan(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
    HALVORY_LANE static M lessEqual(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
    HALVORY_LANE static M equal(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
    HALVORY_LANE static M both(M a, M b) { return _mm256_and_ps(a, b); }
    HALVORY_LANE static F select(M m, F yes, F no) { return _mm256_blendv_ps(no, yes, m); }
    HALVORY_LANE static M finite(F v)
    {
        const I exponent = _mm256_set1_epi32(0x7f800000);
        const I infinite =
            _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_castps_si256(v), exponent), exponent);
        return _mm256_castsi256_ps(_mm256_xor_si256(infinite, _mm256_set1_epi32(-1)));
    }
    HALVORY_LANE static I splatInt(std::int32_t x) { return _mm256_set1_epi32(x); }
    HALVORY_LANE static I laneIndex() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }
    HALVORY_LANE static I truncate(F v) { return _mm256_cvttps_epi32(v); }
    HALVORY_LANE static F toFloat(I v) { return _mm256_cvtepi32_ps(v); }
    HALVORY_LANE static I addInt(I a, I b) { return _mm256_add_epi32(a, b); }
    HALVORY_LANE static I subInt(I a, I b) { return _mm256_sub_epi32(a, b); }
    HALVORY_LANE static M equalInt(I a, I b)
    {
        return _mm256_castsi256_ps(_mm256_cmpeq_epi32(a, b));
    }
    HALVORY_LANE static std::int32_t firstInt(I v)
    {
        return _mm_cvtsi128_si32(_mm256_castsi256_si128(v));
    }
    // Reads near their lanes' slots take their taps from unaligned loads and blends, cheaper here
    // than the permutes of loadTapsNear.
    static constexpr bool kLoadsShifted = true;

    // As for AVX-512: vectors hold places (m, m + 4), one 4x4 transpose in each 128-bit half.
    HALVORY_LANE static Taps transposed(const float* const (&places)[kWidth])
    {
        F row[4];
        for (int m = 0; m < 4; ++m) {
            row[m] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(places[m])),
                                          _mm_loadu_ps(places[m + 4]), 1);
        }
        const F t0 = _mm256_unpacklo_ps(row[0], row[1]), t1 = _mm256_unpackhi_ps(row[0], row[1]);
        const F t2 = _mm256_unpacklo_ps(row[2], row[3]), t3 = _mm256_unpackhi_ps(row[2], row[3]);
        return {_mm256_shuffle_ps(t0, t2, 0x44), _mm256_shuffle_ps(t0, t2, 0xee),
                _mm256_shuffle_ps(t1, t3, 0x44), _mm256_shuffle_ps(t1, t3, 0xee)};
    }
    // As for AVX-512, over a stretch of 16 floats: each tap two permutes and a blend.
    HALVORY_LANE static Taps loadTapsNear(const float* line, I oldest)
    {
        const std::int32_t first = _mm_cvtsi128_si32(_mm256_castsi256_si128(oldest));
        const std::int32_t last  = _mm_extract_epi32(_mm256_extracti128_si256(oldest, 1), 3);
        if (last - first > 12 || last < first) {
            return loadTaps(line, oldest);
        }
        const F low    = _mm256_loadu_ps(line + first);
        const F high   = _mm256_loadu_ps(line + first + 8);
        const I seven  = _mm256_set1_epi32(7);
        I       offset = _mm256_sub_epi32(oldest, _mm256_set1_epi32(first));
        F       tap[4];
        for (int t = 0; t < 4; ++t) {
            // Offsets 8 and up are the second vector's, at offset - 8, which the permute's
            // three index bits give.
            const F fromHigh = _mm256_castsi256_ps(_mm256_cmpgt_epi32(offset, seven));
            tap[t]           = _mm256_blendv_ps(_mm256_permutevar8x32_ps(low, offset),
                                                _mm256_permutevar8x32_ps(high, offset), fromHigh);
            offset           = _mm256_add_epi32(offset, _mm256_set1_epi32(1));
        }
        return {tap[0], tap[1], tap[2], tap[3]};
    }
    HALVORY_LANE static Taps loadTaps(const float* window, I oldest)
    {
        alignas(32) std::int32_t at[kWidth];
        _mm256_store_si256(reinterpret_cast<I*>(at), oldest);
        const float* places[kWidth];
        for (int k = 0; k < kWidth; ++k) {
            places[k] = window + at[k];
        }
        return transposed(places);
    }
    HALVORY_COLUMNS_BY_TRANSPOSING
};

HALVORY_END_TARGET

HALVORY_BEGIN_TARGET(HALVORY_AVX512_TARGETS)

struct Avx512
{
    using F                              = __m512;
    using I                              = __m512i;
    using M                              = __mmask16;
    static constexpr std::int32_t kWidth = 16;

    struct Taps
    {
        F y2, y1, y0, newer; // oldest first
    };

    HALVORY_LANE static F    splat(float x) { return _mm512_set1_ps(x); }
    HALVORY_LANE static F    zero() { return _mm512_setzero_ps(); }
    HALVORY_LANE static F    opaque(F v) { return v; } // a constant operand costs nothing
    HALVORY_LANE static F    load(const float* p) { return _mm512_loadu_ps(p); }
    HALVORY_LANE static void store(float* p, F v) { _mm512_storeu_ps(p, v); }
    HALVORY_LANE static F    add(F a, F b) { return _mm512_add_ps(a, b); }
    HALVORY_LANE static F    sub(F a, F b) { return _mm512_sub_ps(a, b); }
    HALVORY_LANE static F    mul(F a, F b) { return _mm512_mul_ps(a, b); }
    HALVORY_LANE static F    div(F a, F b) { return _mm512_div_ps(a, b); }
    HALVORY_LANE static F    sqrt(F v) { return _mm512_sqrt_ps(v); }
    HALVORY_LANE static F    mulAdd(F a, F b, F c) { return _mm512_fmadd_ps(a, b, c); }  // a*b + c
    HALVORY_LANE static F negMulAdd(F a, F b, F c) { return _mm512_fnmadd_ps(a, b, c); } // c - a*b
    HALVORY_LANE static F floor(F v)
    {
        return _mm512_roundscale_ps(v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    }
    HALVORY_LANE static F andBits(F a, F b) { return _mm512_and_ps(a, b); }
    HALVORY_LANE static F orBits(F a, F b) { return _mm512_or_ps(a, b); }
    HALVORY_LANE static F xorBits(F a, F b) { return _mm512_xor_ps(a, b); }
    HALVORY_LANE static F andNotBits(F a, F b) { return _mm512_andnot_ps(a, b); } // ~a & b
    HALVORY_LANE static M lessThan(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_LT_OQ); }
    HALVORY_LANE static M lessEqual(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_LE_OQ); }
    HALVORY_LANE static M equal(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_EQ_OQ); }
    HALVORY_LANE static M both(M a, M b) { return static_cast<M>(a & b); }
    HALVORY_LANE static F select(M m, F yes, F no) { return _mm512_mask_blend_ps(m, no, yes); }
    HALVORY_LANE static M finite(F v)
    {
        const I exponent = _mm512_set1_epi32(0x7f800000);
        return _mm512_cmpneq_epi32_mask(_mm512_and_si512(_mm512_castps_si512(v), exponent),
                                        exponent);
    }
    HALVORY_LANE static I splatInt(std::int32_t x) { return _mm512_set1_epi32(x); }
    HALVORY_LANE static I laneIndex()
    {
        return _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    }
    HALVORY_LANE static I            truncate(F v) { return _mm512_cvttps_epi32(v); }
    HALVORY_LANE static F            toFloat(I v) { return _mm512_cvtepi32_ps(v); }
    HALVORY_LANE static I            addInt(I a, I b) { return _mm512_add_epi32(a, b); }
    HALVORY_LANE static I            subInt(I a, I b) { return _mm512_sub_epi32(a, b); }
    HALVORY_LANE static M            equalInt(I a, I b) { return _mm512_cmpeq_epi32_mask(a, b); }
    HALVORY_LANE static std::int32_t firstInt(I v)
    {
        return _mm_cvtsi128_si32(_mm512_castsi512_si128(v));
    }
    // Its two-vector permutes give the taps of near reads in fewer steps than loads and blends.
    static constexpr bool kLoadsShifted = false;

    // The four floats at each place are adjacent, so each place is one 16-byte load: vector m
    // holds places m, m + 4, m + 8 and m + 12 in its four 128-bit blocks, and a 4x4 transpose
    // inside each block gives the four vectors. For a read's taps, cheaper than four gathers.
    HALVORY_LANE static Taps transposed(const float* const (&places)[kWidth])
    {
        F row[4];
        for (int m = 0; m < 4; ++m) {
            F v    = _mm512_castps128_ps512(_mm_loadu_ps(places[m]));
            v      = _mm512_insertf32x4(v, _mm_loadu_ps(places[m + 4]), 1);
            v      = _mm512_insertf32x4(v, _mm_loadu_ps(places[m + 8]), 2);
            row[m] = _mm512_insertf32x4(v, _mm_loadu_ps(places[m + 12]), 3);
        }
        const F t0 = _mm512_unpacklo_ps(row[0], row[1]), t1 = _mm512_unpackhi_ps(row[0], row[1]);
        const F t2 = _mm512_unpacklo_ps(row[2], row[3]), t3 = _mm512_unpackhi_ps(row[2], row[3]);
        return {_mm512_shuffle_ps(t0, t2, 0x44), _mm512_shuffle_ps(t0, t2, 0xee),
                _mm512_shuffle_ps(t1, t3, 0x44), _mm512_shuffle_ps(t1, t3, 0xee)};
    }
    // Taps whose slots lie within a short stretch of the line, as a vector of frames reading
    // a slowly moving delay has them: two loads and a permute per tap, where the general load
    // takes sixteen and a transpose. The first lane's slot must have 32 readable floats from it;
    // lanes further apart than that take the general load.
    HALVORY_LANE static Taps loadTapsNear(const float* line, I oldest)
    {
        const std::int32_t first = _mm_cvtsi128_si32(_mm512_castsi512_si128(oldest));
        const std::int32_t last  = _mm_extract_epi32(_mm512_extracti32x4_epi32(oldest, 3), 3);
        if (last - first > 28 || last < first) {
            return loadTaps(line, oldest);
        }
        const F low    = _mm512_loadu_ps(line + first);
        const F high   = _mm512_loadu_ps(line + first + 16);
        const I offset = _mm512_sub_epi32(oldest, _mm512_set1_epi32(first));
        const I one    = _mm512_set1_epi32(1);
        const I next   = _mm512_add_epi32(offset, one);
        const I third  = _mm512_add_epi32(next, one);
        return {_mm512_permutex2var_ps(low, offset, high), _mm512_permutex2var_ps(low, next, high),
                _mm512_permutex2var_ps(low, third, high),
                _mm512_permutex2var_ps(low, _mm512_add_epi32(third, one), high)};
    }
    HALVORY_LANE static Taps loadTaps(const float* window, I oldest)
    {
        alignas(64) std::int32_t at[kWidth];
        _mm512_store_si512(at, oldest);
        const float* places[kWidth];
        for (int k = 0; k < kWidth; ++k) {
            places[k] = window + at[k];
        }
        return transposed(places);
    }
    HALVORY_COLUMNS_BY_TRANSPOSING
};

HALVORY_END_TARGET

// Four float lanes on any x86-64 CPU (the loop takes two at a time, as LanePair). The fused
// multiply-add is the float of a double sum, which is the correctly rounded result except for
// sums on a float midpoint or among the subnormals; for a vector with such a sum, rare enough
// to take a branch, the step is redone with RoundToOddFma's round-to-odd arithmetic. floor is
// floorWithoutLibm's, lane for lane. Both give the scalar software fused multiply-add's bits.
struct Sse2SoftwareFma
{
    using F                              = __m128;
    using I                              = __m128i;
    using M                              = __m128;
    static constexpr std::int32_t kWidth = 4;

    struct Taps
    {
        F y2, y1, y0, newer;
    };

    HALVORY_LANE static F    splat(float x) { return _mm_set1_ps(x); }
    HALVORY_LANE static F    zero() { return _mm_setzero_ps(); }
    HALVORY_LANE static F    opaque(F v) { return v; } // a constant operand costs nothing
    HALVORY_LANE static F    load(const float* p) { return _mm_loadu_ps(p); }
    HALVORY_LANE static void store(float* p, F v) { _mm_storeu_ps(p, v); }
    HALVORY_LANE static F    add(F a, F b) { return _mm_add_ps(a, b); }
    HALVORY_LANE static F    sub(F a, F b) { return _mm_sub_ps(a, b); }
    HALVORY_LANE static F    mul(F a, F b) { return _mm_mul_ps(a, b); }
    HALVORY_LANE static F    div(F a, F b) { return _mm_div_ps(a, b); }
    HALVORY_LANE static F    sqrt(F v) { return _mm_sqrt_ps(v); }
    HALVORY_LANE static F    andBits(F a, F b) { return _mm_and_ps(a, b); }
    HALVORY_LANE static F    orBits(F a, F b) { return _mm_or_ps(a, b); }
    HALVORY_LANE static F    xorBits(F a, F b) { return _mm_xor_ps(a, b); }
    HALVORY_LANE static F    andNotBits(F a, F b) { return _mm_andnot_ps(a, b); }
    HALVORY_LANE static M    lessThan(F a, F b) { return _mm_cmplt_ps(a, b); }
    HALVORY_LANE static M    lessEqual(F a, F b) { return _mm_cmple_ps(a, b); }
    HALVORY_LANE static M    equal(F a, F b) { return _mm_cmpeq_ps(a, b); }
    HALVORY_LANE static M    both(M a, M b) { return _mm_and_ps(a, b); }
    HALVORY_LANE static F    select(M m, F yes, F no)
    {
        return _mm_or_ps(_mm_and_ps(m, yes), _mm_andnot_ps(m, no));
    }
    HALVORY_LANE static M finite(F v)
    {
        const I exponent = _mm_set1_epi32(0x7f800000);
        const I infinite = _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(v), exponent), exponent);
        return _mm_castsi128_ps(_mm_xor_si128(infinite, _mm_set1_epi32(-1)));
    }
    HALVORY_LANE static I splatInt(std::int32_t x) { return _mm_set1_epi32(x); }
    HALVORY_LANE static I laneIndex() { return _mm_setr_epi32(0, 1, 2, 3); }
    HALVORY_LANE static I truncate(F v) { return _mm_cvttps_epi32(v); }
    HALVORY_LANE static F toFloat(I v) { return _mm_cvtepi32_ps(v); }
    HALVORY_LANE static I addInt(I a, I b) { return _mm_add_epi32(a, b); }
    HALVORY_LANE static I subInt(I a, I b) { return _mm_sub_epi32(a, b); }
    HALVORY_LANE static M equalInt(I a, I b) { return _mm_castsi128_ps(_mm_cmpeq_epi32(a, b)); }
    HALVORY_LANE static std::int32_t firstInt(I v) { return _mm_cvtsi128_si32(v); }
    static constexpr bool            kLoadsShifted = true;

    HALVORY_LANE static Taps transposed(const float* const (&places)[kWidth])
    {
        F y2 = _mm_loadu_ps(places[0]), y1 = _mm_loadu_ps(places[1]);
        F y0 = _mm_loadu_ps(places[2]), newer = _mm_loadu_ps(places[3]);
        _MM_TRANSPOSE4_PS(y2, y1, y0, newer);
        return {y2, y1, y0, newer};
    }
    HALVORY_LANE static Taps loadTaps(const float* window, I oldest)
    {
        alignas(16) std::int32_t at[kWidth];
        _mm_store_si128(reinterpret_cast<I*>(at), oldest);
        return transposed({window + at[0], window + at[1], window + at[2], window + at[3]});
    }
    HALVORY_COLUMNS_BY_TRANSPOSING

    // floorWithoutLibm, lane for lane: magnitudes of 2^23 and above (and NaN) are whole
    // already; below, the truncation steps down where it rose above the value, and the sign is
    // copied back so that -0.0 stays -0.0.
    HALVORY_LANE static F floor(F u)
    {
        const F sign     = _mm_set1_ps(-0.0f);
        const M already  = _mm_cmpnlt_ps(_mm_andnot_ps(sign, u), _mm_set1_ps(8388608.0f));
        F       whole    = _mm_cvtepi32_ps(_mm_cvttps_epi32(u));
        whole            = _mm_sub_ps(whole, _mm_and_ps(_mm_cmpgt_ps(whole, u), _mm_set1_ps(1.0f)));
        const F withSign = _mm_or_ps(_mm_andnot_ps(sign, whole), _mm_and_ps(sign, u));
        return select(already, u, withSign);
    }

    // RoundToOddFma::apply on two double lanes: the exact product, the sum, its exact error by
    // TwoSum, and for a finite inexact sum the odd neighbour on the side of the exact value.
    HALVORY_LANE static __m128d roundToOdd(__m128d a, __m128d b, __m128d c)
    {
        const __m128d product     = _mm_mul_pd(a, b);
        const __m128d sum         = _mm_add_pd(product, c);
        const __m128d productPart = _mm_sub_pd(sum, c);
        const __m128d addendPart  = _mm_sub_pd(sum, productPart);
        const __m128d error =
            _mm_add_pd(_mm_sub_pd(product, productPart), _mm_sub_pd(c, addendPart));
        // A finite sum's error is finite; an infinite or NaN sum's error is NaN, so that one
        // test, |error| > 0, finds exactly the finite inexact sums.
        const __m128d zero = _mm_setzero_pd();
        const __m128d step = _mm_cmpgt_pd(_mm_andnot_pd(_mm_set1_pd(-0.0), error), zero);
        // Toward zero (the sum rounded away from the exact value): the odd neighbour below,
        // (bits - 1) | 1; away from zero: bits | 1. Either is the scalar's step of the last
        // bit when that bit is clear, and leaves an odd sum as it is.
        const __m128d towardZero = _mm_xor_pd(_mm_cmpgt_pd(error, zero), _mm_cmpgt_pd(sum, zero));
        const __m128i moved =
            _mm_add_epi64(_mm_castpd_si128(sum), _mm_castpd_si128(_mm_and_pd(towardZero, step)));
        return _mm_castsi128_pd(
            _mm_or_si128(moved, _mm_and_si128(_mm_castpd_si128(step), _mm_set1_epi64x(1))));
    }

    // Whether narrowing these double sums can round differently from the fused result: only
    // when one lies exactly on a midpoint between two floats (round-to-nearest might then go
    // the wrong way; rounding twice in the same direction is exact in the directed modes) or
    // among the subnormal floats, whose midpoints sit at other bits. The product of two floats
    // is exact in double, so the sum is the exact value rounded once.
    HALVORY_LANE static int mayRoundTwice(__m128d sum)
    {
        const __m128i lowWords  = _mm_and_si128(_mm_castpd_si128(sum), _mm_set1_epi64x(0x1fffffff));
        const __m128i midpoint  = _mm_cmpeq_epi32(lowWords, _mm_set1_epi64x(0x10000000));
        const __m128d size      = _mm_andnot_pd(_mm_set1_pd(-0.0), sum);
        const __m128d subnormal = _mm_and_pd(_mm_cmplt_pd(size, _mm_set1_pd(0x1p-125)),
                                             _mm_cmpgt_pd(size, _mm_setzero_pd()));
        // Of the 32-bit compares, lanes 0 and 2 hold the low words of the two doubles.
        return (_mm_movemask_ps(_mm_castsi128_ps(midpoint)) & 5) | _mm_movemask_pd(subnormal);
    }

    HALVORY_LANE static F mulAdd(F a, F b, F c)
    {
        const __m128d a0 = _mm_cvtps_pd(a), b0 = _mm_cvtps_pd(b), c0 = _mm_cvtps_pd(c);
        const __m128d a1   = _mm_cvtps_pd(_mm_movehl_ps(a, a));
        const __m128d b1   = _mm_cvtps_pd(_mm_movehl_ps(b, b));
        const __m128d c1   = _mm_cvtps_pd(_mm_movehl_ps(c, c));
        __m128d       low  = _mm_add_pd(_mm_mul_pd(a0, b0), c0);
        __m128d       high = _mm_add_pd(_mm_mul_pd(a1, b1), c1);
        // Almost never taken, so the round-to-odd steps stay off the chain of dependent steps.
        const long twice = (mayRoundTwice(low) | mayRoundTwice(high)) != 0 ? 1 : 0;
        if (__builtin_expect(twice, 0) != 0) {
            low  = roundToOdd(a0, b0, c0);
            high = roundToOdd(a1, b1, c1);
        }
        return _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
    }
    // c - a*b: the negation of a is exact.
    HALVORY_LANE static F negMulAdd(F a, F b, F c)
    {
        return mulAdd(_mm_xor_ps(a, _mm_set1_ps(-0.0f)), b, c);
    }
};

#undef HALVORY_COLUMNS_BY_TRANSPOSING

} // namespace halvory::lanes
