#pragma once

#include "core/no_fast_math.hpp"

namespace halvory
{

// How the loops compute. All give identical outputs. The vector paths run each loop written
// once over lanes: sixteen frames at a time with AVX-512, eight with AVX2 and FMA, four with
// NEON (every AArch64 CPU), or eight with SSE2 and a software fused multiply-add (every x86-64
// CPU); the scalar paths one frame at a time with FMA instructions or with the software fused
// multiply-add, where a part has scalar loops of its own (lanes/lane_sets.hpp).
enum class ArithmeticPath
{
    avx512,
    avx2Fma,
    neon,
    sse2SoftwareFma,
    hardwareFma,
    roundToOdd,
};

// Every path, the vector ones first; cpuRuns() says which of them this CPU runs.
inline constexpr ArithmeticPath kArithmeticPaths[] = {
    ArithmeticPath::avx512,          ArithmeticPath::avx2Fma,     ArithmeticPath::neon,
    ArithmeticPath::sse2SoftwareFma, ArithmeticPath::hardwareFma, ArithmeticPath::roundToOdd,
};

// The fastest path this CPU runs: decided once when the library loads.
ArithmeticPath preferredArithmeticPath() noexcept;
// Whether this CPU can run `path`.
bool cpuRuns(ArithmeticPath path) noexcept;

// `path`, or the preferred one where this CPU cannot run it: its instructions would fault,
// and every path gives the same bits.
inline ArithmeticPath runnablePath(ArithmeticPath path) noexcept
{
    return cpuRuns(path) ? path : preferredArithmeticPath();
}

} // namespace halvory
