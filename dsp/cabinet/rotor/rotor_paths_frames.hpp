// The per-frame pass of RotorPaths (rotor_paths.hpp), a vector of frames at a time, written
// once over a lane set and compiled once per lane set (rotor_paths_kernels.cpp,
// lanes/each_lane_set.hpp), inside that set's namespace and target region; hence no include
// guard. It takes its lane arithmetic from the grid (rotor_paths_grid.hpp), included first in
// the same namespace; the grid itself is placed by its copy over four lanes, after the pass.
// Whole delays are selected, never blended, so such a read takes its one sample as it is. A
// delay's slots are found once for every band that reads through it, and a linear read loads
// only its two taps.

#include "cabinet/rotor/rotor_paths_grid.hpp"

namespace paths
{

// Where a vector's reads through one delay lie: each lane's oldest slot and its fraction. While
// the delay moves by under a slot across the vector, each lane's oldest slot is `base` + lane or
// the one after, and `first` marks the lanes of the first: their taps are unaligned loads,
// blended.
struct Slots
{
    I            oldest;
    F            t;
    M            whole;
    std::int32_t base;
    M            first;
};

// The slots of a read `delay` frames back, from each lane's own slot less two. `shift` is -1 for
// a delay that rises across the vector (a lane's oldest slot is the first lane's, counted from
// its own lane, or the one before), 0 for one that falls (that or the one after).
template <bool Near>
[[gnu::always_inline]] inline Slots slotsAt(I atLessTwo, F delay, std::int32_t shift)
{
    const I whole  = Lanes::truncate(delay);
    const F t      = Lanes::sub(delay, Lanes::toFloat(whole));
    const I oldest = Lanes::subInt(atLessTwo, whole);
    Slots   s{oldest, t, Lanes::equal(t, Lanes::zero()), 0, {}};
    if constexpr (Near && Lanes::kLoadsShifted) {
        s.base = Lanes::firstInt(oldest) + shift;
        s.first =
            Lanes::equalInt(oldest, Lanes::addInt(Lanes::splatInt(s.base), Lanes::laneIndex()));
    }
    return s;
}

struct Read
{
    Lanes::Taps taps;
    F           t;
    M           whole;
};

// The four slots from the oldest on, of one line.
template <bool Near> [[gnu::always_inline]] inline Read readAt(const float* line, const Slots& s)
{
    if constexpr (Near && Lanes::kLoadsShifted) {
        const float* const from = line + s.base;
        const F            l0 = Lanes::load(from), l1 = Lanes::load(from + 1);
        const F            l2 = Lanes::load(from + 2), l3 = Lanes::load(from + 3);
        const F            l4 = Lanes::load(from + 4);
        return {
            {Lanes::select(s.first, l0, l1), Lanes::select(s.first, l1, l2),
             Lanes::select(s.first, l2, l3), Lanes::select(s.first, l3, l4)},
            s.t,
            s.whole
        };
    } else {
        return {Lanes::loadTapsNear(line, s.oldest), s.t, s.whole};
    }
}

// The two middle slots alone, y1 and y0, for a linear read; the others are left zero.
template <bool Near>
[[gnu::always_inline]] inline Read readMiddleAt(const float* line, const Slots& s)
{
    if constexpr (Near && Lanes::kLoadsShifted) {
        const float* const from = line + s.base;
        const F            l1 = Lanes::load(from + 1), l2 = Lanes::load(from + 2);
        const F            l3 = Lanes::load(from + 3);
        return {
            {Lanes::zero(), Lanes::select(s.first, l1, l2), Lanes::select(s.first, l2, l3),
             Lanes::zero()},
            s.t,
            s.whole
        };
    } else {
        return readAt<Near>(line, s);
    }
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

// The most a delay may move over a grid interval for its reads to be near: under 7/8 of a slot
// across a vector's lanes, far above what the rotors' speeds give, so that only a control's glide
// puts reads farther apart.
constexpr float kNearStep = Lanes::kWidth > 1 ? 0.875f * static_cast<float>(Rotor::kGridFrames) /
                                                    static_cast<float>(Lanes::kWidth - 1)
                                              : 0.0f;

// A delay's ramp over one grid interval, and its reads' shift (slotsAt).
struct DelayRamp
{
    Ramp         ramp;
    std::int32_t shift;

    [[gnu::always_inline]] static inline DelayRamp between(float a, float b)
    {
        const float step = b - a;
        return {
            {k(a), k(step)},
            step >= 0.0f ? -1 : 0
        };
    }
};

// Whether every delay of the interval after `point` is near (kNearStep); false for NaN.
[[gnu::always_inline]] inline bool nearAt(const Rotor::Grid& g, std::uint32_t point)
{
    int all = 1; // without branches
    for (int mic = 0; mic < 2; ++mic) {
        for (int p = 0; p < Rotor::kPaths; ++p) {
            const float step = g.delay[mic][p][point + 1] - g.delay[mic][p][point];
            all &= static_cast<int>(step < kNearStep) & static_cast<int>(step > -kNearStep);
        }
        for (int p = 0; p < Rotor::kLowerPaths; ++p) {
            const float step = g.lowerDelay[mic][p][point + 1] - g.lowerDelay[mic][p][point];
            all &= static_cast<int>(step < kNearStep) & static_cast<int>(step > -kNearStep);
        }
    }
    return all != 0;
}

// One microphone's paths over one grid interval.
struct MicRamps
{
    DelayRamp delay[Rotor::kPaths];
    Ramp      band[Rotor::kPaths], upper[Rotor::kPaths];
    DelayRamp lowerDelay[Rotor::kLowerPaths];
    Ramp      lower[Rotor::kLowerPaths];
};

template <bool TwoBands>
[[gnu::always_inline]] inline MicRamps rampsOf(const Rotor::Grid& g, std::uint32_t point, int mic)
{
    // Every member is set below: zeroing the ramps first would cost the loop a memset.
    MicRamps r; // NOLINT(cppcoreguidelines-pro-type-member-init)
    for (int p = 0; p < Rotor::kPaths; ++p) {
        r.delay[p] = DelayRamp::between(g.delay[mic][p][point], g.delay[mic][p][point + 1]);
        r.band[p]  = Ramp::between(g.band[mic][p][point], g.band[mic][p][point + 1]);
        // A one-band source's upper ramps are never read; the band's stand in.
        r.upper[p] = TwoBands ? Ramp::between(g.upper[mic][p][point], g.upper[mic][p][point + 1])
                              : r.band[p];
    }
    for (int p = 0; p < Rotor::kLowerPaths; ++p) {
        r.lowerDelay[p] =
            DelayRamp::between(g.lowerDelay[mic][p][point], g.lowerDelay[mic][p][point + 1]);
        r.lower[p] = Ramp::between(g.lower[mic][p][point], g.lower[mic][p][point + 1]);
    }
    return r;
}

// Each delay's slots are found once, for every band that reads through it.
template <bool TwoBands, bool Near>
[[gnu::always_inline]] inline F heard(const MicRamps& r, F share, const float* band,
                                      const float* upper, const float* lower, I atLessTwo)
{
    F sum = Lanes::zero();
    for (int p = 0; p < Rotor::kPaths; ++p) {
        const DelayRamp& d = r.delay[p];
        const Slots      s = slotsAt<Near>(atLessTwo, d.ramp.at(share), d.shift);
        // The direct path is read with the four-point curve, the wall's linearly.
        sum = plusProduct(sum, r.band[p].at(share),
                          p == 0 ? hermite(readAt<Near>(band, s))
                                 : linear(readMiddleAt<Near>(band, s)));
        if constexpr (TwoBands) {
            sum = plusProduct(sum, r.upper[p].at(share),
                              p == 0 ? hermite(readAt<Near>(upper, s))
                                     : linear(readMiddleAt<Near>(upper, s)));
        }
    }
    // The lower band's, dull already, linearly too.
    for (int p = 0; p < Rotor::kLowerPaths; ++p) {
        const DelayRamp& d = r.lowerDelay[p];
        const Slots      s = slotsAt<Near>(atLessTwo, d.ramp.at(share), d.shift);
        sum = plusProduct(sum, r.lower[p].at(share), linear(readMiddleAt<Near>(lower, s)));
    }
    return sum;
}

// The lines and the mix that every interval of a chunk reads.
struct Lines
{
    const float*  band;
    const float*  upper;
    const float*  lower;
    std::int32_t  history;
    std::uint32_t leakageFrames;
    F             leakage;
};

// The frames from `start` to `end` of the grid interval after `point`, `phase` frames into it.
template <bool TwoBands, bool Near>
[[gnu::always_inline]] inline void
intervalFrames(const Lines& l, const Rotor::Grid& g, std::uint32_t point, float* outA, float* outB,
               std::uint32_t start, std::uint32_t end, std::uint32_t phase)
{
    const MicRamps micA    = rampsOf<TwoBands>(g, point, 0);
    const MicRamps micB    = rampsOf<TwoBands>(g, point, 1);
    const Ramp     self    = Ramp::between(g.self[point], g.self[point + 1]);
    const Ramp     other   = Ramp::between(g.other[point], g.other[point + 1]);
    const F        lanes   = Lanes::toFloat(Lanes::laneIndex());
    const F        perGrid = k(1.0f / static_cast<float>(Rotor::kGridFrames));
    for (std::uint32_t i = start; i < end; i += Lanes::kWidth) {
        // Each lane's share of the way from the interval's first point to its second.
        const F share =
            Lanes::mul(Lanes::add(k(static_cast<float>(phase + (i - start))), lanes), perGrid);
        // Each lane's slot, less the two taps that a read takes before its whole delay.
        const I atLessTwo = Lanes::addInt(
            Lanes::splatInt(l.history - 2 + static_cast<std::int32_t>(i)), Lanes::laneIndex());
        // The leakage: the lower band alone, from a source that beams.
        const std::uint32_t lead   = static_cast<std::uint32_t>(l.history) + i - l.leakageFrames;
        const F             leak   = Lanes::mul(l.leakage, Lanes::load(l.lower + lead));
        const F             heardA = Lanes::add(
                        heard<TwoBands, Near>(micA, share, l.band, l.upper, l.lower, atLessTwo), leak);
        const F heardB = Lanes::add(
            heard<TwoBands, Near>(micB, share, l.band, l.upper, l.lower, atLessTwo), leak);
        const F selfShare  = self.at(share);
        const F otherShare = other.at(share);
        Lanes::store(outA + i,
                     Lanes::add(Lanes::mul(selfShare, heardA), Lanes::mul(otherShare, heardB)));
        Lanes::store(outB + i,
                     Lanes::add(Lanes::mul(selfShare, heardB), Lanes::mul(otherShare, heardA)));
    }
}

// The chunk's frames, one grid interval at a time, so that every vector's frames interpolate
// between the same two points. Vectors are whole: the caller's arrays are padded, and the lanes
// past an interval are written over by the next interval's vector, or past the chunk dropped.
template <bool TwoBands>
[[gnu::always_inline]] inline void renderFrames(Rotor& rotor, float* outA, float* outB,
                                                std::uint32_t n)
{
    constexpr std::uint32_t kGrid = Rotor::kGridFrames;
    const float* const      band  = rotor.bandLine.data() + rotor.lineStart;
    const Lines             lines = {
                    band,
                    rotor.upperLine.data() + (TwoBands ? rotor.lineStart : 0u),
        TwoBands ? rotor.lowerLine.data() + rotor.lineStart : band,
                    static_cast<std::int32_t>(rotor.historyFrames),
                    rotor.leakageFrames,
                    k(rotor.geometry.leakage),
    };
    std::uint32_t point = rotor.gridPhase == 0 ? 1u : 0u;
    for (std::uint32_t start = 0; start < n; ++point) {
        const std::uint32_t phase = (rotor.gridPhase + start) % kGrid;
        const std::uint32_t end   = start + (kGrid - phase) < n ? start + (kGrid - phase) : n;
        if (nearAt(rotor.grid, point)) {
            intervalFrames<TwoBands, true>(lines, rotor.grid, point, outA, outB, start, end, phase);
        } else {
            intervalFrames<TwoBands, false>(lines, rotor.grid, point, outA, outB, start, end,
                                            phase);
        }
        start = end;
    }
}

} // namespace paths

// The grid four points at a time (Quad), for chunks of a few points.
namespace grid
{
using Lanes = Quad;
#include "cabinet/rotor/rotor_paths_grid.hpp"
} // namespace grid

// The kernels, indexed as RotorKernels: by whether the source beams an upper band of its own.
// More points than four, as a long block's chunk has, take the lane set's own width.
template <bool TwoBands>
[[gnu::noinline]] void renderBlockRotorGrid(RotorPathsState& r, std::uint32_t count) noexcept
{
    if (count > static_cast<std::uint32_t>(grid::Lanes::kWidth)) {
        paths::placeGrid<TwoBands>(r, count);
    } else {
        grid::paths::placeGrid<TwoBands>(r, count);
    }
}

template <bool TwoBands>
[[gnu::noinline]] void renderBlockRotor(RotorPathsState& r, float* a, float* b,
                                        std::uint32_t n) noexcept
{
    paths::renderFrames<TwoBands>(r, a, b, n);
}

// The seven smoothers a row, one vector of eight lanes or two of four.
namespace glide
{
using Row                 = std::conditional_t<Lanes::kWidth == 8, Lanes, Quad>;
constexpr int kRowVectors = 8 / Row::kWidth;
} // namespace glide

// Each lane steps as ParameterSmoother::stepWith does, its product and its sum rounded apart,
// and lands on its target by the same two tests, |distance| < 1e-7 as two compares that a NaN
// fails as it fails the one. A step waits on the one before through all of that; two rotors'
// steps, side by side, overlap.
template <int Rotors>
[[gnu::noinline]] void renderBlockRotorGlide(RotorPathsState::Glide* glides,
                                             std::uint32_t firstPoint, std::uint32_t n) noexcept
{
    using Row                    = glide::Row;
    using RowF                   = Row::F;
    constexpr std::size_t kRow   = glide::kRowVectors;
    constexpr std::size_t kLanes = Row::kWidth;
    RowF                  current[Rotors][kRow], target[Rotors][kRow], coefficient[Rotors][kRow];
    for (int r = 0; r < Rotors; ++r) {
        const RotorPathsState::SmootherRow& row = *glides[r].row;
        for (std::size_t v = 0; v < kRow; ++v) {
            current[r][v]     = Row::load(row.current + v * kLanes);
            target[r][v]      = Row::load(row.target + v * kLanes);
            coefficient[r][v] = Row::load(row.coefficient + v * kLanes);
        }
    }
    const RowF        below = Row::splat(1e-7f), above = Row::splat(-1e-7f);
    alignas(32) float at[Rotors][8];
    std::uint32_t     points = 0, untilPoint = firstPoint;
    for (std::uint32_t i = 0; i < n; ++i) {
        for (int r = 0; r < Rotors; ++r) {
            for (std::size_t v = 0; v < kRow; ++v) {
                const RowF distance = Row::sub(current[r][v], target[r][v]);
                const RowF next     = Row::add(Row::mul(coefficient[r][v], distance), target[r][v]);
                const RowF close    = Row::select(
                       Row::both(Row::lessThan(distance, below), Row::lessThan(above, distance)),
                       target[r][v], next);
                current[r][v] = Row::select(Row::equal(next, current[r][v]), target[r][v], close);
                Row::store(at[r] + v * kLanes, current[r][v]);
            }
            glides[r].roomAt[i]  = at[r][3];
            glides[r].levelAt[i] = at[r][6];
        }
        if (untilPoint == 0) {
            for (int r = 0; r < Rotors; ++r) {
                RotorPathsState::GridInputs& in = glides[r].rotor->gridInputs;
                in.position[points]             = glides[r].position[i];
                in.distance[points]             = at[r][0];
                in.halfAngle[points]            = at[r][1] * RotorPathsState::kHalfRadiansPerDegree;
                in.crosstalk[points]            = at[r][2];
                in.room[points]                 = at[r][3];
                in.depth[points]                = at[r][4];
                in.doppler[points]              = at[r][5];
                in.level[points]                = at[r][6];
            }
            ++points;
            untilPoint = RotorPathsState::kGridFrames;
        }
        --untilPoint;
    }
    for (int r = 0; r < Rotors; ++r) {
        for (std::size_t v = 0; v < kRow; ++v) {
            Row::store(glides[r].row->current + v * kLanes, current[r][v]);
        }
        glides[r].points = points;
    }
}

// `n` floats from `from` to `to`, which lie apart or `to` before `from`, a vector at a time.
[[gnu::always_inline]] inline void copyForward(float* to, const float* from, std::uint32_t n)
{
    std::uint32_t i = 0;
    for (; i + Lanes::kWidth <= n; i += Lanes::kWidth) {
        Lanes::store(to + i, Lanes::load(from + i));
    }
    for (; i < n; ++i) {
        to[i] = from[i];
    }
}

template <bool TwoBands>
[[gnu::noinline]] void renderBlockRotorTake(RotorPathsState& r, const float* band,
                                            const float* upper, std::uint32_t n) noexcept
{
    const std::uint32_t history = r.historyFrames;
    if (r.lineStart + history + RotorPathsState::kChunkFrames + RotorPathsState::kLinePadFrames >
        r.bandLine.size()) {
        // The newest history to the front, from a chunk's length or more past it.
        copyForward(r.bandLine.data(), r.bandLine.data() + r.lineStart, history);
        if (TwoBands) {
            copyForward(r.upperLine.data(), r.upperLine.data() + r.lineStart, history);
            copyForward(r.lowerLine.data(), r.lowerLine.data() + r.lineStart, history);
        }
        r.lineStart = 0;
    }
    const std::uint32_t at = r.lineStart + history;
    copyForward(r.bandLine.data() + at, band, n);
    if (TwoBands) {
        float* const  upperAt = r.upperLine.data() + at;
        float* const  lowerAt = r.lowerLine.data() + at;
        std::uint32_t i       = 0;
        for (; i + Lanes::kWidth <= n; i += Lanes::kWidth) {
            const Lanes::F b = Lanes::load(band + i), u = Lanes::load(upper + i);
            Lanes::store(upperAt + i, u);
            Lanes::store(lowerAt + i, Lanes::sub(b, u));
        }
        for (; i < n; ++i) {
            upperAt[i] = upper[i];
            lowerAt[i] = band[i] - upper[i];
        }
    }
}

const RotorKernels kRotorKernels = {
    {renderBlockRotorGrid<false>, renderBlockRotorGrid<true>},
    {renderBlockRotor<false>,     renderBlockRotor<true>    },
    {renderBlockRotorGlide<1>,    renderBlockRotorGlide<2>  },
    {renderBlockRotorTake<false>, renderBlockRotorTake<true>},
};
