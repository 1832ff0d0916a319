// The grid of RotorPaths (rotor_paths.hpp): the paths' delays and gains at the grid points, a
// vector of points at a time, written once over a lane set (lanes/lanes_x86.hpp,
// lanes/lanes_neon.hpp), with the lane arithmetic the per-frame pass (rotor_paths_frames.hpp)
// shares. That pass includes this file twice in each lane set's namespace and target region:
// first where `Lanes` names the set, for its arithmetic, then where `Lanes` is four lanes, to
// place the grid; hence no include guard. Every lane set performs the same single-precision
// operations in the same order, multiplies and adds apart (no fused multiply-add), so all of
// them give the same bits.

namespace paths
{

using Rotor = RotorPathsState;
using F     = Lanes::F;
using I     = Lanes::I;
using M     = Lanes::M;

[[gnu::always_inline]] inline F k(float x)
{
    return Lanes::splat(x);
}

// a + b * c, in two roundings.
[[gnu::always_inline]] inline F plusProduct(F a, F b, F c)
{
    return Lanes::add(a, Lanes::mul(b, c));
}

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
[[gnu::always_inline]] inline void placeGrid(Rotor& rotor, std::uint32_t count)
{
    const RotorGeometry      g   = rotor.geometry;
    const Rotor::GridInputs& in  = rotor.gridInputs;
    Rotor::Grid&             out = rotor.grid;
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
        const F          panelX    = Lanes::add(x, k(2.0f * Rotor::kBackPanelMetres));
        const F          wallX     = Lanes::add(x, k(2.0f * Rotor::kRearWallMetres));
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
            { Lanes::sub(k(-2.0f * Rotor::kBackPanelMetres), sourceX), sourceY, back, r.sine,
             panelAxis,                                                Lanes::div(axis,                                   panelAxis),                           Lanes::zero(),
             Lanes::mul(room, k(Rotor::kPanelLower)), Lanes::mul(room, k(Rotor::kPanelUpper))},
            {            Lanes::sub(k(-2.0f * Rotor::kRearWallMetres),  sourceX), sourceY, back,   r.sine,
             wallAxis,                                                Lanes::div(axis,                                    wallAxis),                            k(g.beam),
             Lanes::mul(room, k(Rotor::kWallLower)), Lanes::mul(room, k(Rotor::kWallUpper))},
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
                             plusProduct(k(static_cast<float>(Rotor::kLeadFrames)), metres,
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

} // namespace paths
