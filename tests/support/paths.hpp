#pragma once

#include "rotary_engine.hpp"

#include <vector>

namespace halvory::test
{

inline std::vector<ArithmeticPath> pathsThisCpuRuns()
{
    std::vector<ArithmeticPath> paths;
    for (ArithmeticPath p :
         {ArithmeticPath::avx2Fma, ArithmeticPath::hardwareFma, ArithmeticPath::roundToOdd}) {
        if (cpuRuns(p)) {
            paths.push_back(p);
        }
    }
    return paths;
}

inline const char* nameOf(ArithmeticPath path)
{
    switch (path) {
    case ArithmeticPath::avx2Fma: return "AVX2 + FMA";
    case ArithmeticPath::hardwareFma: return "scalar FMA";
    case ArithmeticPath::roundToOdd: return "scalar round to odd";
    }
    return "?";
}

} // namespace halvory::test
