// The chains of the methods that the amplifier does not ship, over a lane set: compiled in each
// lane set's namespace and target region (drive_variants_kernels.cpp, lanes/each_lane_set.hpp)
// from the pieces of the stage's own kernels, so that a method differs from the stage's in its
// chain alone. No include guard.

#include "cabinet/drive/drive_stage_frames.hpp"

// Twice the rate back to the rate, from the curve's two phases.
inline constexpr auto kDownFromTwice = drive::down(drive::kShaped0, drive::kShaped1, 0);

template <bench::DriveMethod M, bool Gliding>
[[gnu::always_inline]] inline void renderVariant(DriveStageState& d, float* samples,
                                                 std::uint32_t n) noexcept
{
    using Method                  = bench::DriveMethod;
    constexpr bool antiderivative = M != Method::twoTimes;
    slideStreams(d, n);
    const StreamsAt s(d);
    admitInto(s.x, samples, n);
    if constexpr (M == Method::fourTimesAntiderivative) {
        filtersInto(s.a0, drive::kUpEven, s.a1, drive::kUpOdd, s.streams, n);
        float* const out[4] = {s.w[0], s.w[1], s.w[2], s.w[3]};
        shapeInto<4, Gliding, true>(d, out, fourTimesPhases(s), n);
        filtersInto(s.c0, drive::kHalfDown0, s.c1, drive::kHalfDown1, s.streams, n);
        filterInto(samples, drive::kDownFromLowered, s.streams, n);
    } else if constexpr (M == Method::twoTimes || M == Method::twoTimesAntiderivative) {
        filtersInto(s.a0, drive::kUpEven, s.a1, drive::kUpOdd, s.streams, n);
        float* const out[2] = {s.w[0], s.w[1]};
        shapeInto<2, Gliding, antiderivative>(
            d, out,
            [&](auto lanes, std::uint32_t i, auto(&in)[2], auto(&before)[2])
                __attribute__((always_inline)) {
                    using L   = decltype(lanes);
                    in[0]     = L::load(s.a0 + i);
                    in[1]     = L::load(s.a1 + i);
                    before[0] = L::load(s.a1 - 1 + i);
                    before[1] = in[0];
                },
            n);
        filterInto(samples, kDownFromTwice, s.streams, n);
    } else {
        static_assert(M == Method::antiderivative, "the stage's own method is the stage's");
        float* const out[1] = {samples};
        shapeInto<1, Gliding, true>(
            d, out,
            [&](auto lanes, std::uint32_t i, auto(&in)[1], auto(&before)[1])
                __attribute__((always_inline)) {
                    using L   = decltype(lanes);
                    in[0]     = L::load(s.x + i);
                    before[0] = L::load(s.x - 1 + i);
                },
            n);
    }
    d.position += n;
}

// What the curve of a method gives for silence with the controls' targets.
inline float variantSilenceFor(bench::DriveMethod method, float g, float b) noexcept
{
    using Method = bench::DriveMethod;
    switch (method) {
    case Method::fourTimes: return silenceThrough<Tail, 4, false>(g, b);
    case Method::fourTimesAntiderivative: return silenceThrough<Tail, 4, true>(g, b);
    case Method::twoTimes: return silenceThrough<Tail, 2, false>(g, b);
    case Method::twoTimesAntiderivative: return silenceThrough<Tail, 2, true>(g, b);
    case Method::antiderivative: return silenceThrough<Tail, 1, true>(g, b);
    }
    return 0.0f;
}

// The kernels, indexed as DriveVariantKernels: by method, then by whether the controls glide.
template <bench::DriveMethod M, bool Gliding>
[[gnu::noinline]] void driveVariant(DriveStageState& d, float* samples, std::uint32_t n) noexcept
{
    renderVariant<M, Gliding>(d, samples, n);
}

using bench::DriveMethod;
const bench::DriveVariantKernels kDriveVariantKernels = {
    {
     {driveVariant<DriveMethod::fourTimesAntiderivative, false>,
         driveVariant<DriveMethod::fourTimesAntiderivative, true>},
     {driveVariant<DriveMethod::twoTimes, false>, driveVariant<DriveMethod::twoTimes, true>},
     {driveVariant<DriveMethod::twoTimesAntiderivative, false>,
         driveVariant<DriveMethod::twoTimesAntiderivative, true>},
     {driveVariant<DriveMethod::antiderivative, false>,
         driveVariant<DriveMethod::antiderivative, true>},
     }
};
