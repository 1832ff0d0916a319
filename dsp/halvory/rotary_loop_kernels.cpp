// Halvory's kernels: the vector loop compiled once per lane set (lanes/each_lane_set.hpp), and
// the scalar loop once per rounding policy. All of them stay out of line, so that the hardware
// ones can carry their targets and the build check can read each one alone.

#include "halvory/rotary_loop_kernels.hpp"

#include "core/fused_multiply_add.hpp"
#include "halvory/rotary_loop.hpp"
#include "halvory/rotary_loop_rows.hpp"

#include <cstddef>
#include <cstdint>
#include <type_traits>

#define HALVORY_LANE_SET_FRAMES "halvory/rotary_loop_frames.hpp"
#include "lanes/each_lane_set.hpp"

namespace halvory
{
namespace
{

// The scalar loop, on FMA instructions (x86-64 functions with the "fma" target, every AArch64
// CPU) and on the software fused multiply-add.
#if defined(__x86_64__)
#define HALVORY_FMA_TARGET [[gnu::target("fma"), gnu::noinline]]
#else
#define HALVORY_FMA_TARGET [[gnu::noinline]]
#endif

template <bool Gliding>
HALVORY_FMA_TARGET void renderBlockHardwareFma(RotaryLoopState& e, const float* in,
                                               const float* pos, float* a, float* b,
                                               std::uint64_t n) noexcept
{
    loop::renderFrames<HardwareFma, Gliding>(e, in, pos, a, b, n);
}

template <bool Gliding>
[[gnu::noinline]] void renderBlockRoundToOdd(RotaryLoopState& e, const float* in, const float* pos,
                                             float* a, float* b, std::uint64_t n) noexcept
{
    loop::renderFrames<RoundToOddFma, Gliding>(e, in, pos, a, b, n);
}

// The scalar loop takes both kinds of read alike.
const RotaryKernels kHardwareFmaKernels = {
    {{renderBlockHardwareFma<false>, renderBlockHardwareFma<false>},
     {renderBlockHardwareFma<true>, renderBlockHardwareFma<true>}},
};
const RotaryKernels kRoundToOddKernels = {
    {{renderBlockRoundToOdd<false>, renderBlockRoundToOdd<false>},
     {renderBlockRoundToOdd<true>, renderBlockRoundToOdd<true>}},
};

} // namespace

const KernelTables<RotaryKernels> kRotaryKernels = {
    HALVORY_EACH_LANE_SET(kRotaryKernels),
    &kHardwareFmaKernels,
    &kRoundToOddKernels,
};

} // namespace halvory
