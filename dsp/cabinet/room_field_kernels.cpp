// The room's kernels (room_field_frames.hpp), compiled once per lane set
// (lanes/each_lane_set.hpp).

#include "cabinet/room_field_kernels.hpp"

#include <cstdint>

#define HALVORY_LANE_SET_FRAMES "cabinet/room_field_frames.hpp"
#include "lanes/each_lane_set.hpp"

namespace halvory
{

const KernelTables<FieldKernels> kFieldKernels = {HALVORY_EACH_LANE_SET(kFieldKernels)};

} // namespace halvory
