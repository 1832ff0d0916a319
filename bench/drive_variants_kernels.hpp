#pragma once

// The kernels of the methods that the amplifier does not ship (drive_variants.hpp), one set per
// lane set (drive_variants_kernels.cpp).

#include "drive_variants.hpp"

#include "cabinet/drive/drive_stage_kernels.hpp"
#include "lanes/lane_sets.hpp"

namespace halvory::bench
{

// Indexed by the method (DriveMethod's after the stage's own), then by whether the controls
// glide.
struct DriveVariantKernels
{
    DriveKernel render[1][2];
};

extern const KernelTables<DriveVariantKernels> kDriveVariantKernels;

} // namespace halvory::bench
