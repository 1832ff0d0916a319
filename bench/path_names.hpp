#pragma once

#include "core/arithmetic_path.hpp"

namespace halvory::bench
{

// The name of each arithmetic path in the benchmark's table and the frame driver's arguments.
inline const char* benchNameOf(ArithmeticPath path) noexcept
{
    switch (path) {
    case ArithmeticPath::avx512: return "avx512";
    case ArithmeticPath::avx2Fma: return "avx2";
    case ArithmeticPath::neon: return "neon";
    case ArithmeticPath::sse2SoftwareFma: return "sse2-softfma";
    case ArithmeticPath::hardwareFma: return "scalar-fma";
    case ArithmeticPath::roundToOdd: return "scalar-rto";
    }
    return "?";
}

} // namespace halvory::bench
