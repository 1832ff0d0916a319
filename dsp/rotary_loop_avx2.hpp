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
constexpr std::uint64_t kChunkFrames = 64;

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

HALVORY_AVX2 Cosines cosineTerms(__m256 a)
{
    const __m256 one      = _mm256_set1_ps(1.0f);
    const __m256 unfolded = _mm256_cmp_ps(absOf(a), _mm256_set1_ps(loop::kHalfPi), _CMP_LE_OQ);
    const __m256 yNear    = _mm256_mul_ps(a, a);
    const __m256 q        = _mm256_mul_ps(yNear, cosinePolynomial(yNear));
    const __m256 signOfA  = _mm256_and_ps(a, _mm256_set1_ps(-0.0f));
    const __m256 b        = _mm256_sub_ps(_mm256_or_ps(_mm256_set1_ps(loop::kPi), signOfA), a);
    const __m256 yFar     = _mm256_mul_ps(b, b);
    const __m256 far = _mm256_xor_ps(_mm256_fmadd_ps(yFar, cosinePolynomial(yFar), one),
                                     _mm256_set1_ps(-0.0f));
    return {_mm256_blendv_ps(far, _mm256_add_ps(q, one), unfolded),
            _mm256_blendv_ps(_mm256_sub_ps(far, one), q, unfolded)};
}

// The interpolated read for eight frames; `newest` indexes, per lane, the window slot of the
// frame's own input, so that a delay of n frames is the slot newest - n.
HALVORY_AVX2 __m256 hermiteRead(const float* window, __m256i newest, __m256 delay)
{
    const __m256i whole = _mm256_cvttps_epi32(delay);
    const __m256  t     = _mm256_sub_ps(delay, _mm256_cvtepi32_ps(whole));
    const __m256i base  = _mm256_sub_epi32(newest, whole);
    const __m256  y0    = _mm256_i32gather_ps(window, base, 4);
    const __m256  newer = _mm256_i32gather_ps(window, _mm256_add_epi32(base, _mm256_set1_epi32(1)), 4);
    const __m256  y1    = _mm256_i32gather_ps(window, _mm256_sub_epi32(base, _mm256_set1_epi32(1)), 4);
    const __m256  y2    = _mm256_i32gather_ps(window, _mm256_sub_epi32(base, _mm256_set1_epi32(2)), 4);

    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 e    = _mm256_fmadd_ps(_mm256_set1_ps(-2.5f), y0, _mm256_add_ps(y1, y1));
    const __m256 d0   = _mm256_mul_ps(_mm256_set1_ps(1.5f), _mm256_sub_ps(y0, y1));
    const __m256 d2   = _mm256_sub_ps(y2, newer);
    const __m256 d1   = _mm256_sub_ps(y1, newer);
    const __m256 c3   = _mm256_fmadd_ps(half, d2, d0);
    const __m256 c2   = _mm256_fmadd_ps(_mm256_set1_ps(-0.5f), y2, _mm256_add_ps(newer, e));
    __m256       r    = _mm256_fmadd_ps(t, c3, c2);
    r                 = _mm256_mul_ps(t, r);
    r                 = _mm256_fmadd_ps(half, d1, r);
    const __m256 curve = _mm256_fmadd_ps(t, r, y0);
    // Selected, not blended arithmetically: NaN or infinite neighbours cannot leak.
    return _mm256_blendv_ps(curve, y0, _mm256_cmp_ps(t, _mm256_setzero_ps(), _CMP_EQ_OQ));
}

// Per-frame control values of a chunk; while the controls are settled every entry holds the
// same value.
struct ChunkControls
{
    alignas(32) float excursion[kChunkFrames];
    alignas(32) float halfAngle[kChunkFrames];
    alignas(32) float halfDepth[kChunkFrames];
    alignas(32) float crosstalk[kChunkFrames];
    alignas(32) float norm[kChunkFrames];
    alignas(32) float level[kChunkFrames];
};

