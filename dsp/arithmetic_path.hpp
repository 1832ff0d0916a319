#pragma once

namespace halvory
{

// How the loop computes. All give identical outputs. The vector paths run one loop written over
// lanes: sixteen frames at a time with AVX-512, eight with AVX2 and FMA, four with NEON (every
// AArch64 CPU), or eight with SSE2 and a software fused multiply-add (every x86-64 CPU); the
// scalar paths one frame at a time with FMA instructions or with the software fused
// multiply-add.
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

} // namespace halvory
