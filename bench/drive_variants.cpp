/*
 * Runs the drive stage in place with a chosen anti-aliasing method. Controls pass straight to the
 * stage, and process() cuts the samples into chunks, each sent through the stage's own chunk
 * routine or a kernel from the variant table.
 */
#include "drive_variants.hpp"

#include "drive_variants_kernels.hpp"

#include "core/portable_math.hpp"

namespace halvory::bench
{

DriveVariant::DriveVariant(float rate, DriveMethod how)
    : stage(std::make_unique<DriveStage>()), method(how)
{
    stage->prepare(rate);
}

void DriveVariant::setDrive(float db) noexcept
{
    stage->setDrive(db);
}

void DriveVariant::setCharacter(float x) noexcept
{
    stage->setCharacter(x);
}

std::uint32_t DriveVariant::latencyFrames() const noexcept
{
    return DriveStage::kLatencyFrames;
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
            // Glides are stepped before the kernel runs, since the answer picks its column:
            // gliding kernels read per-frame offsets and makeups, the others the held values. The
            // first method has no row, so fourTimesSampled (1) lands on row 0.
            const bool gliding = stage->stepGlides(n);
            variant.render[static_cast<int>(method) - 1][gliding ? 1 : 0](*stage, samples + start,
                                                                          n);
        }
    }
}

} // namespace halvory::bench
