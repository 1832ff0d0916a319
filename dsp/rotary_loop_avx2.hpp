#pragma once

// The rotary loop eight frames at a time with AVX2 and FMA. Every lane performs exactly the
// single-precision operations of the scalar loop (rotary_loop.hpp), so the outputs are the
// same to the last bit; only the grouping differs:
// - Frames are taken in chunks. The chunk's history is copied out of the ring into a linear
//   window followed by the chunk's own inputs, so that a read never wraps and never sees a
//   slot that a later frame of the same chunk has already overwritten (at some rates the
//   ring holds barely more history than the longest read needs).
// - While a control glides, the five smoothers run first, scalar, over the chunk (their steps
//   are a recursion); the geometry and the reads then run eight frames at a time.
// - Both branches of the cosine and the whole interpolation are computed for every lane and
//   the wanted one is selected, never blended arithmetically: a lane whose delay is whole
//   takes its one sample unchanged, whatever its neighbours hold.
// Only x86-64 builds include this file; the functions carry the avx2 and fma targets.

#include "rotary_engine.hpp"
#include "rotary_loop.hpp"

#include <immintrin.h>

#include <cstdint>

namespace halvory::avx2
{

// Rings longer than this (rates far above 384 kHz) use the scalar loop: the window lives on
// the stack.
constexpr std::uint64_t kMaxHistory  = 1024;
constexpr std::uint64_t kChunkFrames = 128;

#define HALVORY_AVX2 [[gnu::target("avx2,fma"), gnu::always_inline]] inline

HALVORY_AVX2 __m256 floorOf(__m256 v)
{
    return _mm256_round_ps(v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
}

HALVORY_AVX2 __m256 absOf(__m256 v)
{
    return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), v);
}

HALVORY_AVX2 __m256 rotorTurns(__m256 x)
{
    const __m256i exponent = _mm256_set1_epi32(0x7f800000);
    const __m256i bits     = _mm256_and_si256(_mm256_castps_si256(x), exponent);
    const __m256  finite   = _mm256_castsi256_ps(
           _mm256_xor_si256(_mm256_cmpeq_epi32(bits, exponent), _mm256_set1_epi32(-1)));
    const __m256 u        = _mm256_mul_ps(x, _mm256_set1_ps(loop::kTurnsPerUnit));
    const __m256 fraction = _mm256_sub_ps(u, floorOf(u));
    const __m256 below1   = _mm256_cmp_ps(fraction, _mm256_set1_ps(1.0f), _CMP_LT_OQ);
    return _mm256_and_ps(fraction, _mm256_and_ps(below1, finite));
}

HALVORY_AVX2 __m256 wrappedAngle(__m256 turns)
{
    const __m256 whole = floorOf(_mm256_add_ps(turns, _mm256_set1_ps(0.5f)));
    return _mm256_mul_ps(_mm256_sub_ps(turns, whole), _mm256_set1_ps(loop::kTwoPi));
}

HALVORY_AVX2 __m256 cosinePolynomial(__m256 y)
{
    __m256 p = _mm256_fnmadd_ps(y, _mm256_set1_ps(2.605e-7f), _mm256_set1_ps(2.47609e-5f));
    p        = _mm256_fmadd_ps(y, p, _mm256_set1_ps(-0.0013888397f));
    p        = _mm256_fmadd_ps(y, p, _mm256_set1_ps(0.04166664f));
    return _mm256_fmadd_ps(y, p, _mm256_set1_ps(-0.5f));
}

struct Cosines
{
    __m256 cosine;
    __m256 cosineMinusOne;
};

