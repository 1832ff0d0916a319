// The chains of the methods that the amplifier does not ship, over a lane set: compiled in each
// lane set's namespace and target region (drive_variants_kernels.cpp, lanes/each_lane_set.hpp)
// from the pieces of the stage's own kernels, so that a method differs from the stage's in its
// chain alone. No include guard.

#include "cabinet/drive/drive_stage_frames.hpp"

// The pair's curve sampled as it is, each phase its own value less the curve's at the offset:
// the stage's chain but for its antiderivative.
template <bool Gliding>
HALVORY_LANE inline void sampledPairInto(const DriveStageState& d, const StreamsAt& s,
                                         std::uint32_t n)
{
    eachFrame(
        n, [&](auto lanes, std::uint32_t i) __attribute__((always_inline)) {
            using L        = decltype(lanes);
            using F        = typename L::F;
            const F offset = Gliding ? L::load(d.offsets + i) : L::splat(d.held.offset);
            const F rest   = pairCurve<L>(offset);
            const F gain   = L::mul(Gliding ? L::load(d.makeups + i) : L::splat(d.held.makeup),
                                  L::load(d.headroom + i));
            for (int r = 0; r < 4; ++r) {
                const F z = L::add(L::load(s.z[r] + i), offset);
                L::store(s.w[r] + i, L::mul(gain, L::sub(pairCurve<L>(z), rest)));
            }
        });
}

template <bench::DriveMethod M, bool Gliding>
[[gnu::always_inline]] inline void renderVariant(DriveStageState& d, float* samples,
                                                 std::uint32_t n) noexcept
{
    static_assert(M == bench::DriveMethod::fourTimesSampled, "the stage's own is the stage's");
    renderChain<Gliding>(
        d, samples, n, [&](const StreamsAt& s) __attribute__((always_inline)) {
            sampledPairInto<Gliding>(d, s, n);
        });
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
     {driveVariant<DriveMethod::fourTimesSampled, false>,
         driveVariant<DriveMethod::fourTimesSampled, true>},
     }
};
