// The per-frame pass of RotorPaths (rotor_paths.hpp), a vector of frames at a time, written
// once over a lane set and compiled once per lane set (rotor_paths_kernels.cpp,
// lanes/each_lane_set.hpp), inside that set's namespace and target region; hence no include
// guard. It takes its lane arithmetic from the grid (rotor_paths_grid.hpp), included first in
// the same namespace; the grid itself is placed by its copy over four lanes, after the pass.
// Whole delays are selected, never blended, so such a read takes its one sample as it is.

#include "cabinet/rotor/rotor_paths_grid.hpp"

namespace paths
{

struct Read
{
    Lanes::Taps taps;
    F           t;
    M           whole;
};

// The four slots around `delay` frames before each lane's slot `at`.
[[gnu::always_inline]] inline Read readAt(const float* line, I at, F delay)
{
    const I whole = Lanes::truncate(delay);
    const F t     = Lanes::sub(delay, Lanes::toFloat(whole));
    const I y2    = Lanes::subInt(Lanes::subInt(at, whole), Lanes::splatInt(2));
    return {Lanes::loadTapsNear(line, y2), t, Lanes::equal(t, Lanes::zero())};
}

// Four-point Catmull-Rom, for the direct path.
[[gnu::always_inline]] inline F hermite(const Read& r)
{
    const Lanes::Taps& y  = r.taps;
    const F            e  = plusProduct(Lanes::add(y.y1, y.y1), k(-2.5f), y.y0);
    const F            d0 = Lanes::mul(k(1.5f), Lanes::sub(y.y0, y.y1));
    const F            d2 = Lanes::sub(y.y2, y.newer);
    const F            d1 = Lanes::sub(y.y1, y.newer);
    const F            c3 = plusProduct(d0, k(0.5f), d2);
    const F            c2 = plusProduct(Lanes::add(y.newer, e), k(-0.5f), y.y2);
    F                  v  = plusProduct(c2, r.t, c3);
    v                     = Lanes::mul(r.t, v);
    v                     = plusProduct(v, k(0.5f), d1);
    v                     = plusProduct(y.y0, r.t, v);
    return Lanes::select(r.whole, y.y0, v);
}

// Linear interpolation, for the reflections: their own way has already dulled them.
[[gnu::always_inline]] inline F linear(const Read& r)
{
    const F v = plusProduct(r.taps.y0, r.t, Lanes::sub(r.taps.y1, r.taps.y0));
    return Lanes::select(r.whole, r.taps.y0, v);
}

// A grid point's value and its step to the next, for the frames of one grid interval.
struct Ramp
{
    F from, step;

