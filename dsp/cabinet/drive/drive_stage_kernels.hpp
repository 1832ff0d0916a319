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

// What the curve gives for silence at gain g and bias b, bit for bit as the kernels compute it.
float driveSilenceOf(float g, float b) noexcept;
// The makeup after the curve at gain g and bias b, bit for bit as the gliding kernels derive it.
float driveMakeupOf(float g, float b) noexcept;

} // namespace halvory
