// The one scaffold of the parts' kernels: a part's kernels.cpp defines HALVORY_LANE_SET_FRAMES,
// the name of the header of its loops, its kernels and their table, then includes this file
// once, after what its loops read. That header comes once per lane set of the architecture,
// inside the set's namespace and its target region (vector_target.hpp), where
//   Vector  is the set's vector of floats;
//   Lanes   the width its loops take: the vector, but on SSE2 two vectors as one (lane_pair.hpp),
//           since every step of the software fused multiply-add waits on the one before and two
//           independent chains keep the CPU busy where one would leave it idle;
//   Quad    four lanes of the architecture, for work of a few lanes that a wider vector would
//           only pad;
//   Tail    one lane with the set's fused multiply-add, for the frames after the last vector.
// The loops' header is thus compiled for each set's instructions and has no include guard and
// no includes of its own; its kernels stay out of line, so that the build check can read each one
// alone. HALVORY_EACH_LANE_SET (lane_sets.hpp) then lists the tables, and `baseline` names the
// lane set that every CPU of the architecture runs.

#if !defined(HALVORY_LANE_SET_FRAMES)
#error "define HALVORY_LANE_SET_FRAMES before this file"
#endif

#include "core/fused_multiply_add.hpp"
#include "lanes/lane_pair.hpp"
#include "lanes/lane_sets.hpp"
#include "lanes/scalar_lanes.hpp"
#include "lanes/vector_target.hpp"
#if defined(__x86_64__)
#include "lanes/lanes_x86.hpp"
#elif defined(__aarch64__)
#include "lanes/lanes_neon.hpp"
#endif

// The four names of a lane set's types, in its namespace.
#define HALVORY_LANE_SET(vector, lanes, quad, tail)                                                \
    using Vector = vector;                                                                         \
    using Lanes  = lanes;                                                                          \
    using Quad   = quad;                                                                           \
    using Tail   = tail;

#if defined(__x86_64__)

// GCC 12 takes the deliberately undefined source vector inside several AVX-512 intrinsics
// (_mm512_undefined_ps) for a use of an uninitialised variable.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
HALVORY_BEGIN_TARGET(HALVORY_AVX512_TARGETS)
namespace halvory::avx512
{
HALVORY_LANE_SET(lanes::Avx512, lanes::Avx512, lanes::Sse2SoftwareFma, lanes::Scalar<HardwareFma>)
#include HALVORY_LANE_SET_FRAMES
} // namespace halvory::avx512
HALVORY_END_TARGET
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

HALVORY_BEGIN_TARGET(HALVORY_AVX2_TARGETS)
namespace halvory::avx2
{
HALVORY_LANE_SET(lanes::Avx2, lanes::Avx2, lanes::Sse2SoftwareFma, lanes::Scalar<HardwareFma>)
#include HALVORY_LANE_SET_FRAMES
} // namespace halvory::avx2
HALVORY_END_TARGET

namespace halvory::sse2
{
HALVORY_LANE_SET(lanes::Sse2SoftwareFma, lanes::LanePair<lanes::Sse2SoftwareFma>,
                 lanes::Sse2SoftwareFma, lanes::Scalar<RoundToOddFma>)
#include HALVORY_LANE_SET_FRAMES
} // namespace halvory::sse2

#elif defined(__aarch64__)

namespace halvory::neon
{
HALVORY_LANE_SET(lanes::Neon, lanes::Neon, lanes::Neon, lanes::Scalar<HardwareFma>)
#include HALVORY_LANE_SET_FRAMES
} // namespace halvory::neon

#endif

// The lane set that every CPU of the architecture runs: for what a part computes outside its
// kernels, a frame at a time, exactly as its kernels do.
namespace halvory
{
#if defined(__x86_64__)
namespace baseline = sse2;
#elif defined(__aarch64__)
namespace baseline = neon;
#endif
} // namespace halvory

#undef HALVORY_LANE_SET
#undef HALVORY_LANE_SET_FRAMES
