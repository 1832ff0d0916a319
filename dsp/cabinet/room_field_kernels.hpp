#pragma once

// The block kernels of RoomField, one set per lane set (room_field_kernels.cpp).

#include "cabinet/room_field_state.hpp"
#include "lanes/lane_sets.hpp"

#include <cstdint>

namespace halvory
{

// `n` frames (at most kChunkFrames) of the field at the two microphones, from the sources at
// their shares (the orthogonal mix's scale taken in), at `level` or at the state's levels of
// each frame.
using FieldKernel = void (*)(RoomFieldState& field, const RoomFieldState::Sources& sources,
                             float level, float* outA, float* outB, std::uint32_t n) noexcept;

// Indexed by whether the level glides.
struct FieldKernels
{
    FieldKernel render[2];
};

extern const KernelTables<FieldKernels> kFieldKernels;

} // namespace halvory
