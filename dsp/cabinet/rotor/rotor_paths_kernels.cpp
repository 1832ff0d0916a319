// The rotor's grid and its one loop (rotor_paths_grid.hpp, rotor_paths_frames.hpp), compiled
// once per lane set (lanes/each_lane_set.hpp). A chunk of a live-playing block has a point or
// two, which the grid places four at a time (Quad) whatever the lane set, so that wider vectors
// do not compute lanes that go unused; a chunk of more points takes the set's own width, whose
// every other step serves twice the lanes. Lane-wise operations give the same bits at any
// width.

#include "cabinet/rotor/rotor_paths_kernels.hpp"

#include <cstddef>
#include <cstdint>
#include <type_traits>

#define HALVORY_LANE_SET_FRAMES "cabinet/rotor/rotor_paths_frames.hpp"
#include "lanes/each_lane_set.hpp"

namespace halvory
{

const KernelTables<RotorKernels> kRotorKernels = {HALVORY_EACH_LANE_SET(kRotorKernels)};

} // namespace halvory
