/*
 * Prepares the drive stage, turns its two controls into gain and bias targets, and hands audio to
 * the kernels in chunks. Setters end in applyControls(), which moves only the targets of the two
 * smoothers; processChunk() then glides toward them frame by frame. The public entry points that
 * compute hold round-to-nearest, and the private steps they call rely on that.
 */
#include "drive_stage.hpp"

#include "drive_stage_kernels.hpp"
#include "portable_math.hpp"

#include <initializer_list>

namespace halvory
{
namespace
{

// The drive's 0 dB: a full-scale sine enters the curve at under a twenty-fifth of its knee,
// where the bias's second harmonic stays more than 40 dB down even after the cabinet's voicing.
constexpr float kDriveScale = 0.035f;
// The bias at character 1: the positive half-wave then saturates at 0.49, the negative at 1.51.
constexpr float kMaximumBias = 0.6f;

float clamped(float x, float low, float high) noexcept
{
    return (x < low) ? low : (x > high) ? high : x; // NaN gives high
}

} // namespace

const DriveKernels& driveKernelsFor(ArithmeticPath path) noexcept
{
    switch (path) {
#if defined(__x86_64__)
    case ArithmeticPath::avx512: return avx512::kDriveKernels;
    case ArithmeticPath::avx2Fma: return avx2::kDriveKernels;
    case ArithmeticPath::sse2SoftwareFma: return sse2::kDriveKernels;
#elif defined(__aarch64__)
    case ArithmeticPath::neon: return neon::kDriveKernels;
#endif
    // Takes the two scalar paths, and also a vector path that belongs to another architecture,
    // such as neon in an x86-64 build.
    default: return scalar::kDriveKernels;
    }
}

DriveStage::DriveStage() noexcept
{
    prepare(48000.0f);
}

void DriveStage::prepare(float rate, Method how) noexcept
{
    const RoundToNearestGuard nearest;
    rate       = RoundToNearestGuard::pinned(rate);
    sampleRate = rate;
    method     = how;
    // What ParameterSmoother::configure gives, in plain operations.
    const float coefficient = portable::exponential(-1000.0f / (rate * kSmoothingMs));
    gain.coefficient        = coefficient;
    bias.coefficient        = coefficient;
    // Needs the new method, which silenceOf() takes, and must precede reset(), which snaps gain
    // and bias onto the targets set here.
    applyControls();
    reset();
}

void DriveStage::reset() noexcept
{
    for (float* stream : {input, twice[0], twice[1], shaped[0], shaped[1], shaped[2], shaped[3],
                          lowered[0], lowered[1]}) {
        for (std::uint32_t k = 0; k < kStreamFrames; ++k) {
            stream[k] = 0.0f;
        }
    }
    position = kHistory;
    landGlides();
}

void DriveStage::landGlides() noexcept
{
    gain.snap();
    bias.snap();
}

void DriveStage::setDrive(float db) noexcept
{
    const RoundToNearestGuard nearest;
    // The guard has to exist before this line: pinning keeps the compiler from computing with the
    // argument ahead of the mode change.
    db      = RoundToNearestGuard::pinned(db);
    driveDb = clamped(db, kMinimumDriveDb, kMaximumDriveDb);
    applyControls();
}

void DriveStage::setCharacter(float x) noexcept
{
    const RoundToNearestGuard nearest;
    x         = RoundToNearestGuard::pinned(x);
    character = clamped(x, 0.0f, 1.0f);
    applyControls();
}

void DriveStage::applyControls() noexcept
{
    constexpr float kNepersPerDecibel = 0.115129255f; // ln(10) / 20
    // At 0 dB the exponential is 1 and g is 0.035; 20 dB would give ten times that, 0.35.
    const float     g = kDriveScale * portable::exponential(driveDb * kNepersPerDecibel);
    const float     b = kMaximumBias * character;
    gain.target       = g;
    bias.target       = b;
    // Both are worked out from the targets, so they change at once while gain and bias are still
    // gliding.
    makeup            = scalar::makeupOf(g, b);
    silence           = scalar::silenceOf(method, g, b);
}

std::uint32_t DriveStage::latencyFrames() const noexcept
{
    switch (method) {
    case Method::fourTimes:
    case Method::fourTimesAntiderivative: return kLatencyFrames;
    case Method::twoTimes:
    case Method::twoTimesAntiderivative: return 17;
    case Method::antiderivative: return 0;
    }
    return 0;
}

void DriveStage::process(float* samples, std::uint32_t frames) noexcept
{
    processOn(preferredArithmeticPath(), samples, frames);
}

void DriveStage::processOn(ArithmeticPath path, float* samples, std::uint32_t frames) noexcept
{
    const RoundToNearestGuard nearest;
    const DriveKernels&       kernels = driveKernelsFor(path);
    // The last chunk takes what is left: five frames more than a multiple of kChunkFrames end in a
    // chunk of five.
    for (std::uint32_t start = 0; start < frames; start += kChunkFrames) {
        const std::uint32_t left = frames - start;
        processChunk(kernels, samples + start, left < kChunkFrames ? left : kChunkFrames);
    }
}

void DriveStage::processChunk(const DriveKernels& kernels, float* samples, std::uint32_t n) noexcept
{
    // Decided once per chunk. If a glide lands partway through, step() goes on returning the
    // target, so the rest of the chunk is still filled correctly.
    const bool gliding = !(gain.settled() && bias.settled());
    if (gliding) {
        for (std::uint32_t i = 0; i < n; ++i) {
            gains[i]  = gain.step();
            biases[i] = bias.step();
        }
    }
    // The method's numeric value picks the row, so the kernel tables must follow the enumerators'
    // order. Column 0 is for steady controls, when gains and biases still hold values from an
    // earlier glide.
    kernels.render[static_cast<std::uint32_t>(method)][gliding ? 1 : 0](*this, samples, n);
}

} // namespace halvory
