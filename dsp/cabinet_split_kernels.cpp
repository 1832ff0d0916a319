// The cabinet's split (cabinet_split_frames.hpp), compiled once per lane set: each inclusion
// sits in that set's namespace and target region.

#include "cabinet_split_kernels.hpp"

#include "vector_target.hpp"

#include <cstdint>

// clang-format would break the table's line continuation.
// clang-format off
#define HALVORY_SPLIT_KERNEL(name, gliding, turning)                                               \
    [[gnu::noinline]] void name(CabinetEngine& e, const float* input, std::uint64_t n) noexcept    \
    {                                                                                              \
        splitFrames<gliding, turning>(e, input, n);                                                \
    }
// The table's row is picked by `turning` and its column by `gliding`: row 1, column 0 is
// renderBlockSplitTurningSettled. The names repeat in each lane set, and only the namespace around
// each expansion keeps them apart.
#define HALVORY_SPLIT_KERNELS                                                                      \
    HALVORY_SPLIT_KERNEL(renderBlockSplitSettled, false, false)                                    \
    HALVORY_SPLIT_KERNEL(renderBlockSplitGliding, true, false)                                     \
    HALVORY_SPLIT_KERNEL(renderBlockSplitTurningSettled, false, true)                              \
    HALVORY_SPLIT_KERNEL(renderBlockSplitTurningGliding, true, true)                               \
    const SplitKernels kSplitKernels = {{{renderBlockSplitSettled, renderBlockSplitGliding},       \
                                         {renderBlockSplitTurningSettled,                          \
                                          renderBlockSplitTurningGliding}}};
// clang-format on

#if defined(__x86_64__)

HALVORY_BEGIN_TARGET(HALVORY_AVX512_TARGETS)
namespace halvory::avx512
{
#include "cabinet_split_frames.hpp"
// Expanded inside the target region because splitFrames is always inlined: its loop is compiled
// for the instruction set of the kernel that holds it.
HALVORY_SPLIT_KERNELS
} // namespace halvory::avx512
HALVORY_END_TARGET

HALVORY_BEGIN_TARGET(HALVORY_AVX2_TARGETS)
namespace halvory::avx2
{
#include "cabinet_split_frames.hpp"
HALVORY_SPLIT_KERNELS
} // namespace halvory::avx2
// The region ends before the SSE2 set and splitKernelsFor, which must also run on processors
// without AVX2.
HALVORY_END_TARGET

namespace halvory::sse2
{
#include "cabinet_split_frames.hpp"
// No target region here: SSE2 is part of every x86-64 processor.
HALVORY_SPLIT_KERNELS
} // namespace halvory::sse2

#elif defined(__aarch64__)

namespace halvory::neon
{
#include "cabinet_split_frames.hpp"
HALVORY_SPLIT_KERNELS
} // namespace halvory::neon

#endif

namespace halvory
{

// The reference is to a namespace-scope constant, so it stays valid while the program runs.
const SplitKernels& splitKernelsFor(ArithmeticPath path) noexcept
{
    // Checked before the choice, since a kernel beyond the processor's instruction set would stop
    // on an illegal instruction.
    if (!cpuRuns(path)) {
        path = preferredArithmeticPath();
    }
#if defined(__x86_64__)
    switch (path) {
    case ArithmeticPath::avx512: return avx512::kSplitKernels;
    case ArithmeticPath::avx2Fma: return avx2::kSplitKernels;
    // Any path without a case of its own lands here too.
    default: return sse2::kSplitKernels;
    }
#else
    (void)path;
    // One set serves every path.
    return neon::kSplitKernels;
#endif
}

} // namespace halvory
