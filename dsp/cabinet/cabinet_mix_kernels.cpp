// The cabinet's mix (cabinet_mix_frames.hpp), compiled once per lane set
// (lanes/each_lane_set.hpp).

#include "cabinet/cabinet_mix_kernels.hpp"

#include <cstdint>

#define HALVORY_LANE_SET_FRAMES "cabinet/cabinet_mix_frames.hpp"
#include "lanes/each_lane_set.hpp"

namespace halvory
{

const KernelTables<MixKernels> kMixKernels = {HALVORY_EACH_LANE_SET(kMixKernels)};

} // namespace halvory
