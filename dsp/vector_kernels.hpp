#pragma once

// The block kernels of the vector loop (rotary_loop_vector.hpp), one set per lane set, and what
// the engine needs to know to choose among them.

#include "rotary_engine.hpp"

#include <cstdint>

namespace halvory
{

using BlockKernel = void (*)(RotaryEngine& engine, const float* audio, const float* position,
                             float* outA, float* outB, std::uint64_t frameCount) noexcept;

// Indexed [gliding][doppler]: with `gliding` false every smoother sits on its target, with
// `doppler` false the doppler is settled at zero and every read is one whole sample.
struct VectorKernels
{
    BlockKernel render[2][2];
};

namespace vector
{

// Rings up to this length are copied, with each chunk's inputs, into a window on the stack, so
// that no read wraps and none sees a slot a later frame of the chunk has overwritten: covers
// every rate up to about 627 kHz. Longer rings are left to the scalar loop.
constexpr std::uint64_t kWindowHistory = 1024;
constexpr std::uint64_t kChunkFrames   = 128;

} // namespace vector

#if defined(__x86_64__)
namespace avx512
{
extern const VectorKernels kKernels;
}
namespace avx2
{
extern const VectorKernels kKernels;
}
namespace sse2
{
extern const VectorKernels kKernels;
}
#elif defined(__aarch64__)
namespace neon
{
extern const VectorKernels kKernels;
}
#endif

} // namespace halvory
