#pragma once

// The sum of what the cabinet's two microphones hear, one set per lane set
// (cabinet_mix_kernels.cpp).

#include "lanes/lane_sets.hpp"

#include <cstdint>

namespace halvory
{

// Each microphone's share of the horn, the drum and the room, for one chunk.
struct MixSources
{
    const float* hornA;
    const float* hornB;
    const float* drumA;
    const float* drumB;
    const float* fieldA;
    const float* fieldB;
};

// `frameCount` frames of (horn + drum) + room into each microphone's output.
using MixKernel = void (*)(const MixSources& sources, float* outA, float* outB,
                           std::uint64_t frameCount) noexcept;

struct MixKernels
{
    MixKernel sum;
};

extern const KernelTables<MixKernels> kMixKernels;

} // namespace halvory
