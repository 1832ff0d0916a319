#pragma once

// The cabinet's split kernels, one set per lane set (cabinet_split_kernels.cpp).

#include "cabinet/cabinet_split_state.hpp"
#include "lanes/lane_sets.hpp"

#include <cstdint>

namespace halvory
{

// The split of `frameCount` frames of `input` into `bands`; the motors' positions go to the
// frames from `firstGridFrame` on, every grid interval of the rotors.
using SplitKernel = void (*)(CabinetSplitState& split, const float* input, SplitBands& bands,
                             std::uint32_t firstGridFrame, std::uint64_t frameCount) noexcept;

// Indexed by whether both motors turn steadily (their positions then made in the split's loop)
// and whether the crossover glides.
struct SplitKernels
{
    SplitKernel turning[2][2];
};

extern const KernelTables<SplitKernels> kSplitKernels;

} // namespace halvory
