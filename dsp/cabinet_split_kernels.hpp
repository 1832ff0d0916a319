#pragma once

// The cabinet's split kernels, one set per instruction set (cabinet_split_kernels.cpp).

#include "arithmetic_path.hpp"
#include "cabinet_engine.hpp"

#include <cstdint>

namespace halvory
{

using SplitKernel = void (*)(CabinetEngine& engine, const float* input,
                             std::uint64_t frameCount) noexcept;

// Indexed by whether both motors turn steadily (their positions then made in the split's loop)
// and whether the crossover glides.
struct SplitKernels
{
    SplitKernel turning[2][2];
};

const SplitKernels& splitKernelsFor(ArithmeticPath path) noexcept;

} // namespace halvory
