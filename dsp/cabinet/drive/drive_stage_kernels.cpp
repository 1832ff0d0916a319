// The amplifier's kernels (drive_stage_frames.hpp), compiled once per lane set
// (lanes/each_lane_set.hpp).

#include "cabinet/drive/drive_stage_kernels.hpp"

#include "cabinet/drive/drive_filters.hpp"
#include "core/bit_cast.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#define HALVORY_LANE_SET_FRAMES "cabinet/drive/drive_stage_frames.hpp"
#include "lanes/each_lane_set.hpp"

namespace halvory
{

const KernelTables<DriveKernels> kDriveKernels = {HALVORY_EACH_LANE_SET(kDriveKernels)};

DriveStageState::Derived driveDerivedOf(float g, float b) noexcept
{
    return baseline::derivedFor(g, b);
}

} // namespace halvory
