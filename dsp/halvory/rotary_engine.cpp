#include "halvory/rotary_engine.hpp"

#include "core/portable_math.hpp"
#include "core/units.hpp"
#include "halvory/rotary_loop_kernels.hpp"
#include "lanes/lane_sets.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace halvory
{
namespace
{

// 0.3 m of sound's way, 0.875 ms: the base delay stays above the largest doppler's swing.
constexpr float kBaseDelayPerHz    = 0.3f / kSpeedOfSound;
constexpr float kMaxExcursionPerHz = 0.00075f;      // the largest doppler, 0.75 ms
constexpr float kTurnsPerDegree    = 0.0027777778f; // 1 / 360, as a multiplication
// Lengths stay below 2^62 so that the power-of-two doubling cannot wrap.
constexpr float kLengthLimit = 4611686018427387904.0f;

std::uint64_t baseDelayFor(float rate) noexcept
{
    return static_cast<std::uint64_t>(portable::ceiling(rate * kBaseDelayPerHz)) + 2u;
}

std::uint64_t requiredLengthFor(float rate, std::uint64_t baseDelay) noexcept
{
    return static_cast<std::uint64_t>(rate * kMaxExcursionPerHz + static_cast<float>(baseDelay)) +
           4u;
}

// The path whose scalar loop computes as `path` does: the vector paths' own arithmetic, for a
// ring too long for the vector loop's window.
ArithmeticPath scalarPathOf(ArithmeticPath path) noexcept
{
    return path == ArithmeticPath::sse2SoftwareFma || path == ArithmeticPath::roundToOdd
               ? ArithmeticPath::roundToOdd
               : ArithmeticPath::hardwareFma;
}

} // namespace

RotaryEngine::RotaryEngine()
{
    delayBuffer.assign(128, 0.0f);
    depthSmoother.target     = 0.4f;
    micAngleSmoother.target  = 0.25f;
    crosstalkSmoother.target = 0.3f;
    dopplerSmoother.target   = 0.0f;
    levelSmoother.target     = 0.39810717f;
    // The smoothers' coefficient at the constructor's rate without a library call; prepare
    // sets it anew.
    for (ParameterSmoother* s : {&depthSmoother, &micAngleSmoother, &crosstalkSmoother,
                                 &dopplerSmoother, &levelSmoother}) {
        s->sampleRate  = sampleRate;
        s->timeMs      = kSmoothingMs;
        s->coefficient = kSmoothingCoefficientAt48kHz;
        s->snap();
    }
}

void RotaryEngine::setDepth(float x) noexcept
{
    depthSmoother.target = clamped(x, 0.0f, 1.0f);
}

void RotaryEngine::setMicAngle(float x) noexcept
{
    micAngleSmoother.target = (x < 0.0f) ? 0.0f : (x <= 180.0f) ? x * kTurnsPerDegree : 0.5f;
}

void RotaryEngine::setCrosstalk(float x) noexcept
{
    crosstalkSmoother.target = clamped(x, 0.0f, 1.0f);
}

void RotaryEngine::setLevel(float x) noexcept
{
    // The bottom of the range is silence, not -60 dB.
    levelSmoother.target = (x <= -60.0f) ? 0.0f
                           : (x > 12.0f) ? kMaxLevelGain
                                         : std::exp(x * kNepersPerDecibel);
}

void RotaryEngine::setDoppler(float x) noexcept
{
    dopplerSmoother.target = clamped(x, 0.0f, 0.75f);
}

bool RotaryEngine::supportsSampleRate(float rate) noexcept
{
    // Written as negations so that NaN fails every test.
    if (!(rate > 0.0f) || !(rate <= std::numeric_limits<float>::max())) {
        return false;
    }
    const float base = portable::ceiling(rate * kBaseDelayPerHz);
    if (!(base < kLengthLimit)) {
        return false;
    }
    const auto baseDelaySamples = static_cast<std::uint64_t>(base) + 2u;
    return rate * kMaxExcursionPerHz + static_cast<float>(baseDelaySamples) < kLengthLimit;
}

void RotaryEngine::prepare(float rate)
{
    if (!supportsSampleRate(rate)) {
        throw std::invalid_argument("unsupported sample rate");
    }
    ParameterSmoother configured;
    configured.configure(rate, kSmoothingMs);
    sampleRate                         = rate;
    const std::uint64_t wholeBaseDelay = baseDelayFor(rate);
    baseDelay                          = static_cast<float>(wholeBaseDelay);
    const std::uint64_t required       = requiredLengthFor(rate, wholeBaseDelay);
    std::uint64_t       length         = 1u;
    while (length < required) {
        length *= 2u;
    }
    // assign() keeps the storage when it is large enough and leaves it intact when the new
    // allocation fails; a length beyond what a vector can hold throws std::length_error.
    if (length > delayBuffer.max_size()) {
        throw std::length_error("delay storage too long");
    }
    delayBuffer.assign(static_cast<std::size_t>(length), 0.0f);
    for (ParameterSmoother* s : {&depthSmoother, &micAngleSmoother, &crosstalkSmoother,
                                 &dopplerSmoother, &levelSmoother}) {
        s->sampleRate  = sampleRate;
        s->timeMs      = kSmoothingMs;
        s->coefficient = configured.coefficient;
    }
    reset();
}

void RotaryEngine::reset() noexcept
{
    levelSmoother.snap();
    for (float& sample : delayBuffer) {
        sample = 0.0f;
    }
    depthSmoother.snap();
    micAngleSmoother.snap();
    crosstalkSmoother.snap();
    dopplerSmoother.snap();
    writeIndex = 0;
}

void RotaryEngine::processOn(ArithmeticPath path, const float* const inputs[2],
                             float* const outputs[2], std::uint64_t frameCount) noexcept
{
    if (frameCount == 0) {
        return;
    }
    path = runnablePath(path);
    // A ring too long for the vector loop's window (rates above about 627 kHz): a vector path
    // then takes the scalar loop of its own arithmetic.
    if (delayBuffer.size() > vector::kWindowHistory) {
        path = scalarPathOf(path);
    }
    const bool gliding =
        !(dopplerSmoother.settled() && depthSmoother.settled() && micAngleSmoother.settled() &&
          crosstalkSmoother.settled() && levelSmoother.settled());
    // With the doppler settled where its excursion in samples is zero (a target of 0, or one
    // too small to count), every delay is the whole base delay.
    const bool doppler =
        !(dopplerSmoother.settled() && sampleRate * 0.001f * dopplerSmoother.target == 0.0f);
    kernelsFor(path, kRotaryKernels)
        .render[gliding ? 1 : 0][doppler ? 1 : 0](*this, inputs[0], inputs[1], outputs[0],
                                                  outputs[1], frameCount);
}

} // namespace halvory
