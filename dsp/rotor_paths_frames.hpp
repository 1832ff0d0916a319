// The per-frame pass of RotorPaths (rotor_paths.hpp), a vector of frames at a time, written
// once over a lane set (lanes_x86.hpp, lanes_neon.hpp). rotor_paths_kernels.cpp includes this
// file once per lane set, inside that set's namespace and target region, where `Lanes` names
// the set; hence no include guard. Every lane set performs the same single-precision operations
// in the same order, multiplies and adds apart (no fused multiply-add), so all of them give the
// same bits. Whole delays are selected, never blended, so such a read takes its one sample as
// it is.

namespace paths
{

using F = Lanes::F;
using I = Lanes::I;
using M = Lanes::M;

[[gnu::always_inline]] inline F k(float x)
{
    return Lanes::splat(x);
}

// a + b * c, in two roundings.
[[gnu::always_inline]] inline F plusProduct(F a, F b, F c)
{
    return Lanes::add(a, Lanes::mul(b, c));
}

constexpr float kPi     = 3.14159265f;
constexpr float kHalfPi = 1.57079633f;
constexpr float kTwoPi  = 6.28318531f;

struct SineCosine
{
    F sine, cosine;
};

// Both of an angle in [-pi, pi], folded onto [-pi/2, pi/2], where the Taylor series to the 11th
// and 10th powers are within 4e-7.
[[gnu::always_inline]] inline SineCosine sineCosine(F a)
{
    const F sign   = k(-0.0f);
    const M folded = Lanes::lessThan(k(kHalfPi), Lanes::andNotBits(sign, a));
    const F across = Lanes::sub(Lanes::orBits(k(kPi), Lanes::andBits(a, sign)), a);
    const F b      = Lanes::select(folded, across, a);
    const F y      = Lanes::mul(b, b);
    F       s      = plusProduct(k(2.7557319e-6f), y, k(-2.5052108e-8f));
    s              = plusProduct(k(-1.984127e-4f), y, s);
    s              = plusProduct(k(8.3333333e-3f), y, s);
    s              = plusProduct(k(-0.16666667f), y, s);
    s              = plusProduct(b, b, Lanes::mul(y, s));
    F c            = plusProduct(k(2.4801587e-5f), y, k(-2.7557319e-7f));
    c              = plusProduct(k(-1.3888889e-3f), y, c);
    c              = plusProduct(k(4.1666667e-2f), y, c);
    c              = plusProduct(k(-0.5f), y, c);
    c              = plusProduct(k(1.0f), y, c);
    return {s, Lanes::select(folded, Lanes::xorBits(c, sign), c)};
}

// A source of sound: the rotor's, or its image in the panel or the wall.
struct Source
{
    F x, y;             // where it stands
    F facingX, facingY; // the way it faces
    F axisLength;       // the path's length with the source on the axis (or its image)
    F rest;             // the path's level there
    F beam;             // how narrowly it beams its upper band
    F keepLower;        // what the path keeps of the lower band
    F keepUpper;        // and of the upper
};

// Grid points 2 to 2 + count - 1, a vector of points at a time, from their inputs.
template <bool TwoBands>
[[gnu::always_inline]] inline void placeGrid(RotorPaths& rotor, std::uint32_t count)
{
    const RotorGeometry           g   = rotor.geometry;
    const RotorPaths::GridInputs& in  = rotor.gridInputs;
    RotorPaths::Grid&             out = rotor.grid;
    for (std::uint32_t j = 0; j < count; j += Lanes::kWidth) {
        const std::uint32_t at = 2 + j;
        // Microphone B stands at (x, y), A at (x, -y), both `axis` from the rotor's axis.
        const F          distance  = Lanes::load(in.distance + j);
        const F          room      = Lanes::load(in.room + j);
        const F          depth     = Lanes::load(in.depth + j);
        const F          doppler   = Lanes::load(in.doppler + j);
        const SineCosine h         = sineCosine(Lanes::load(in.halfAngle + j));
        const F          axis      = Lanes::add(k(g.radius), distance);
        const F          x         = Lanes::mul(axis, h.cosine);
        const F          y         = Lanes::mul(axis, h.sine);
        const F          yy        = Lanes::mul(y, y);
        const F          panelX    = Lanes::add(x, k(2.0f * RotorPaths::kBackPanelMetres));
        const F          wallX     = Lanes::add(x, k(2.0f * RotorPaths::kRearWallMetres));
        const F          panelAxis = Lanes::sqrt(plusProduct(yy, panelX, panelX));
        const F          wallAxis  = Lanes::sqrt(plusProduct(yy, wallX, wallX));

        // The rotor's angle, 10 units a turn, within [-pi, pi]; positions are finite and
        // within [0, 10).
        const F          turns   = Lanes::mul(Lanes::load(in.position + j), k(0.1f));
        const F          nearest = Lanes::toFloat(Lanes::truncate(Lanes::add(turns, k(0.5f))));
        const SineCosine r       = sineCosine(Lanes::mul(Lanes::sub(turns, nearest), k(kTwoPi)));
        const F          sourceX = Lanes::mul(k(g.radius), r.cosine);
        const F          sourceY = Lanes::mul(k(g.radius), r.sine);
        const F          back    = Lanes::xorBits(r.cosine, k(-0.0f));
        // An image faces the other way along x. The panel and the louvres scatter what reaches
        // them, so the panel's image does not beam.
        const Source sources[3] = {
            {sourceX, sourceY, r.cosine, r.sine,     axis,          k(1.0f), k(g.beam), k(1.0f), k(1.0f)},
            { Lanes::sub(k(-2.0f * RotorPaths::kBackPanelMetres), sourceX), sourceY, back, r.sine,
             panelAxis,                                                Lanes::div(axis,                              panelAxis),                                                                    Lanes::zero(),
             Lanes::mul(room, k(RotorPaths::kPanelLower)),
             Lanes::mul(room, k(RotorPaths::kPanelUpper))},
            {                                                Lanes::sub(k(-2.0f * RotorPaths::kRearWallMetres),  sourceX), sourceY, back,   r.sine,
             wallAxis,                                                Lanes::div(axis,                               wallAxis),                                                                    k(g.beam),
             Lanes::mul(room, k(RotorPaths::kWallLower)),
             Lanes::mul(room, k(RotorPaths::kWallUpper))},
        };
        for (int mic = 0; mic < 2; ++mic) {
            const F micY = mic == 0 ? Lanes::xorBits(y, k(-0.0f)) : y;
            for (int p = 0; p < 3; ++p) {
                const Source& s      = sources[p];
                const F       dx     = Lanes::sub(x, s.x);
                const F       dy     = Lanes::sub(micY, s.y);
                const F       length = Lanes::sqrt(plusProduct(Lanes::mul(dx, dx), dy, dy));
                // length * cos(the angle off the source's axis)
                const F facing  = plusProduct(Lanes::mul(s.facingX, dx), s.facingY, dy);
                const F widened = plusProduct(length, s.beam, Lanes::sub(length, facing));
                const F inverse = Lanes::div(k(1.0f), Lanes::mul(length, widened));
                const F lower   = Lanes::mul(Lanes::mul(axis, widened), inverse); // axis / length
                const F upper   = Lanes::mul(Lanes::mul(axis, length), inverse);  // axis / widened
                // The depth share moves the levels away from the rest level, the doppler share
                // the length away from the axis's.
                const F lowerGain = plusProduct(s.rest, depth, Lanes::sub(lower, s.rest));
                const F upperGain = plusProduct(s.rest, depth, Lanes::sub(upper, s.rest));
                const F moving    = Lanes::mul(doppler, Lanes::sub(length, s.axisLength));
                const F metres    = Lanes::add(
                       Lanes::add(k(g.setBack + g.throat), Lanes::sub(s.axisLength, axis)), moving);
                Lanes::store(out.delay[mic][p] + at,
                             plusProduct(k(static_cast<float>(RotorPaths::kLeadFrames)), metres,
                                         k(rotor.framesPerMetre)));
                if constexpr (TwoBands) {
                    // lower * (band - upper band) + upper * upper band
                    const F bandWeight = Lanes::mul(s.keepLower, lowerGain);
                    Lanes::store(out.band[mic][p] + at, bandWeight);
                    Lanes::store(out.upper[mic][p] + at,
                                 Lanes::sub(Lanes::mul(s.keepUpper, upperGain), bandWeight));
                } else {
                    // A source that beams no band of its own: its beam is a level, like its
                    // distance.
                    Lanes::store(out.band[mic][p] + at, Lanes::mul(s.keepLower, upperGain));
                }
            }
        }
        const F crosstalk = Lanes::load(in.crosstalk + j);
        const F self      = Lanes::div(Lanes::load(in.level + j), Lanes::add(k(1.0f), crosstalk));
        Lanes::store(out.self + at, self);
        Lanes::store(out.other + at, Lanes::mul(self, crosstalk));
    }
}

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

// One microphone's three paths over one grid interval.
struct MicRamps
{
    Ramp delay[3], band[3], upper[3];
};

template <bool TwoBands>
[[gnu::always_inline]] inline MicRamps rampsOf(const RotorPaths::Grid& g, std::uint32_t point,
                                               int mic)
{
    // Every member is set below: zeroing the ramps first would cost the loop a memset.
    MicRamps r; // NOLINT(cppcoreguidelines-pro-type-member-init)
    for (int p = 0; p < 3; ++p) {
        r.delay[p] = Ramp::between(g.delay[mic][p][point], g.delay[mic][p][point + 1]);
        r.band[p]  = Ramp::between(g.band[mic][p][point], g.band[mic][p][point + 1]);
        // A one-band source's upper ramps are never read; the band's stand in.
        r.upper[p] = TwoBands ? Ramp::between(g.upper[mic][p][point], g.upper[mic][p][point + 1])
                              : r.band[p];
    }
    return r;
}

template <bool TwoBands>
[[gnu::always_inline]] inline F heard(const MicRamps& r, F share, const float* band,
                                      const float* upper, I at)
{
    F sum = Lanes::zero();
    for (int p = 0; p < 3; ++p) {
        const Read read = readAt(band, at, r.delay[p].at(share));
        // The direct path is read with the four-point curve, the reflections linearly.
        sum = plusProduct(sum, r.band[p].at(share), p == 0 ? hermite(read) : linear(read));
        if constexpr (TwoBands) {
            const Read readUpper = readAt(upper, at, r.delay[p].at(share));
            sum                  = plusProduct(sum, r.upper[p].at(share),
                              p == 0 ? hermite(readUpper) : linear(readUpper));
        }
    }
    return sum;
}

// The chunk's frames, one grid interval at a time, so that every vector's frames interpolate
// between the same two points. Vectors are whole: the caller's arrays are padded, and the lanes
// past an interval are written over by the next interval's vector, or past the chunk dropped.
template <bool TwoBands>
[[gnu::always_inline]] inline void renderFrames(RotorPaths& rotor, float* outA, float* outB,
                                                std::uint32_t n)
{
    constexpr std::uint32_t kGrid   = RotorPaths::kGridFrames;
    const float* const      band    = rotor.bandLine.data() + rotor.lineStart;
    const float* const      upper   = rotor.upperLine.data() + (TwoBands ? rotor.lineStart : 0u);
    const auto              history = static_cast<std::int32_t>(rotor.historyFrames);
    const F                 leakage = k(rotor.geometry.leakage);
    const F                 lanes   = Lanes::toFloat(Lanes::laneIndex());
    const F                 perGrid = k(1.0f / static_cast<float>(kGrid));
    std::uint32_t           point   = rotor.gridPhase == 0 ? 1u : 0u;
    for (std::uint32_t start = 0; start < n; ++point) {
        const std::uint32_t     phase = (rotor.gridPhase + start) % kGrid;
        const std::uint32_t     end   = start + (kGrid - phase) < n ? start + (kGrid - phase) : n;
        const RotorPaths::Grid& g     = rotor.grid;
        const MicRamps          micA  = rampsOf<TwoBands>(g, point, 0);
        const MicRamps          micB  = rampsOf<TwoBands>(g, point, 1);
        const Ramp              self  = Ramp::between(g.self[point], g.self[point + 1]);
        const Ramp              other = Ramp::between(g.other[point], g.other[point + 1]);
        for (std::uint32_t i = start; i < end; i += Lanes::kWidth) {
            // Each lane's share of the way from the interval's first point to its second.
            const F share =
                Lanes::mul(Lanes::add(k(static_cast<float>(phase + (i - start))), lanes), perGrid);
            const I at = Lanes::addInt(Lanes::splatInt(history + static_cast<std::int32_t>(i)),
                                       Lanes::laneIndex());
            // The leakage: the lower band alone, from a source that beams.
            const std::uint32_t lead =
                static_cast<std::uint32_t>(history) + i - rotor.leakageFrames;
            F base = Lanes::load(band + lead);
            if constexpr (TwoBands) {
                base = Lanes::sub(base, Lanes::load(upper + lead));
            }
            const F leak       = Lanes::mul(leakage, base);
            const F heardA     = Lanes::add(heard<TwoBands>(micA, share, band, upper, at), leak);
            const F heardB     = Lanes::add(heard<TwoBands>(micB, share, band, upper, at), leak);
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
