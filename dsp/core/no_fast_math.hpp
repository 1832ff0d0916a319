#pragma once

// Every processing loop of both plugins follows one sequence of single-precision operations,
// NaN, infinities, signed zeros and the caller's rounding mode included, so that all of its
// paths give the same bits. Flags that let the compiler reorder or drop operations would break
// that without a word: every header that this rests on (the paths, the fused multiply-add, the
// cabinet's portable math) includes this one, so that no part compiles under them.
#if defined(__FAST_MATH__) || (defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__) ||           \
    defined(__ASSOCIATIVE_MATH__) || defined(__RECIPROCAL_MATH__) || defined(__NO_SIGNED_ZEROS__)
#error "Halvory's DSP must be built without -ffast-math and the flags it implies: the loops \
must give identical bits on every path, which reassociated or finite-only arithmetic breaks"
#endif