// `Doppler` false: the doppler is settled at zero, every delay is the whole base delay and a
// read is one sample at a fixed distance.
template <bool Gliding, bool Doppler>
[[gnu::target("avx2,fma")]] inline void renderFrames(RotaryEngine& engine, const float* audio,
                                                     const float* position, float* outA,
                                                     float* outB, std::uint64_t frameCount) noexcept
{
    float* const        ring    = engine.delayBuffer.data();
    const std::uint64_t length  = engine.delayBuffer.size();
    const std::uint64_t mask    = length - 1u;
    std::uint64_t       writeAt = engine.writeIndex;

    ParameterSmoother doppler   = engine.dopplerSmoother;
    ParameterSmoother depth     = engine.depthSmoother;
    ParameterSmoother micAngle  = engine.micAngleSmoother;
    ParameterSmoother crosstalk = engine.crosstalkSmoother;
    ParameterSmoother level     = engine.levelSmoother;
    const float       samplesPerMs = engine.sampleRate * 0.001f;
    const float       baseDelay    = engine.baseDelay;
    const auto        wholeBase    = static_cast<std::int32_t>(baseDelay);

    ChunkControls controls;
    if constexpr (!Gliding) {
        const float norm = 1.0f / (1.0f + crosstalk.target);
        for (std::uint64_t j = 0; j < kChunkFrames; ++j) {
            controls.excursion[j] = samplesPerMs * doppler.target;
            controls.halfAngle[j] = micAngle.target * 0.5f;
            controls.halfDepth[j] = depth.target * 0.5f;
            controls.crosstalk[j] = crosstalk.target;
            controls.norm[j]      = norm;
            controls.level[j]     = level.target;
        }
    }

    // History, then the chunk's inputs: window[length + j] is frame j's own input.
    alignas(32) float window[kMaxHistory + kChunkFrames];
    alignas(32) float positions[kChunkFrames];
    alignas(32) float mixedA[kChunkFrames];
    alignas(32) float mixedB[kChunkFrames];
    const auto        newestOfFirst = static_cast<std::int32_t>(length);

    for (std::uint64_t start = 0; start < frameCount; start += kChunkFrames) {
        const std::uint64_t frames =
            (frameCount - start < kChunkFrames) ? frameCount - start : kChunkFrames;
        const std::uint64_t groups = (frames + 7u) / 8u;

        // Every input of the chunk is read before any of its outputs is written, so the host
        // may hand the same buffer to an input and an output.
        const std::uint64_t older = length - writeAt; // slots writeAt.. hold the oldest
        for (std::uint64_t i = 0; i < older; ++i) {
            window[i] = ring[writeAt + i];
        }
        for (std::uint64_t i = 0; i < writeAt; ++i) {
            window[older + i] = ring[i];
        }
        for (std::uint64_t j = 0; j < groups * 8u; ++j) {
            const bool inside         = j < frames;
            window[length + j]        = inside ? audio[start + j] : 0.0f;
            positions[j]              = inside ? position[start + j] : 0.0f;
        }

        if constexpr (Gliding) {
            // The smoothers' recursion, one step per real frame; padding lanes repeat the last.
            for (std::uint64_t j = 0; j < groups * 8u; ++j) {
                if (j < frames) {
                    const float d         = doppler.template stepWith<HardwareFma>();
                    controls.halfDepth[j] = depth.template stepWith<HardwareFma>() * 0.5f;
                    controls.excursion[j] = samplesPerMs * d;
                    controls.halfAngle[j] = micAngle.template stepWith<HardwareFma>() * 0.5f;
                    controls.crosstalk[j] = crosstalk.template stepWith<HardwareFma>();
                    controls.level[j]     = level.template stepWith<HardwareFma>();
                } else {
                    controls.halfDepth[j] = controls.halfDepth[j - 1];
                    controls.excursion[j] = controls.excursion[j - 1];
                    controls.halfAngle[j] = controls.halfAngle[j - 1];
                    controls.crosstalk[j] = controls.crosstalk[j - 1];
                    controls.level[j]     = controls.level[j - 1];
                }
            }
            for (std::uint64_t j = 0; j < groups * 8u; j += 8) {
                const __m256 xt = _mm256_load_ps(&controls.crosstalk[j]);
                const __m256 one = _mm256_set1_ps(1.0f);
                _mm256_store_ps(&controls.norm[j], _mm256_div_ps(one, _mm256_add_ps(one, xt)));
            }
        }

        const __m256  one  = _mm256_set1_ps(1.0f);
        const __m256  base = _mm256_set1_ps(baseDelay);
        const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        for (std::uint64_t j = 0; j < groups * 8u; j += 8) {
            const __m256 turns     = rotorTurns(_mm256_load_ps(&positions[j]));
            const __m256 halfAngle = _mm256_load_ps(&controls.halfAngle[j]);
            const __m256 halfDepth = _mm256_load_ps(&controls.halfDepth[j]);
            const Cosines c1 = cosineTerms(wrappedAngle(_mm256_add_ps(turns, halfAngle)));
            const Cosines c2 = cosineTerms(wrappedAngle(_mm256_sub_ps(turns, halfAngle)));
            const __m256 gain1 = _mm256_fmadd_ps(halfDepth, c1.cosineMinusOne, one);
            const __m256 gain2 = _mm256_fmadd_ps(halfDepth, c2.cosineMinusOne, one);

            __m256 s1, s2;
            if constexpr (Doppler) {
                const __m256  excursion = _mm256_load_ps(&controls.excursion[j]);
                const __m256  delay1 = _mm256_fnmadd_ps(excursion, c1.cosine, base);
                const __m256  delay2 = _mm256_fnmadd_ps(excursion, c2.cosine, base);
                const __m256i newest = _mm256_add_epi32(
                    _mm256_set1_epi32(newestOfFirst + static_cast<std::int32_t>(j)), lane);
                s1 = hermiteRead(window, newest, delay1);
                s2 = hermiteRead(window, newest, delay2);
            } else {
                // fma(-0, c, base) is base exactly: the whole-delay read, contiguous in j.
                s1 = _mm256_loadu_ps(&window[length + j - static_cast<std::uint64_t>(wholeBase)]);
                s2 = s1;
            }
            const __m256 micA  = _mm256_mul_ps(gain1, s1);
            const __m256 micB  = _mm256_mul_ps(gain2, s2);
            const __m256 xt    = _mm256_load_ps(&controls.crosstalk[j]);
            const __m256 norm  = _mm256_load_ps(&controls.norm[j]);
            const __m256 gain  = _mm256_load_ps(&controls.level[j]);
            const __m256 mixA  = _mm256_fmadd_ps(xt, micB, micA);
            const __m256 mixB  = _mm256_fmadd_ps(xt, micA, micB);
            _mm256_store_ps(&mixedA[j], _mm256_mul_ps(gain, _mm256_mul_ps(norm, mixA)));
            _mm256_store_ps(&mixedB[j], _mm256_mul_ps(gain, _mm256_mul_ps(norm, mixB)));
        }

        for (std::uint64_t j = 0; j < frames; ++j) {
            ring[(writeAt + j) & mask] = window[length + j];
            outA[start + j]            = mixedA[j];
            outB[start + j]            = mixedB[j];
        }
        writeAt = (writeAt + frames) & mask;
    }

    engine.writeIndex = writeAt;
    if constexpr (Gliding) {
        engine.dopplerSmoother.current   = doppler.current;
        engine.depthSmoother.current     = depth.current;
        engine.micAngleSmoother.current  = micAngle.current;
        engine.crosstalkSmoother.current = crosstalk.current;
        engine.levelSmoother.current     = level.current;
    }
}

#undef HALVORY_AVX2

} // namespace halvory::avx2
