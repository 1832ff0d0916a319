#include "drive_variants.hpp"

#include "drive_variants_kernels.hpp"

#include "core/portable_math.hpp"

namespace halvory::bench
{

DriveVariant::DriveVariant(float rate, DriveMethod how)
    : stage(std::make_unique<DriveStage>()), method(how)
{
    stage->prepare(rate);
    takeSilence();
}

void DriveVariant::setDrive(float db) noexcept
{
    stage->setDrive(db);
    takeSilence();
}

void DriveVariant::setCharacter(float x) noexcept
{
    stage->setCharacter(x);
    takeSilence();
}

// The stage keeps its own curve's silence at the targets; another method's curve gives another.
void DriveVariant::takeSilence() noexcept
{
    if (method != DriveMethod::fourTimes) {
        const RoundToNearestGuard nearest;
        stage->silence = variantSilenceOf(method, stage->gain.target, stage->bias.target);
    }
}

std::uint32_t DriveVariant::latencyFrames() const noexcept
{
    switch (method) {
    case DriveMethod::fourTimes:
    case DriveMethod::fourTimesAntiderivative: return DriveStage::kLatencyFrames;
    case DriveMethod::twoTimes:
    case DriveMethod::twoTimesAntiderivative: return 17;
    case DriveMethod::antiderivative: return 0;
    }
    return 0;
}

void DriveVariant::process(float* samples, std::uint32_t frames) noexcept
{
    const RoundToNearestGuard nearest;
    const ArithmeticPath      path    = preferredArithmeticPath();
    const DriveKernels&       own     = kernelsFor(path, kDriveKernels);
    const auto&               variant = kernelsFor(path, kDriveVariantKernels);
    for (std::uint32_t start = 0; start < frames; start += DriveStage::kChunkFrames) {
        const std::uint32_t left = frames - start;
        const std::uint32_t n = left < DriveStage::kChunkFrames ? left : DriveStage::kChunkFrames;
        if (method == DriveMethod::fourTimes) {
            stage->processChunk(own, samples + start, n);
        } else {
            const bool gliding = stage->stepGlides(n);
            variant.render[static_cast<int>(method) - 1][gliding ? 1 : 0](*stage, samples + start,
                                                                          n);
        }
    }
}

} // namespace halvory::bench
