// The one vector loop, compiled once per lane set: each inclusion of rotary_loop_vector.hpp
// sits in its lane set's namespace and target region.

#include "vector_kernels.hpp"

#include "lane_pair.hpp"
#include "rotary_engine.hpp"
#include "rotary_loop.hpp"
#include "smoother_rows.hpp"
#include "vector_target.hpp"

#include <cstddef>
#include <cstdint>
#include <type_traits>

// The four block kernels of a lane set and their table, defined in the lane set's namespace
// after the loop: out of line, so that the build check can read each one alone.
#define HALVORY_VECTOR_KERNEL(name, gliding, doppler)                                              \
    [[gnu::noinline]] void name(RotaryEngine& e, const float* in, const float* pos, float* a,      \
                                float* b, std::uint64_t n) noexcept                                \
    {                                                                                              \
        renderFrames<gliding, doppler>(e, in, pos, a, b, n);                                       \
    }
#define HALVORY_VECTOR_KERNELS                                                                     \
    HALVORY_VECTOR_KERNEL(renderBlockSettledFixedDelay, false, false)                              \
    HALVORY_VECTOR_KERNEL(renderBlockSettledDoppler, false, true)                                  \
    HALVORY_VECTOR_KERNEL(renderBlockGlidingFixedDelay, true, false)                               \
    HALVORY_VECTOR_KERNEL(renderBlockGlidingDoppler, true, true)                                   \
    const VectorKernels kKernels = {                                                               \
        {{renderBlockSettledFixedDelay, renderBlockSettledDoppler},                                \
         {renderBlockGlidingFixedDelay, renderBlockGlidingDoppler}},                               \
    };

#if defined(__x86_64__)

// GCC 12 takes the deliberately undefined source vector inside several AVX-512 intrinsics
// (_mm512_undefined_ps) for a use of an uninitialised variable.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
HALVORY_BEGIN_TARGET(HALVORY_AVX512_TARGETS)
namespace halvory::avx512
{
using Lanes = lanes::Avx512;
using Row   = rows::Avx512Row;
#include "rotary_loop_vector.hpp"
HALVORY_VECTOR_KERNELS
} // namespace halvory::avx512
HALVORY_END_TARGET
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

HALVORY_BEGIN_TARGET(HALVORY_AVX2_TARGETS)
namespace halvory::avx2
{
using Lanes = lanes::Avx2;
using Row   = rows::Avx2Row;
#include "rotary_loop_vector.hpp"
HALVORY_VECTOR_KERNELS
} // namespace halvory::avx2
HALVORY_END_TARGET

namespace halvory::sse2
{
// Eight lanes in two SSE2 vectors: every step of the software fused multiply-add waits on the
// one before, and two independent chains keep the CPU busy where one would leave it idle.
using Lanes = lanes::LanePair<lanes::Sse2SoftwareFma>;
using Row   = rows::Sse2Row;
#include "rotary_loop_vector.hpp"
HALVORY_VECTOR_KERNELS
} // namespace halvory::sse2

#elif defined(__aarch64__)

namespace halvory::neon
{
using Lanes = lanes::Neon;
using Row   = rows::NeonRow;
#include "rotary_loop_vector.hpp"
HALVORY_VECTOR_KERNELS
} // namespace halvory::neon
#endif
