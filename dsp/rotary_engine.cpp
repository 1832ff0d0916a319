#include "rotary_engine.hpp"

#include "cpu_features.hpp"
#include "portable_math.hpp"
#include "rotary_loop.hpp"
#include "vector_kernels.hpp"

#include <limits>
#include <stdexcept>

namespace halvory
{
namespace
{

constexpr float kBaseDelayPerHz    = 0.0008746356f; // 0.3 / 343: a little over 0.75 ms
constexpr float kMaxExcursionPerHz = 0.00075f;      // the largest doppler, 0.75 ms
constexpr float kTurnsPerDegree    = 0.0027777778f; // 1 / 360, as a multiplication
// The smoothers' coefficient at the constructor's rate, as ParameterSmoother::configure gives
// it in round-to-nearest: the constructor takes no libm function, and prepare sets it anew.
constexpr float kCoefficientAt48kHz = 0.99895888f;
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

float clamped(float x, float low, float high) noexcept
{
    return (x < low) ? low : (x > high) ? high : x;
}

// The block kernels: one per rounding policy and per smoother state. They stay out of line so
// that the hardware ones can carry the FMA target and the build check can read each one alone.
#if defined(__x86_64__)
#define HALVORY_FMA_TARGET [[gnu::target("fma"), gnu::noinline]]
#else
#define HALVORY_FMA_TARGET [[gnu::noinline]]
#endif

HALVORY_FMA_TARGET void renderBlockHardwareFmaGliding(RotaryEngine& e, const float* in,
                                                      const float* pos, float* a, float* b,
                                                      std::uint64_t n) noexcept
{
    loop::renderFrames<HardwareFma, true>(e, in, pos, a, b, n);
}

HALVORY_FMA_TARGET void renderBlockHardwareFmaSettled(RotaryEngine& e, const float* in,
                                                      const float* pos, float* a, float* b,
                                                      std::uint64_t n) noexcept
{
    loop::renderFrames<HardwareFma, false>(e, in, pos, a, b, n);
}

[[gnu::noinline]] void renderBlockRoundToOddGliding(RotaryEngine& e, const float* in,
                                                    const float* pos, float* a, float* b,
                                                    std::uint64_t n) noexcept
{
    loop::renderFrames<RoundToOddFma, true>(e, in, pos, a, b, n);
}

[[gnu::noinline]] void renderBlockRoundToOddSettled(RotaryEngine& e, const float* in,
                                                    const float* pos, float* a, float* b,
                                                    std::uint64_t n) noexcept
{
    loop::renderFrames<RoundToOddFma, false>(e, in, pos, a, b, n);
}

// The kernels of a vector path, or null for a scalar one.
const VectorKernels* vectorKernelsOf(ArithmeticPath path) noexcept
{
    switch (path) {
#if defined(__x86_64__)
    case ArithmeticPath::avx512: return &avx512::kKernels;
    case ArithmeticPath::avx2Fma: return &avx2::kKernels;
    case ArithmeticPath::sse2SoftwareFma: return &sse2::kKernels;
#elif defined(__aarch64__)
    case ArithmeticPath::neon: return &neon::kKernels;
#endif
    default: return nullptr;
    }
}

} // namespace

RotaryEngine::RotaryEngine() : delayBuffer(128, 0.0f)
{
    depthSmoother.target     = 0.4f;
    micAngleSmoother.target  = 0.25f;
    crosstalkSmoother.target = 0.3f;
    dopplerSmoother.target   = 0.0f;
    levelSmoother.target     = 0.39810717f;
    for (ParameterSmoother* s : {&depthSmoother, &micAngleSmoother, &crosstalkSmoother,
                                 &dopplerSmoother, &levelSmoother}) {
        s->sampleRate  = sampleRate;
        s->timeMs      = kSmoothingMs;
        s->coefficient = kCoefficientAt48kHz;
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

void RotaryEngine::setLevelGain(float linearGain) noexcept
{
    levelSmoother.target = clamped(linearGain, 0.0f, kMaxLevelGain);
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

void RotaryEngine::prepare(float rate, float smootherCoefficient)
{
    if (!supportsSampleRate(rate)) {
        throw std::invalid_argument("unsupported sample rate");
    }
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
        s->coefficient = smootherCoefficient;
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

void RotaryEngine::process(const float* const inputs[2], float* const outputs[2],
                           std::uint64_t frameCount) noexcept
{
    processOn(preferredArithmeticPath(), inputs, outputs, frameCount);
}

void RotaryEngine::processOn(ArithmeticPath path, const float* const inputs[2],
                             float* const outputs[2], std::uint64_t frameCount) noexcept
{
    if (frameCount == 0) {
        return;
    }
    if (!cpuRuns(path)) {
        // Its instructions would fault. The preferred path is one this CPU runs, and every
        // path gives the same bits.
        path = preferredArithmeticPath();
    }
    const bool gliding =
        !(dopplerSmoother.settled() && depthSmoother.settled() && micAngleSmoother.settled() &&
          crosstalkSmoother.settled() && levelSmoother.settled());
    const VectorKernels* kernels = vectorKernelsOf(path);
    if (kernels != nullptr && delayBuffer.size() <= vector::kWindowHistory) {
        // With the doppler settled where its excursion in samples is zero (a target of 0, or
        // one too small to count), every delay is the whole base delay.
        const bool doppler =
            !(dopplerSmoother.settled() && sampleRate * 0.001f * dopplerSmoother.target == 0.0f);
        kernels->render[gliding ? 1 : 0][doppler ? 1 : 0](*this, inputs[0], inputs[1], outputs[0],
                                                          outputs[1], frameCount);
        return;
    }
    // The scalar loops, also for a ring too long for the vector loop's window (rates above
    // about 627 kHz): a vector path then takes the scalar loop of its own arithmetic.
    const bool hardware =
        path != ArithmeticPath::roundToOdd && path != ArithmeticPath::sse2SoftwareFma;
    auto* render = hardware
                       ? (gliding ? renderBlockHardwareFmaGliding : renderBlockHardwareFmaSettled)
                       : (gliding ? renderBlockRoundToOddGliding : renderBlockRoundToOddSettled);
    render(*this, inputs[0], inputs[1], outputs[0], outputs[1], frameCount);
}

float RotaryEngine::readHermite(float delay) const noexcept
{
    return loop::hermiteRead<RoundToOddFma>(delayBuffer.data(), delayBuffer.size(), writeIndex,
                                            delay);
}

float fastCos(float a) noexcept
{
    return loop::cosineTerms<RoundToOddFma>(a).cosine;
}

} // namespace halvory
