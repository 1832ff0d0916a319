/*
 * Asks once what the CPU can do and keeps the answers as constants. The preferred path is picked
 * from them, and cpuRuns() looks them up without issuing CPUID again. In the header,
 * runnablePath() combines the two to replace a path this CPU cannot run.
 */
#include "core/arithmetic_path.hpp"

#include "core/cpu_features.hpp"

namespace halvory
{
namespace
{

#if defined(__x86_64__)
constexpr bool kX86_64 = true;
#else
constexpr bool       kX86_64        = false;
#endif
#if defined(__aarch64__)
constexpr bool kAarch64 = true;
#else
constexpr bool       kAarch64       = false;
#endif

// Read once when the library loads: CPUID is slow, and under a hypervisor slower still.
const bool kCpuHasFma    = cpuHasFma();
const bool kCpuHasAvx2   = cpuHasAvx2();
const bool kCpuHasAvx512 = cpuHasAvx512();
#if defined(__aarch64__)
const ArithmeticPath kPreferredPath = ArithmeticPath::neon;
#else
// The three flags must stay declared above this: initialisation within a file follows declaration
// order, so one declared later would still read false here. With AVX2 but no AVX-512, the second
// test gives avx2Fma.
const ArithmeticPath kPreferredPath = kCpuHasAvx512 ? ArithmeticPath::avx512
                                      : kCpuHasAvx2 ? ArithmeticPath::avx2Fma
                                      : kCpuHasFma  ? ArithmeticPath::hardwareFma
                                                    : ArithmeticPath::sse2SoftwareFma;
#endif

} // namespace

ArithmeticPath preferredArithmeticPath() noexcept
{
    return kPreferredPath;
}

bool cpuRuns(ArithmeticPath path) noexcept
{
    switch (path) {
    case ArithmeticPath::avx512: return kCpuHasAvx512;
    case ArithmeticPath::avx2Fma: return kCpuHasAvx2;
    case ArithmeticPath::hardwareFma: return kCpuHasFma;
    case ArithmeticPath::neon: return kAarch64;
    case ArithmeticPath::sse2SoftwareFma: return kX86_64;
    case ArithmeticPath::roundToOdd: return true;
    }
    return false;
}

} // namespace halvory
