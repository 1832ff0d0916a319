// The kernels of the methods that the amplifier does not ship (drive_variants_frames.hpp),
// compiled once per lane set (lanes/each_lane_set.hpp) as the stage's own are.

#include "drive_variants_kernels.hpp"

#include "cabinet/drive/drive_filters.hpp"
#include "core/bit_cast.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#define HALVORY_LANE_SET_FRAMES "drive_variants_frames.hpp"
#include "lanes/each_lane_set.hpp"

namespace halvory::bench
{

const KernelTables<DriveVariantKernels> kDriveVariantKernels = {
    HALVORY_EACH_LANE_SET(kDriveVariantKernels)};

} // namespace halvory::bench
