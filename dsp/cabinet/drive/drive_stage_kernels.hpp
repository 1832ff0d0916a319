#pragma once

// The block kernels of DriveStage, one set per lane set (drive_stage_kernels.cpp).

#include "cabinet/drive/drive_stage_state.hpp"
#include "lanes/lane_sets.hpp"

#include <cstdint>

namespace halvory
{

using DriveKernel = void (*)(DriveStageState& stage, float* samples, std::uint32_t frames) noexcept;

// Indexed by whether the controls glide.
struct DriveKernels
{
    DriveKernel render[2];
};

extern const KernelTables<DriveKernels> kDriveKernels;

// What gain g and bias b give (the silences, the pair's offset, the makeup), bit for bit as the
// gliding kernels derive them frame by frame.
DriveStageState::Derived driveDerivedOf(float g, float b) noexcept;

} // namespace halvory
