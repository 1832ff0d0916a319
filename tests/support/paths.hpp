/*
 * Lists the arithmetic paths the present CPU can run, for tests that repeat a check on each, and
 * turns a path into text for messages or for matching a configured name.
 */
#pragma once

#include "core/arithmetic_path.hpp"

#include <vector>

namespace halvory::test
{

// Keeps the order of kArithmeticPaths, and is empty if cpuRuns() accepts none.
inline std::vector<ArithmeticPath> pathsThisCpuRuns()
{
    std::vector<ArithmeticPath> paths;
    for (ArithmeticPath p : kArithmeticPaths) {
        if (cpuRuns(p)) {
            paths.push_back(p);
        }
    }
    return paths;
}

inline const char* nameOf(ArithmeticPath path)
{
    switch (path) {
    case ArithmeticPath::avx512: return "AVX-512";
    case ArithmeticPath::avx2Fma: return "AVX2 + FMA";
    case ArithmeticPath::neon: return "NEON";
    case ArithmeticPath::sse2SoftwareFma: return "SSE2 software FMA";
    case ArithmeticPath::hardwareFma: return "scalar FMA";
    case ArithmeticPath::roundToOdd: return "scalar round to odd";
    }
    // Reached only by a value outside the cases above; a new enumerator needs a case in both
    // switches.
    return "?";
}

// The name in code, as HALVORY_EXPECTED_PATH gives it.
inline const char* identifierOf(ArithmeticPath path)
{
    switch (path) {
    case ArithmeticPath::avx512: return "avx512";
    case ArithmeticPath::avx2Fma: return "avx2Fma";
    case ArithmeticPath::neon: return "neon";
    case ArithmeticPath::sse2SoftwareFma: return "sse2SoftwareFma";
    case ArithmeticPath::hardwareFma: return "hardwareFma";
    case ArithmeticPath::roundToOdd: return "roundToOdd";
    }
    return "?";
}

} // namespace halvory::test
