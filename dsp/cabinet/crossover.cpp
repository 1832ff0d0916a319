/*
 * Turns a rate or frequency into the warped target and its logarithm; the split then glides the
 * warp there step by step, unless landGlide jumps it.
 */
#include "cabinet/crossover.hpp"

#include "core/portable_math.hpp"
#include "core/units.hpp"

namespace halvory
{

Crossover::Crossover() noexcept
{
    prepare(sampleRate);
}

void Crossover::prepare(float rate) noexcept
{
    sampleRate    = rate;
    warpRetention = portable::exponential(-static_cast<float>(kGlideStepFrames) * 1000.0f /
                                          (rate * kSmoothingMs));
    setFrequency(frequencyHz);
    landGlide();
}

void Crossover::setFrequency(float hz) noexcept
{
    frequencyHz = (hz < kMinimumHz) ? kMinimumHz : (hz > kMaximumHz) ? kMaximumHz : hz;
    // Tested before the target moves: a change in mid-glide keeps the running count, so the steps
    // stay 32 frames apart.
    if (settled()) {
        framesToStep = kGlideStepFrames; // a glide begins here
    }
    warpTarget = warpedFrequency(frequencyHz, sampleRate);
    // ln x = ln 10 * log10 x.
    logWarpTarget = 2.30258509f * portable::commonLogarithm(warpTarget);
}

void Crossover::landGlide() noexcept
{
    // Copied rather than recomputed, so that settled()'s exact comparison holds.
    warp         = warpTarget;
    logWarp      = logWarpTarget;
    framesToStep = kGlideStepFrames;
    setCoefficients(warp);
}

} // namespace halvory
