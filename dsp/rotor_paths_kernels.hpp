#pragma once

// The block kernels of RotorPaths, one set per instruction set (rotor_paths_kernels.cpp).

#include "rotor_paths.hpp"

#include <cstdint>

namespace halvory
{

using RotorKernel = void (*)(RotorPaths& rotor, float* outA, float* outB,
                             std::uint32_t frameCount) noexcept;
// Grid points 2 to 2 + count - 1 from gridInputs 0 to count - 1.
using GridKernel = void (*)(RotorPaths& rotor, std::uint32_t count) noexcept;

// Indexed by whether the source beams an upper band of its own.
struct RotorKernels
{
    GridKernel  place[2];
    RotorKernel render[2];
};

#if defined(__x86_64__)
namespace avx512
{
extern const RotorKernels kRotorKernels;
}
namespace avx2
{
extern const RotorKernels kRotorKernels;
}
namespace sse2
{
extern const RotorKernels kRotorKernels;
}
#elif defined(__aarch64__)
namespace neon
{
extern const RotorKernels kRotorKernels;
}
#endif

} // namespace halvory
