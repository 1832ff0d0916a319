#pragma once

// The block kernels of RotorPaths, one set per lane set (rotor_paths_kernels.cpp).

#include "cabinet/rotor/rotor_paths_state.hpp"
#include "lanes/lane_sets.hpp"

#include <cstdint>

namespace halvory
{

using RotorKernel = void (*)(RotorPathsState& rotor, float* outA, float* outB,
                             std::uint32_t frameCount) noexcept;
// Grid points 2 to 2 + count - 1 from gridInputs 0 to count - 1.
using GridKernel = void (*)(RotorPathsState& rotor, std::uint32_t count) noexcept;

// A gliding chunk's smoothers, of one rotor or of two side by side, stepped a frame at a time
// from each one's row, into the room's share and the level at each frame and the grid's inputs
// from the frame `firstPoint` on, every kGridFrames frames.
using GlideKernel = void (*)(RotorPathsState::Glide* glides, std::uint32_t firstPoint,
                             std::uint32_t n) noexcept;

// The chunk's band, and for a two-band source its upper band, into the lines after their
// history, which first moves to their front when the chunk would run past their end.
using TakeKernel = void (*)(RotorPathsState& rotor, const float* band, const float* upper,
                            std::uint32_t n) noexcept;

// Indexed by whether the source beams an upper band of its own.
struct RotorKernels
{
    GridKernel  place[2];
    RotorKernel render[2];
    GlideKernel glide[2]; // of one rotor, of two
    TakeKernel  take[2];
};

extern const KernelTables<RotorKernels> kRotorKernels;

} // namespace halvory