// Each lane takes its own branch's steps: the argument of the one polynomial is chosen
// first (a*a near zero, b*b folded), then the branch's own final steps are selected.
HALVORY_AVX2 Cosines cosineTerms(__m256 a)
{
    const __m256 one      = _mm256_set1_ps(1.0f);
    const __m256 unfolded = _mm256_cmp_ps(absOf(a), _mm256_set1_ps(loop::kHalfPi), _CMP_LE_OQ);
    const __m256 signOfA  = _mm256_and_ps(a, _mm256_set1_ps(-0.0f));
    const __m256 b        = _mm256_sub_ps(_mm256_or_ps(_mm256_set1_ps(loop::kPi), signOfA), a);
    const __m256 y        = _mm256_blendv_ps(_mm256_mul_ps(b, b), _mm256_mul_ps(a, a), unfolded);
    const __m256 p        = cosinePolynomial(y);
    const __m256 q        = _mm256_mul_ps(y, p);
    const __m256 far      = _mm256_xor_ps(_mm256_fmadd_ps(y, p, one), _mm256_set1_ps(-0.0f));
    return {_mm256_blendv_ps(far, _mm256_add_ps(q, one), unfolded),
            _mm256_blendv_ps(_mm256_sub_ps(far, one), q, unfolded)};
}

// Eight floats at a time. The build keeps GCC from turning loops like this into memcpy
// (-fno-tree-loop-distribute-patterns), so the loop stays free of calls.
HALVORY_AVX2 void copyFloats(float* to, const float* from, std::uint64_t count)
{
    std::uint64_t i = 0;
    for (; i + 8u <= count; i += 8u) {
        _mm256_storeu_ps(to + i, _mm256_loadu_ps(from + i));
    }
    for (; i < count; ++i) {
        to[i] = from[i];
    }
}

// The four samples of each of eight reads. The four of one read are adjacent in the window
// (oldest first: y2, y1, y0, newer), so each read is one 16-byte load, and a transpose turns
// eight of them into four vectors: cheaper than four gathers.
struct Taps
{
    __m256 y2, y1, y0, newer;
};

HALVORY_AVX2 __m256 twoReads(const float* low, const float* high)
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(low)), _mm_loadu_ps(high), 1);
}

HALVORY_AVX2 Taps loadTaps(const float* window, __m256i oldest)
{
    alignas(32) std::int32_t at[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), oldest);
    // Rows hold frames (0,4), (1,5), (2,6), (3,7); a 4x4 transpose in each half follows.
    const __m256 r0 = twoReads(window + at[0], window + at[4]);
    const __m256 r1 = twoReads(window + at[1], window + at[5]);
    const __m256 r2 = twoReads(window + at[2], window + at[6]);
    const __m256 r3 = twoReads(window + at[3], window + at[7]);
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1);
    const __m256 t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3);
    return {_mm256_shuffle_ps(t0, t2, 0x44), _mm256_shuffle_ps(t0, t2, 0xee),
            _mm256_shuffle_ps(t1, t3, 0x44), _mm256_shuffle_ps(t1, t3, 0xee)};
}

// The interpolated read for eight frames; `newest` indexes, per lane, the window slot of the
// frame's own input, so that a delay of n frames is the slot newest - n.
HALVORY_AVX2 __m256 hermiteRead(const float* window, __m256i newest, __m256 delay)
{
    const __m256i whole = _mm256_cvttps_epi32(delay);
    const __m256  t     = _mm256_sub_ps(delay, _mm256_cvtepi32_ps(whole));
    const Taps    taps =
        loadTaps(window, _mm256_sub_epi32(_mm256_sub_epi32(newest, whole), _mm256_set1_epi32(2)));
    const __m256 y0 = taps.y0, newer = taps.newer, y1 = taps.y1, y2 = taps.y2;

    const __m256 half  = _mm256_set1_ps(0.5f);
    const __m256 e     = _mm256_fmadd_ps(_mm256_set1_ps(-2.5f), y0, _mm256_add_ps(y1, y1));
    const __m256 d0    = _mm256_mul_ps(_mm256_set1_ps(1.5f), _mm256_sub_ps(y0, y1));
    const __m256 d2    = _mm256_sub_ps(y2, newer);
    const __m256 d1    = _mm256_sub_ps(y1, newer);
    const __m256 c3    = _mm256_fmadd_ps(half, d2, d0);
    const __m256 c2    = _mm256_fmadd_ps(_mm256_set1_ps(-0.5f), y2, _mm256_add_ps(newer, e));
    __m256       r     = _mm256_fmadd_ps(t, c3, c2);
    r                  = _mm256_mul_ps(t, r);
    r                  = _mm256_fmadd_ps(half, d1, r);
    const __m256 curve = _mm256_fmadd_ps(t, r, y0);
    // Selected, not blended arithmetically: NaN or infinite neighbours cannot leak.
    return _mm256_blendv_ps(curve, y0, _mm256_cmp_ps(t, _mm256_setzero_ps(), _CMP_EQ_OQ));
}

