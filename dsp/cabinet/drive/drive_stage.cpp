#include "cabinet/drive/drive_stage.hpp"

#include "cabinet/drive/drive_stage_kernels.hpp"
#include "core/portable_math.hpp"
#include "core/units.hpp"

#include <initializer_list>

namespace halvory
{
namespace
{

// The drive's 0 dB: a full-scale sine enters the preamp at under a twenty-fifth of its knee and
// reaches a sixth of the pair's.
constexpr float kDriveScale = 0.035f;
// The preamp's bias at character 1: its output then swings from -1.10 to +0.70. The pair's
// imbalance follows it (DriveStageState::kOffsetPerBias).
constexpr float kMaximumBias = 0.2f;
// The rectifier's attack, as its reservoir charges through it, and the release, as the load
// drains the reservoir.
constexpr float kSupplyAttackMs  = 10.0f;
constexpr float kSupplyReleaseMs = 100.0f;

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
    // Per group of frames.
    const float group = static_cast<float>(kSupplyFrames);
    supply.attack     = portable::exponential(-1000.0f * group / (rate * kSupplyAttackMs));
    supply.release    = portable::exponential(-1000.0f * group / (rate * kSupplyReleaseMs));
    applyControls();
    reset();
}

void DriveStage::reset() noexcept
{
    for (float* stream :
         {input, twice[0], twice[1], drive[0], drive[1], drive[2], drive[3], roots[0], roots[1],
          roots[2], roots[3], shaped[0], shaped[1], shaped[2], shaped[3], lowered[0], lowered[1]}) {
        for (std::uint32_t k = 0; k < kStreamFrames; ++k) {
            stream[k] = 0.0f;
        }
    }
    position           = kHistory;
    const float attack = supply.attack, release = supply.release;
    supply         = Supply{};
    supply.attack  = attack;
    supply.release = release;
    rootsTaken     = false;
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
    held          = driveDerivedOf(g, b);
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
    bool gliding = stepGlides(n);
    // Since the reset, or since the controls snapped to their targets, the last frame's roots
    // were taken at another offset, or none were: the gliding kernel takes phase 0's anew, here
    // at the targets.
    if (!gliding && !(rootsTaken && rootOffset == held.offset)) {
        for (std::uint32_t i = 0; i < n; ++i) {
            gains[i]  = gain.target;
            biases[i] = bias.target;
        }
        gliding = true;
    }
    kernels.render[gliding ? 1 : 0](*this, samples, n);
}

} // namespace halvory
