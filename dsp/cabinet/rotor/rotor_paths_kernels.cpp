// The rotor's grid and its one loop (rotor_paths_grid.hpp, rotor_paths_frames.hpp), compiled
// once per lane set (lanes/each_lane_set.hpp). The grid is placed four points at a time (Quad)
// whatever the lane set: its square roots and divisions cost the same per lane at every width,
// and a chunk of a live-playing block has a point or two, so wider vectors would only compute
// lanes that go unused. Lane-wise operations give the same bits at any width.

#include "cabinet/rotor/rotor_paths_kernels.hpp"

#include <cstdint>

#define HALVORY_LANE_SET_FRAMES "cabinet/rotor/rotor_paths_frames.hpp"
#include "lanes/each_lane_set.hpp"

namespace halvory
{

const KernelTables<RotorKernels> kRotorKernels = {HALVORY_EACH_LANE_SET(kRotorKernels)};

} // namespace halvory