// The five smoothers as lanes of one vector (doppler, depth, micAngle, crosstalk, level; the
// last three lanes idle at zero), stepped together: each lane performs the scalar step's
// operations, the rule that lands a stalled or nearly finished glide included.
struct SmootherLanes
{
    __m256 current, target, coefficient;

    HALVORY_AVX2 static SmootherLanes of(const RotaryEngine& e)
    {
        const ParameterSmoother* s[5] = {&e.dopplerSmoother, &e.depthSmoother, &e.micAngleSmoother,
                                         &e.crosstalkSmoother, &e.levelSmoother};
        return {_mm256_setr_ps(s[0]->current, s[1]->current, s[2]->current, s[3]->current,
                               s[4]->current, 0.0f, 0.0f, 0.0f),
                _mm256_setr_ps(s[0]->target, s[1]->target, s[2]->target, s[3]->target, s[4]->target,
                               0.0f, 0.0f, 0.0f),
                _mm256_setr_ps(s[0]->coefficient, s[1]->coefficient, s[2]->coefficient,
                               s[3]->coefficient, s[4]->coefficient, 0.0f, 0.0f, 0.0f)};
    }

    HALVORY_AVX2 __m256 step()
    {
        const __m256 distance = _mm256_sub_ps(current, target);
        const __m256 next     = _mm256_fmadd_ps(coefficient, distance, target);
        const __m256 land =
            _mm256_or_ps(_mm256_cmp_ps(next, current, _CMP_EQ_OQ),
                         _mm256_cmp_ps(absOf(distance), _mm256_set1_ps(1e-7f), _CMP_LT_OQ));
        current = _mm256_blendv_ps(next, target, land);
        return current;
    }

    HALVORY_AVX2 void storeTo(RotaryEngine& e) const
    {
        alignas(32) float lanes[8];
        _mm256_store_ps(lanes, current);
        e.dopplerSmoother.current   = lanes[0];
        e.depthSmoother.current     = lanes[1];
        e.micAngleSmoother.current  = lanes[2];
        e.crosstalkSmoother.current = lanes[3];
        e.levelSmoother.current     = lanes[4];
    }
};

// The control values of eight consecutive frames, one vector per quantity.
struct GroupControls
{
    __m256 excursion, halfAngle, halfDepth, crosstalk, norm, level;
};

// Steps the smoothers once for each of `frames` (1 to 8) frames; the lanes of frames beyond
// repeat the last, so padding frames compute with sensible values.
HALVORY_AVX2 void stepGroup(SmootherLanes& lanes, std::uint64_t frames, __m256 (&perFrame)[8])
{
    perFrame[0] = lanes.step();
    for (std::uint64_t i = 1; i < 8; ++i) {
        perFrame[i] = i < frames ? lanes.step() : perFrame[i - 1];
    }
}

