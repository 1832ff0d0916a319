#pragma once

// The per-frame arithmetic of Halvory's rotary loop, as inline templates over the rounding
// policy of the fused multiply-adds: the scalar loop itself, and the steps that the vector loop
// (rotary_loop_frames.hpp) takes lane by lane. Everything here is inlined into the block
// kernels, which therefore call no function at all: no libm, no allocation, no bounds check.

#include "core/fused_multiply_add.hpp"
#include "core/units.hpp"
#include "halvory/rotary_loop_state.hpp"

#include <cassert>
#include <cstdint>

namespace halvory::loop
{

constexpr float kTurnsPerUnit = 0.1f; // 10 units of the position signal make one turn

[[gnu::always_inline]] inline bool isFinite(float x) noexcept
{
    return (bitCast<std::uint32_t>(x) & 0x7f800000u) != 0x7f800000u;
}

// -x by its sign bit. Written as a negation of a fused multiply-add, GCC folds the two into
// one instruction that rounds -(a*b)-c: the same under round-to-nearest, but not under the
// directed modes that a host's thread may be in.
[[gnu::always_inline]] inline float negated(float x) noexcept
{
    return bitCast<float>(bitCast<std::uint32_t>(x) ^ 0x80000000u);
}

// The cosine and the term c - 1 of the gain, which the unfolded branch gets without rounding.
struct CosineTerms
{
    float cosine;
    float cosineMinusOne;
};

template <class Fma> [[gnu::always_inline]] inline float cosinePolynomial(float y) noexcept
{
    float p = Fma::apply(-y, 2.605e-7f, 2.47609e-5f);
    p       = Fma::apply(y, p, -0.0013888397f);
    p       = Fma::apply(y, p, 0.04166664f);
    return Fma::apply(y, p, -0.5f);
}

template <class Fma> [[gnu::always_inline]] inline CosineTerms cosineTerms(float a) noexcept
{
    if (__builtin_fabsf(a) <= kHalfPi) {
        const float y = a * a;
        const float q = y * cosinePolynomial<Fma>(y);
        return {q + 1.0f, q};
    }
    // Folded onto the quarter turn around pi, where the polynomial is accurate.
    const float b      = __builtin_copysignf(kPi, a) - a;
    const float y      = b * b;
    const float cosine = negated(Fma::apply(y, cosinePolynomial<Fma>(y), 1.0f));
    return {cosine, cosine - 1.0f};
}

// Four-point Catmull-Rom read `delay` frames back from `writeIndex`. A whole delay reads one
// slot and nothing else, so non-finite neighbours cannot leak into it.
template <class Fma>
[[gnu::always_inline]] inline float hermiteRead(const float* storage, std::uint64_t length,
                                                std::uint64_t writeIndex, float delay) noexcept
{
    const std::uint64_t mask = length - 1u;
    // Signed conversions are single instructions; every delay is positive and below 2^63.
    const auto  wholeSigned = static_cast<std::int64_t>(delay);
    const float t           = delay - static_cast<float>(wholeSigned);
    const auto  whole       = static_cast<std::uint64_t>(wholeSigned);
    // The engine's sizing keeps all four samples inside the history, from one frame old to
    // the oldest not yet overwritten; debug builds check it.
    assert(wholeSigned >= 1 && whole + 2u <= length - 1u);
    // Adding the length before subtracting keeps every position arithmetic free of wrap-around.
    const std::uint64_t base = (writeIndex + length - whole) & mask;
    const float         y0   = storage[base];
    if (t == 0.0f) {
        return y0;
    }
    const float newer = storage[(base + 1u) & mask];
    const float y1    = storage[(base + length - 1u) & mask];
    const float y2    = storage[(base + length - 2u) & mask];

    const float e  = Fma::apply(-2.5f, y0, 2.0f * y1);
    const float d0 = 1.5f * (y0 - y1);
    const float d2 = y2 - newer;
    const float d1 = y1 - newer;
    const float c3 = Fma::apply(0.5f, d2, d0);
    const float c2 = Fma::apply(-0.5f, y2, newer + e);
    float       r  = Fma::apply(t, c3, c2);
    r              = t * r;
    r              = Fma::apply(0.5f, d1, r);
    return Fma::apply(t, r, y0);
}

// Rotor position in turns, 0 <= p < 1; non-finite positions count as 0.
template <class Fma> [[gnu::always_inline]] inline float rotorTurns(float x) noexcept
{
    if (!isFinite(x)) {
        return 0.0f;
    }
    const float u        = x * kTurnsPerUnit;
    const float fraction = u - Fma::floor(u);
    return (fraction < 1.0f) ? fraction : 0.0f; // a tiny negative x rounds up to exactly 1
}

// Angle between the source and a microphone at `turns`, wrapped to [-pi, pi].
template <class Fma> [[gnu::always_inline]] inline float wrappedAngle(float turns) noexcept
{
    return (turns - Fma::floor(turns + 0.5f)) * kTwoPi;
}

// Per-frame values that the geometry pass hands to the delay-line pass.
struct FramePlan
{
    float delay1, gain1, delay2, gain2, crosstalk, norm, level;
};

// Frames are planned and then rendered in chunks. The geometry of a frame (position, angles,
// cosines, smoothers) does not depend on the delay line, so it runs as a pass of its own: two
// short loops of independent iterations keep the CPU busy where one long chain per frame
// would leave it waiting. Every value is computed by the same operations as frame by frame.
constexpr std::uint64_t kChunkFrames = 32;

// The block loop. With `Gliding` false every smoother sits on its target, a step would return
// the target unchanged, so the five values and what follows from them are taken once.
template <class Fma, bool Gliding>
[[gnu::always_inline]] inline void renderFrames(RotaryLoopState& engine, const float* audio,
                                                const float* position, float* outA, float* outB,
                                                std::uint64_t frameCount) noexcept
{
    float* const        storage = engine.delayBuffer.data();
    const std::uint64_t length  = engine.delayBuffer.size();
    const std::uint64_t mask    = length - 1u;
    std::uint64_t       writeAt = engine.writeIndex;

    ParameterSmoother doppler   = engine.dopplerSmoother;
    ParameterSmoother depth     = engine.depthSmoother;
    ParameterSmoother micAngle  = engine.micAngleSmoother;
    ParameterSmoother crosstalk = engine.crosstalkSmoother;
    ParameterSmoother level     = engine.levelSmoother;

    const float samplesPerMs = engine.sampleRate * 0.001f;
    const float baseDelay    = engine.baseDelay;

    float     excursion = samplesPerMs * doppler.target;
    float     halfAngle = micAngle.target * 0.5f;
    float     halfDepth = depth.target * 0.5f;
    FramePlan steady{};
    steady.crosstalk = crosstalk.target;
    steady.level     = level.target;
    steady.norm      = 1.0f / (1.0f + steady.crosstalk);

    FramePlan plan[kChunkFrames];
    for (std::uint64_t start = 0; start < frameCount; start += kChunkFrames) {
        const std::uint64_t frames =
            (frameCount - start < kChunkFrames) ? frameCount - start : kChunkFrames;

        // Geometry pass. Reads only the position input, all of it before the delay-line pass
        // writes any output of the chunk: an output buffer may be the position buffer.
        for (std::uint64_t j = 0; j < frames; ++j) {
            const float turns = rotorTurns<Fma>(position[start + j]);
            FramePlan&  f     = plan[j];
            if constexpr (Gliding) {
                const float d = doppler.template stepWith<Fma>();
                halfDepth     = depth.template stepWith<Fma>() * 0.5f;
                excursion     = samplesPerMs * d;
                halfAngle     = micAngle.template stepWith<Fma>() * 0.5f;
                f.crosstalk   = crosstalk.template stepWith<Fma>();
                f.level       = level.template stepWith<Fma>();
                f.norm        = 1.0f / (1.0f + f.crosstalk);
            }
            const CosineTerms c1 = cosineTerms<Fma>(wrappedAngle<Fma>(turns + halfAngle));
            f.delay1             = Fma::apply(-excursion, c1.cosine, baseDelay);
            f.gain1              = Fma::apply(halfDepth, c1.cosineMinusOne, 1.0f);
            const CosineTerms c2 = cosineTerms<Fma>(wrappedAngle<Fma>(turns - halfAngle));
            f.delay2             = Fma::apply(-excursion, c2.cosine, baseDelay);
            f.gain2              = Fma::apply(halfDepth, c2.cosineMinusOne, 1.0f);
        }

        // Delay-line pass: write, two reads, advance and mix, frame by frame. Each frame's
        // audio sample is read before its outputs are written.
        for (std::uint64_t j = 0; j < frames; ++j) {
            const FramePlan& f = plan[j];
            storage[writeAt]   = audio[start + j];
            const float micA   = f.gain1 * hermiteRead<Fma>(storage, length, writeAt, f.delay1);
            const float micB   = f.gain2 * hermiteRead<Fma>(storage, length, writeAt, f.delay2);
            writeAt            = (writeAt + 1u) & mask;

            const float xt     = Gliding ? f.crosstalk : steady.crosstalk;
            const float norm   = Gliding ? f.norm : steady.norm;
            const float gain   = Gliding ? f.level : steady.level;
            const float mixedA = Fma::apply(xt, micB, micA);
            const float mixedB = Fma::apply(xt, micA, micB);
            outA[start + j]    = gain * (norm * mixedA);
            outB[start + j]    = gain * (norm * mixedB);
        }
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

} // namespace halvory::loop