    [[gnu::always_inline]] static inline Ramp between(float a, float b) { return {k(a), k(b - a)}; }
    [[gnu::always_inline]] inline F at(F share) const { return plusProduct(from, share, step); }
};

// One microphone's paths over one grid interval.
struct MicRamps
{
    Ramp delay[Rotor::kPaths], band[Rotor::kPaths], upper[Rotor::kPaths];
    Ramp lowerDelay[Rotor::kLowerPaths], lower[Rotor::kLowerPaths];
};

template <bool TwoBands>
[[gnu::always_inline]] inline MicRamps rampsOf(const Rotor::Grid& g, std::uint32_t point, int mic)
{
    // Every member is set below: zeroing the ramps first would cost the loop a memset.
    MicRamps r; // NOLINT(cppcoreguidelines-pro-type-member-init)
    for (int p = 0; p < Rotor::kPaths; ++p) {
        r.delay[p] = Ramp::between(g.delay[mic][p][point], g.delay[mic][p][point + 1]);
        r.band[p]  = Ramp::between(g.band[mic][p][point], g.band[mic][p][point + 1]);
        // A one-band source's upper ramps are never read; the band's stand in.
        r.upper[p] = TwoBands ? Ramp::between(g.upper[mic][p][point], g.upper[mic][p][point + 1])
                              : r.band[p];
    }
    for (int p = 0; p < Rotor::kLowerPaths; ++p) {
        r.lowerDelay[p] =
            Ramp::between(g.lowerDelay[mic][p][point], g.lowerDelay[mic][p][point + 1]);
        r.lower[p] = Ramp::between(g.lower[mic][p][point], g.lower[mic][p][point + 1]);
    }
    return r;
}

template <bool TwoBands>
[[gnu::always_inline]] inline F heard(const MicRamps& r, F share, const float* band,
                                      const float* upper, const float* lower, I at)
{
    F sum = Lanes::zero();
    for (int p = 0; p < Rotor::kPaths; ++p) {
        const Read read = readAt(band, at, r.delay[p].at(share));
        // The direct path is read with the four-point curve, the wall's linearly.
        sum = plusProduct(sum, r.band[p].at(share), p == 0 ? hermite(read) : linear(read));
        if constexpr (TwoBands) {
            const Read readUpper = readAt(upper, at, r.delay[p].at(share));
            sum                  = plusProduct(sum, r.upper[p].at(share),
                              p == 0 ? hermite(readUpper) : linear(readUpper));
        }
    }
    // The lower band's, dull already, linearly too.
    for (int p = 0; p < Rotor::kLowerPaths; ++p) {
        sum = plusProduct(sum, r.lower[p].at(share),
                          linear(readAt(lower, at, r.lowerDelay[p].at(share))));
    }
    return sum;
}

// The chunk's frames, one grid interval at a time, so that every vector's frames interpolate
// between the same two points. Vectors are whole: the caller's arrays are padded, and the lanes
// past an interval are written over by the next interval's vector, or past the chunk dropped.
template <bool TwoBands>
[[gnu::always_inline]] inline void renderFrames(Rotor& rotor, float* outA, float* outB,
                                                std::uint32_t n)
{
    constexpr std::uint32_t kGrid   = Rotor::kGridFrames;
    const float* const      band    = rotor.bandLine.data() + rotor.lineStart;
    const float* const      upper   = rotor.upperLine.data() + (TwoBands ? rotor.lineStart : 0u);
    const float* const      lower   = TwoBands ? rotor.lowerLine.data() + rotor.lineStart : band;
    const auto              history = static_cast<std::int32_t>(rotor.historyFrames);
    const F                 leakage = k(rotor.geometry.leakage);
    const F                 lanes   = Lanes::toFloat(Lanes::laneIndex());
    const F                 perGrid = k(1.0f / static_cast<float>(kGrid));
    std::uint32_t           point   = rotor.gridPhase == 0 ? 1u : 0u;
    for (std::uint32_t start = 0; start < n; ++point) {
        const std::uint32_t phase = (rotor.gridPhase + start) % kGrid;
        const std::uint32_t end   = start + (kGrid - phase) < n ? start + (kGrid - phase) : n;
        const Rotor::Grid&  g     = rotor.grid;
        const MicRamps      micA  = rampsOf<TwoBands>(g, point, 0);
        const MicRamps      micB  = rampsOf<TwoBands>(g, point, 1);
        const Ramp          self  = Ramp::between(g.self[point], g.self[point + 1]);
        const Ramp          other = Ramp::between(g.other[point], g.other[point + 1]);
        for (std::uint32_t i = start; i < end; i += Lanes::kWidth) {
            // Each lane's share of the way from the interval's first point to its second.
            const F share =
                Lanes::mul(Lanes::add(k(static_cast<float>(phase + (i - start))), lanes), perGrid);
            const I at = Lanes::addInt(Lanes::splatInt(history + static_cast<std::int32_t>(i)),
                                       Lanes::laneIndex());
            // The leakage: the lower band alone, from a source that beams.
            const std::uint32_t lead =
                static_cast<std::uint32_t>(history) + i - rotor.leakageFrames;
            const F leak   = Lanes::mul(leakage, Lanes::load(lower + lead));
            const F heardA = Lanes::add(heard<TwoBands>(micA, share, band, upper, lower, at), leak);
            const F heardB = Lanes::add(heard<TwoBands>(micB, share, band, upper, lower, at), leak);
            const F selfShare  = self.at(share);
            const F otherShare = other.at(share);
            Lanes::store(outA + i,
                         Lanes::add(Lanes::mul(selfShare, heardA), Lanes::mul(otherShare, heardB)));
            Lanes::store(outB + i,
                         Lanes::add(Lanes::mul(selfShare, heardB), Lanes::mul(otherShare, heardA)));
        }
        start = end;
    }
}

} // namespace paths

// The grid, placed four points at a time (Quad), whatever the width of the lane set.
namespace grid
{
using Lanes = Quad;
#include "cabinet/rotor/rotor_paths_grid.hpp"
} // namespace grid

// The kernels, indexed as RotorKernels: by whether the source beams an upper band of its own.
template <bool TwoBands>
[[gnu::noinline]] void renderBlockRotorGrid(RotorPathsState& r, std::uint32_t count) noexcept
{
    grid::paths::placeGrid<TwoBands>(r, count);
}

template <bool TwoBands>
[[gnu::noinline]] void renderBlockRotor(RotorPathsState& r, float* a, float* b,
                                        std::uint32_t n) noexcept
{
    paths::renderFrames<TwoBands>(r, a, b, n);
}

const RotorKernels kRotorKernels = {
    {renderBlockRotorGrid<false>, renderBlockRotorGrid<true>},
    {renderBlockRotor<false>,     renderBlockRotor<true>    },
};