// Frame vectors (lanes: quantities) to quantity vectors (lanes: frames).
HALVORY_AVX2 GroupControls controlsOf(const __m256 (&perFrame)[8], float samplesPerMs)
{
    const __m256 t0 = _mm256_unpacklo_ps(perFrame[0], perFrame[1]);
    const __m256 t1 = _mm256_unpackhi_ps(perFrame[0], perFrame[1]);
    const __m256 t2 = _mm256_unpacklo_ps(perFrame[2], perFrame[3]);
    const __m256 t3 = _mm256_unpackhi_ps(perFrame[2], perFrame[3]);
    const __m256 t4 = _mm256_unpacklo_ps(perFrame[4], perFrame[5]);
    const __m256 t5 = _mm256_unpackhi_ps(perFrame[4], perFrame[5]);
    const __m256 t6 = _mm256_unpacklo_ps(perFrame[6], perFrame[7]);
    const __m256 t7 = _mm256_unpackhi_ps(perFrame[6], perFrame[7]);
    const __m256 q0 = _mm256_shuffle_ps(t0, t2, 0x44), q4 = _mm256_shuffle_ps(t4, t6, 0x44);
    const __m256 q1 = _mm256_shuffle_ps(t0, t2, 0xee), q5 = _mm256_shuffle_ps(t4, t6, 0xee);
    const __m256 q2 = _mm256_shuffle_ps(t1, t3, 0x44), q6 = _mm256_shuffle_ps(t5, t7, 0x44);
    const __m256 q3 = _mm256_shuffle_ps(t1, t3, 0xee), q7 = _mm256_shuffle_ps(t5, t7, 0xee);
    const __m256 doppler   = _mm256_permute2f128_ps(q0, q4, 0x20);
    const __m256 depth     = _mm256_permute2f128_ps(q1, q5, 0x20);
    const __m256 micAngle  = _mm256_permute2f128_ps(q2, q6, 0x20);
    const __m256 crosstalk = _mm256_permute2f128_ps(q3, q7, 0x20);
    const __m256 level     = _mm256_permute2f128_ps(q0, q4, 0x31);
    const __m256 half = _mm256_set1_ps(0.5f), one = _mm256_set1_ps(1.0f);
    return {_mm256_mul_ps(_mm256_set1_ps(samplesPerMs), doppler),
            _mm256_mul_ps(micAngle, half),
            _mm256_mul_ps(depth, half),
            crosstalk,
            _mm256_div_ps(one, _mm256_add_ps(one, crosstalk)),
            level};
}

