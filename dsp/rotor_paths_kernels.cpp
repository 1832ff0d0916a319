// The rotor's grid and its one loop (rotor_paths_grid.hpp, rotor_paths_frames.hpp), compiled
// once per lane set: each inclusion sits in that set's namespace and target region. On x86-64 the
// grid is placed four points at a time whatever the lane set: its square roots and divisions cost
// the same per lane at every width, and a chunk of a live-playing block has a point or two, so
// wider vectors would only compute lanes that go unused. Lane-wise operations give the same bits at
// any width.

#include "rotor_paths_kernels.hpp"

#include "lane_pair.hpp"
#if defined(__x86_64__)
#include "lanes_x86.hpp"
#elif defined(__aarch64__)
#include "lanes_neon.hpp"
#endif
#include "vector_target.hpp"

#include <cstdint>

// clang-format would break the table's line continuation.
// clang-format off
#define HALVORY_ROTOR_KERNEL(name, twoBands)                                                       \
    [[gnu::noinline]] void name(RotorPaths& r, float* a, float* b, std::uint32_t n) noexcept       \
    {                                                                                              \
        paths::renderFrames<twoBands>(r, a, b, n);                                                 \
    }
#define HALVORY_GRID_KERNEL(name, twoBands)                                                        \
    [[gnu::noinline]] void name(RotorPaths& r, std::uint32_t count) noexcept                       \
    {                                                                                              \
        gridPaths::placeGrid<twoBands>(r, count);                                                  \
    }
#define HALVORY_ROTOR_KERNELS                                                                      \
    HALVORY_GRID_KERNEL(renderBlockRotorGrid, false)                                               \
    HALVORY_GRID_KERNEL(renderBlockBeamingRotorGrid, true)                                         \
    HALVORY_ROTOR_KERNEL(renderBlockRotor, false)                                                  \
    HALVORY_ROTOR_KERNEL(renderBlockBeamingRotor, true)                                            \
    const RotorKernels kRotorKernels = {{renderBlockRotorGrid, renderBlockBeamingRotorGrid},       \
                                        {renderBlockRotor, renderBlockBeamingRotor}};
// clang-format on

#if defined(__x86_64__)

// GCC 12 takes the deliberately undefined source vector inside several AVX-512 intrinsics
// (_mm512_undefined_ps) for a use of an uninitialised variable.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
HALVORY_BEGIN_TARGET(HALVORY_AVX512_TARGETS)
namespace halvory::avx512
{
using Lanes = lanes::Avx512;
#include "rotor_paths_grid.hpp"
// After the grid, whose lane arithmetic it shares:
#include "rotor_paths_frames.hpp"
namespace grid
{
using Lanes = lanes::Sse2SoftwareFma;
#include "rotor_paths_grid.hpp"
} // namespace grid
namespace gridPaths = grid::paths;
HALVORY_ROTOR_KERNELS
} // namespace halvory::avx512
HALVORY_END_TARGET
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

HALVORY_BEGIN_TARGET(HALVORY_AVX2_TARGETS)
namespace halvory::avx2
{
using Lanes = lanes::Avx2;
#include "rotor_paths_grid.hpp"
// After the grid, whose lane arithmetic it shares:
#include "rotor_paths_frames.hpp"
namespace grid
{
using Lanes = lanes::Sse2SoftwareFma;
#include "rotor_paths_grid.hpp"
} // namespace grid
namespace gridPaths = grid::paths;
HALVORY_ROTOR_KERNELS
} // namespace halvory::avx2
HALVORY_END_TARGET

namespace halvory::sse2
{
using Lanes = lanes::LanePair<lanes::Sse2SoftwareFma>;
#include "rotor_paths_grid.hpp"
// After the grid, whose lane arithmetic it shares:
#include "rotor_paths_frames.hpp"
namespace grid
{
using Lanes = lanes::Sse2SoftwareFma;
#include "rotor_paths_grid.hpp"
} // namespace grid
namespace gridPaths = grid::paths;
HALVORY_ROTOR_KERNELS
} // namespace halvory::sse2

#elif defined(__aarch64__)

namespace halvory::neon
{
using Lanes = lanes::Neon;
#include "rotor_paths_grid.hpp"
// After the grid, whose lane arithmetic it shares:
#include "rotor_paths_frames.hpp"
namespace gridPaths = paths;
HALVORY_ROTOR_KERNELS
} // namespace halvory::neon

#endif
