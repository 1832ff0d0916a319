/*
 * Sets up the crossover and aims its glide; the header's split() filters and advances it. A new
 * frequency moves only the targets, which stepGlide() approaches and landGlide() reaches at once.
 */
#include "crossover.hpp"

#include "portable_math.hpp"

namespace halvory
{
namespace
{

constexpr float kGlideMs = 20.0f;

} // namespace

Crossover::Crossover() noexcept
{
    prepare(sampleRate);
}

void Crossover::prepare(float rate) noexcept
{
    sampleRate = rate;
    // At 48 kHz this is e^(-32000 / 960000), about 0.967 per 32-frame step.
    warpRetention =
        portable::exponential(-static_cast<float>(kGlideStepFrames) * 1000.0f / (rate * kGlideMs));
    setFrequency(frequencyHz);
    reset();
}

void Crossover::setFrequency(float hz) noexcept
{
    frequencyHz = (hz < kMinimumHz) ? kMinimumHz : (hz > kMaximumHz) ? kMaximumHz : hz;
    // Tested before the target changes, so that a frequency set in mid-glide keeps the running
    // count instead of restarting it.
    if (settled()) {
        framesToStep = kGlideStepFrames; // a glide begins here
    }
    warpTarget = warpedFrequency(frequencyHz, sampleRate);
    // ln x = ln 10 * log10 x.
    logWarpTarget = 2.30258509f * portable::commonLogarithm(warpTarget);
}

void Crossover::landGlide() noexcept
{
    warp         = warpTarget;
    logWarp      = logWarpTarget;
    framesToStep = kGlideStepFrames;
    setCoefficients(warp);
}

void Crossover::reset() noexcept
{
    landGlide();
    first1 = first2 = second1 = second2 = 0.0f;
}

} // namespace halvory