// `Doppler` false: the doppler is settled at zero, every delay is the whole base delay and a
// read is one sample at a fixed distance.
template <bool Gliding, bool Doppler>
[[gnu::target("avx2,fma"), gnu::always_inline]] inline void
renderFrames(RotaryEngine& engine, const float* audio, const float* position, float* outA,
             float* outB, std::uint64_t frameCount) noexcept
{
    float* const        ring    = engine.delayBuffer.data();
    const std::uint64_t length  = engine.delayBuffer.size();
    const std::uint64_t mask    = length - 1u;
    std::uint64_t       writeAt = engine.writeIndex;

    const float   samplesPerMs = engine.sampleRate * 0.001f;
    const auto    wholeBase    = static_cast<std::uint64_t>(engine.baseDelay);
    const __m256  one          = _mm256_set1_ps(1.0f);
    const __m256  base         = _mm256_set1_ps(engine.baseDelay);
    const __m256i lane         = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);

    SmootherLanes smoothers = SmootherLanes::of(engine);
    GroupControls steady{};
    if constexpr (!Gliding) {
        const float crosstalk = engine.crosstalkSmoother.target;
        steady                = {_mm256_set1_ps(samplesPerMs * engine.dopplerSmoother.target),
                                 _mm256_set1_ps(engine.micAngleSmoother.target * 0.5f),
                                 _mm256_set1_ps(engine.depthSmoother.target * 0.5f),
                                 _mm256_set1_ps(crosstalk),
                                 _mm256_set1_ps(1.0f / (1.0f + crosstalk)),
                                 _mm256_set1_ps(engine.levelSmoother.target)};
    }

    // History, then the chunk's inputs: window[length + j] is frame j's own input.
    alignas(32) float window[kMaxHistory + kChunkFrames];
    alignas(32) float positions[kChunkFrames];
    alignas(32) float mixedA[kChunkFrames];
    alignas(32) float mixedB[kChunkFrames];
    __m256            stepped[2][8]; // smoother lanes per frame: this group's and the next's

    for (std::uint64_t start = 0; start < frameCount; start += kChunkFrames) {
        const std::uint64_t frames =
            (frameCount - start < kChunkFrames) ? frameCount - start : kChunkFrames;
        const std::uint64_t groups = (frames + 7u) / 8u;

        // Every input of the chunk is read before any of its outputs is written, so the host
        // may hand the same buffer to an input and an output.
        const std::uint64_t older = length - writeAt; // slots writeAt.. hold the oldest
        copyFloats(window, ring + writeAt, older);
        copyFloats(window + older, ring, writeAt);
        copyFloats(window + length, audio + start, frames);
        copyFloats(positions, position + start, frames);
        for (std::uint64_t j = frames; j < groups * 8u; ++j) {
            window[length + j] = 0.0f; // padding lanes: computed, never stored
            positions[j]       = 0.0f;
        }

        if constexpr (Gliding) {
            stepGroup(smoothers, frames < 8u ? frames : 8u, stepped[0]);
        }
        for (std::uint64_t g = 0; g < groups; ++g) {
            const std::uint64_t j        = 8u * g;
            GroupControls       controls = steady;
            if constexpr (Gliding) {
                // The next group's smoother recursion, independent of this group's work, so
                // that the two overlap in the CPU.
                if (g + 1 < groups) {
                    const std::uint64_t next = frames - j - 8u;
                    stepGroup(smoothers, next < 8u ? next : 8u, stepped[(g + 1) & 1u]);
                }
                controls = controlsOf(stepped[g & 1u], samplesPerMs);
            }

            const __m256  turns = rotorTurns(_mm256_load_ps(&positions[j]));
            const Cosines c1 = cosineTerms(wrappedAngle(_mm256_add_ps(turns, controls.halfAngle)));
            const Cosines c2 = cosineTerms(wrappedAngle(_mm256_sub_ps(turns, controls.halfAngle)));
            const __m256  gain1 = _mm256_fmadd_ps(controls.halfDepth, c1.cosineMinusOne, one);
            const __m256  gain2 = _mm256_fmadd_ps(controls.halfDepth, c2.cosineMinusOne, one);

            __m256 s1, s2;
            if constexpr (Doppler) {
                const __m256  delay1 = _mm256_fnmadd_ps(controls.excursion, c1.cosine, base);
                const __m256  delay2 = _mm256_fnmadd_ps(controls.excursion, c2.cosine, base);
                const __m256i newest = _mm256_add_epi32(
                    _mm256_set1_epi32(static_cast<std::int32_t>(length + j)), lane);
                s1 = hermiteRead(window, newest, delay1);
                s2 = hermiteRead(window, newest, delay2);
            } else {
                // fma(-0, c, base) is base exactly: the whole-delay read, contiguous in j.
                s1 = _mm256_loadu_ps(&window[length + j - wholeBase]);
                s2 = s1;
            }
            const __m256 micA = _mm256_mul_ps(gain1, s1);
            const __m256 micB = _mm256_mul_ps(gain2, s2);
            const __m256 mixA = _mm256_fmadd_ps(controls.crosstalk, micB, micA);
            const __m256 mixB = _mm256_fmadd_ps(controls.crosstalk, micA, micB);
            _mm256_store_ps(&mixedA[j],
                            _mm256_mul_ps(controls.level, _mm256_mul_ps(controls.norm, mixA)));
            _mm256_store_ps(&mixedB[j],
                            _mm256_mul_ps(controls.level, _mm256_mul_ps(controls.norm, mixB)));
        }

        // The chunk's inputs go into the ring where the frame by frame loop writes them. A
        // chunk may be longer than the ring: only its last `kept` inputs survive there.
        const std::uint64_t kept     = frames < length ? frames : length;
        const std::uint64_t first    = frames - kept;
        const std::uint64_t slot     = (writeAt + first) & mask;
        const std::uint64_t untilEnd = kept < length - slot ? kept : length - slot;
        copyFloats(ring + slot, window + length + first, untilEnd);
        copyFloats(ring, window + length + first + untilEnd, kept - untilEnd);
        copyFloats(outA + start, mixedA, frames);
        copyFloats(outB + start, mixedB, frames);
        writeAt = (writeAt + frames) & mask;
    }

    engine.writeIndex = writeAt;
    if constexpr (Gliding) {
        smoothers.storeTo(engine);
    }
}

#undef HALVORY_AVX2

} // namespace halvory::avx2
