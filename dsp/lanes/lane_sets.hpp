#pragma once

// A part's kernel table on every lane set, and the one choice of a table for a path: how each
// loop written over lanes reaches the CPU. each_lane_set.hpp compiles a part's table once per
// lane set; HALVORY_EACH_LANE_SET lists those tables, in the order of KernelTables.

#include "core/arithmetic_path.hpp"

namespace halvory
{

template <class Table> struct KernelTables
{
#if defined(__x86_64__)
    const Table* avx512;
    const Table* avx2;
    const Table* sse2;
#elif defined(__aarch64__)
    const Table* neon;
#endif
    // The part's scalar loops, where it has them. Without, a scalar path takes the lane set that
    // every CPU of the architecture runs (SSE2, NEON): its bits are every path's, and it is
    // faster than a frame at a time.
    const Table* hardwareFma = nullptr;
    const Table* roundToOdd  = nullptr;
};

#if defined(__x86_64__)
#define HALVORY_EACH_LANE_SET(table) &avx512::table, &avx2::table, &sse2::table
#elif defined(__aarch64__)
#define HALVORY_EACH_LANE_SET(table) &neon::table
#endif

// The table of `path`, or of the preferred path where this CPU cannot run `path`.
template <class Table>
const Table& kernelsFor(ArithmeticPath path, const KernelTables<Table>& tables) noexcept
{
    switch (runnablePath(path)) {
#if defined(__x86_64__)
    case ArithmeticPath::avx512: return *tables.avx512;
    case ArithmeticPath::avx2Fma: return *tables.avx2;
#endif
    case ArithmeticPath::hardwareFma:
        if (tables.hardwareFma != nullptr) {
            return *tables.hardwareFma;
        }
        break;
    case ArithmeticPath::roundToOdd:
        if (tables.roundToOdd != nullptr) {
            return *tables.roundToOdd;
        }
        break;
    default: break;
    }
#if defined(__x86_64__)
    return *tables.sse2;
#elif defined(__aarch64__)
    return *tables.neon;
#endif
}

} // namespace halvory
