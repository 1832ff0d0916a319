#include "cabinet/drive/drive_stage.hpp"

#include "cabinet/drive/drive_stage_kernels.hpp"
#include "core/portable_math.hpp"
#include "core/units.hpp"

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

} // namespace

DriveStage::DriveStage() noexcept
{
    prepare(48000.0f);
}

void DriveStage::prepare(float rate) noexcept
{
    const RoundToNearestGuard nearest;
    rate       = RoundToNearestGuard::pinned(rate);
    sampleRate = rate;
    // What ParameterSmoother::configure gives, in plain operations.
    const float coefficient = portable::exponential(-1000.0f / (rate * kSmoothingMs));
    gain.coefficient        = coefficient;
    bias.coefficient        = coefficient;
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
    const float g = kDriveScale * portable::exponential(driveDb * kNepersPerDecibel);
    const float b = kMaximumBias * character;
    gain.target   = g;
    bias.target   = b;
    makeup        = driveMakeupOf(g, b);
    silence       = driveSilenceOf(g, b);
}

bool DriveStage::stepGlides(std::uint32_t n) noexcept
{
    const bool gliding = !(gain.settled() && bias.settled());
    if (gliding) {
        for (std::uint32_t i = 0; i < n; ++i) {
            gains[i]  = gain.step();
            biases[i] = bias.step();
        }
    }
    return gliding;
}

void DriveStage::processChunk(const DriveKernels& kernels, float* samples, std::uint32_t n) noexcept
{
    const bool gliding = stepGlides(n);
    kernels.render[gliding ? 1 : 0](*this, samples, n);
}

} // namespace halvory
