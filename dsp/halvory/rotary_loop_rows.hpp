#pragma once

// The smoothers' rows of Halvory's vector loop: the five smoothers of one frame (doppler,
// depth, micAngle, crosstalk, level) as the first five lanes of one vector of eight floats,
// stepped together once per frame while a control glides. Their steps are a recursion from
// frame to frame, so a row is one frame wide whatever the width of the frame lanes
// (lanes/lanes_x86.hpp, lanes/lanes_neon.hpp), which hold one quantity of many frames. The loop
// stores the rows kRowFloats apart, and each lane set's `columnsOfRows` turns its width of them
// into five columns.
//
// Each lane set's row is `Row` in that set's namespace, where the loop (rotary_loop_frames.hpp)
// is compiled. It takes its arithmetic from the lane set of its instruction set, so that a
// smoother steps with the scalar step's rounding, and adds the two operations of the step's
// landing rule: `magnitudeBelow` and `either`.

#include "lanes/lane_pair.hpp"
#include "lanes/vector_target.hpp"

#if defined(__x86_64__)
#include "lanes/lanes_x86.hpp"
#elif defined(__aarch64__)
#include "lanes/lanes_neon.hpp"
#endif

#include <cstddef>

namespace halvory
{

namespace rows
{
constexpr std::size_t kRowFloats = 8;
}

#if defined(__x86_64__)

HALVORY_BEGIN_TARGET(HALVORY_AVX2_TARGETS)
namespace avx2
{
struct Row : lanes::Avx2
{
    HALVORY_LANE static M magnitudeBelow(F a, F b) // |a| < b
    {
        return lessThan(andNotBits(splat(-0.0f), a), b);
    }
    HALVORY_LANE static M either(M a, M b) { return _mm256_or_ps(a, b); }
};
} // namespace avx2
HALVORY_END_TARGET

HALVORY_BEGIN_TARGET(HALVORY_AVX512_TARGETS)
namespace avx512
{
// AVX2's row compared into mask registers and selected by a masked move, which takes one cycle
// where AVX2's variable blend takes several. The recursion is a chain through a compare and a
// select per frame, and it is what bounds sixteen lanes while the controls glide: with this row
// they take about a sixth less time there than with AVX2's.
struct Row : avx2::Row
{
    using M = __mmask8;

    HALVORY_LANE static M magnitudeBelow(F a, F b) // |a| < b
    {
        return _mm256_cmp_ps_mask(_mm256_andnot_ps(splat(-0.0f), a), b, _CMP_LT_OQ);
    }
    HALVORY_LANE static M equal(F a, F b) { return _mm256_cmp_ps_mask(a, b, _CMP_EQ_OQ); }
    HALVORY_LANE static M either(M a, M b) { return static_cast<M>(a | b); }
    HALVORY_LANE static F select(M m, F yes, F no) { return _mm256_mask_mov_ps(no, m, yes); }
};
} // namespace avx512
HALVORY_END_TARGET

namespace sse2
{
// Half a row: four lanes of SSE2 with the software fused multiply-add.
struct RowHalf : lanes::Sse2SoftwareFma
{
    HALVORY_LANE static M magnitudeBelow(F a, F b) // |a| < b
    {
        return lessThan(andNotBits(splat(-0.0f), a), b);
    }
    HALVORY_LANE static M either(M a, M b) { return _mm_or_ps(a, b); }
};
using Row = lanes::LanePair<RowHalf>;
} // namespace sse2

#elif defined(__aarch64__)

namespace neon
{
// Half a row: four lanes of NEON.
struct RowHalf : lanes::Neon
{
    // |a| < b for b >= 0, in the one instruction that compares magnitudes. Written out, since
    // GCC 12 folds vcaltq_f32's |b| for a constant b and is then left with two instructions.
    HALVORY_LANE static M magnitudeBelow(F a, F b)
    {
        M below;
        asm("facgt %0.4s, %1.4s, %2.4s" : "=w"(below) : "w"(b), "w"(a));
        return below;
    }
    HALVORY_LANE static M either(M a, M b) { return vorrq_u32(a, b); }
};
using Row = lanes::LanePair<RowHalf>;
} // namespace neon

#endif

} // namespace halvory
