// The cabinet's split (cabinet_split_frames.hpp), compiled once per lane set
// (lanes/each_lane_set.hpp).

#include "cabinet/cabinet_split_kernels.hpp"

#include "cabinet/rotor/rotor_paths_state.hpp"

#include <cstdint>

#define HALVORY_LANE_SET_FRAMES "cabinet/cabinet_split_frames.hpp"
#include "lanes/each_lane_set.hpp"

namespace halvory
{

const KernelTables<SplitKernels> kSplitKernels = {HALVORY_EACH_LANE_SET(kSplitKernels)};

} // namespace halvory
