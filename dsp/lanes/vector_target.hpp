#pragma once

// Marks a stretch of code as compiled for an instruction set beyond the build's baseline: every
// function defined between HALVORY_BEGIN_TARGET("avx2,fma") and HALVORY_END_TARGET carries
// that target, templates and the functions of included code too. This is how each loop written
// over lanes is compiled once per lane set inside one translation unit (each_lane_set.hpp),
// with no -m flag on the file:
// only the functions of a region can use its instructions, and nothing outside the region
// (the standard library's inline functions included) is compiled for them, so no copy of an
// inline function that a CPU without them might run takes them on.

#define HALVORY_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define HALVORY_BEGIN_TARGET(targets)                                                              \
    HALVORY_PRAGMA(clang attribute push(__attribute__((target(targets))), apply_to = function))
#define HALVORY_END_TARGET HALVORY_PRAGMA(clang attribute pop)
#else
#define HALVORY_BEGIN_TARGET(targets)                                                              \
    HALVORY_PRAGMA(GCC push_options) HALVORY_PRAGMA(GCC target(targets))
#define HALVORY_END_TARGET HALVORY_PRAGMA(GCC pop_options)
#endif

// The instruction sets of the x86-64 lane sets. AVX-512 is taken with the DQ (float bit
// operations), BW and VL subsets that every AVX-512 CPU since 2017 has; the CPU check asks for
// the same ones.
#define HALVORY_AVX512_TARGETS "avx512f,avx512dq,avx512bw,avx512vl,avx2,fma"
#define HALVORY_AVX2_TARGETS "avx2,fma"

// The operations of a lane set: always inlined, so that the block kernels call nothing.
#define HALVORY_LANE [[gnu::always_inline]]
