#pragma once

// Halvory's block kernels: the vector loop (rotary_loop_frames.hpp) once per lane set and the
// scalar loop (rotary_loop.hpp) once per rounding policy, and what the engine needs to know to
// choose among them.

#include "halvory/rotary_loop_state.hpp"
#include "lanes/lane_sets.hpp"

#include <cstdint>

namespace halvory
{

using RotaryKernel = void (*)(RotaryLoopState& state, const float* audio, const float* position,
                              float* outA, float* outB, std::uint64_t frameCount) noexcept;

// Indexed [gliding][doppler]: with `gliding` false every smoother sits on its target, with
// `doppler` false the doppler is settled at zero and every read is one whole sample. The
// scalar loop takes both kinds of read alike.
struct RotaryKernels
{
    RotaryKernel render[2][2];
};

// Every lane set's, and the scalar loops of the two scalar paths.
extern const KernelTables<RotaryKernels> kRotaryKernels;

namespace vector
{

// Rings up to this length are copied, with each chunk's inputs, into a window on the stack, so
// that no read wraps and none sees a slot a later frame of the chunk has overwritten: covers
// every rate up to about 627 kHz. Longer rings are left to the scalar loop.
constexpr std::uint64_t kWindowHistory = 1024;
constexpr std::uint64_t kChunkFrames   = 128;

} // namespace vector

} // namespace halvory
