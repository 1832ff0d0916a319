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

// A source of sound whose two bands a path weighs apart: the rotor's, or its image in the wall.
struct Source
{
    F x, y;             // where it stands
    F facingX, facingY; // the way it faces
    F axisLength;       // the path's length with the source on the axis (or its image)
    F rest;             // the path's level there
    F keepLower;        // what the path keeps of the lower band
    F keepUpper;        // and of the upper
};

// The delay in frames of a path `length` long, `axisLength` with the source on the axis: the
// doppler share moves it away from the axis's.
[[gnu::always_inline]] inline F delayOf(const Rotor& rotor, F length, F axisLength, F axis,
                                        F doppler)
{
    const RotorGeometry& g      = rotor.geometry;
    const F              moving = Lanes::mul(doppler, Lanes::sub(length, axisLength));
    const F              metres =
        Lanes::add(Lanes::add(k(g.setBack + g.throat), Lanes::sub(axisLength, axis)), moving);
    return plusProduct(k(static_cast<float>(Rotor::kLeadFrames)), metres, k(rotor.framesPerMetre));
}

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
        const F          raised    = k(4.0f * g.boxHeight * g.boxHeight); // (2 height)^2
        const F          panelAxis = Lanes::sqrt(plusProduct(yy, panelX, panelX));
        const F          wallAxis  = Lanes::sqrt(plusProduct(yy, wallX, wallX));
        const F          boxAxis   = Lanes::sqrt(plusProduct(raised, axis, axis));

        // The rotor's angle, 10 units a turn, within [-pi, pi]; positions are finite and
        // within [0, 10).
        const F          turns   = Lanes::mul(Lanes::load(in.position + j), k(0.1f));
        const F          nearest = Lanes::toFloat(Lanes::truncate(Lanes::add(turns, k(0.5f))));
        const SineCosine r       = sineCosine(Lanes::mul(Lanes::sub(turns, nearest), k(kTwoPi)));
        const F          sourceX = Lanes::mul(k(g.radius), r.cosine);
        const F          sourceY = Lanes::mul(k(g.radius), r.sine);
        // The wall's image faces the other way along x, and mirrors the beam.
        const Source direct = {sourceX, sourceY, r.cosine, r.sine, axis, k(1.0f), k(1.0f), k(1.0f)};
        const Source wall   = {Lanes::sub(k(-2.0f * Rotor::kRearWallMetres), sourceX),
                               sourceY,
                               Lanes::xorBits(r.cosine, k(-0.0f)),
                               r.sine,
                               wallAxis,
                               Lanes::div(axis, wallAxis),
                               Lanes::mul(room, k(Rotor::kWallLower)),
                               Lanes::mul(room, k(Rotor::kWallUpper))};
        const Source sources[Rotor::kPaths] = {direct, wall};
        // The louvres round the source scatter a share of its upper band, as `room` lets the box
        // be heard, evenly in every direction: that share leaves at the beam's mean level
        // whichever way the source faces, from right beside it.
        const F even  = Lanes::mul(room, k(Rotor::kLouvres));
        const F aimed = Lanes::sub(k(1.0f), even);
        const F mean  = Lanes::mul(even, k(rotor.beamMean));
        // The paths of the lower band alone: the panel's image and the compartment's top's and
        // bottom's, which stand twice the box's height above and below the source. Neither
        // beams. axis / panelAxis and axis / boxAxis, their levels with the source on the axis,
        // through one division.
        const F axesInverse                    = Lanes::div(axis, Lanes::mul(panelAxis, boxAxis));
        const F lowerAxes[Rotor::kLowerPaths]  = {panelAxis, boxAxis};
        const F lowerRests[Rotor::kLowerPaths] = {Lanes::mul(boxAxis, axesInverse),
                                                  Lanes::mul(panelAxis, axesInverse)};
        const F lowerKeeps[Rotor::kLowerPaths] = {Lanes::mul(room, k(Rotor::kPanelLower)),
                                                  Lanes::mul(room, k(2.0f * Rotor::kTopAndBottom))};
        const F panelSourceX = Lanes::sub(k(-2.0f * Rotor::kBackPanelMetres), sourceX);
        for (int mic = 0; mic < 2; ++mic) {
            const F micY = mic == 0 ? Lanes::xorBits(y, k(-0.0f)) : y;
            for (int p = 0; p < Rotor::kPaths; ++p) {
                const Source& s      = sources[p];
                const F       dx     = Lanes::sub(x, s.x);
                const F       dy     = Lanes::sub(micY, s.y);
                const F       length = Lanes::sqrt(plusProduct(Lanes::mul(dx, dx), dy, dy));
                // length * cos(the angle off the source's axis)
                const F facing  = plusProduct(Lanes::mul(s.facingX, dx), s.facingY, dy);
                const F widened = plusProduct(length, k(g.beam), Lanes::sub(length, facing));
                const F inverse = Lanes::div(k(1.0f), Lanes::mul(length, widened));
                const F lower   = Lanes::mul(Lanes::mul(axis, widened), inverse); // axis / length
                const F beamed  = Lanes::mul(Lanes::mul(axis, length), inverse);  // axis / widened
                const F upper   = plusProduct(Lanes::mul(aimed, beamed), mean, lower);
                // The depth share moves the levels away from the rest level.
                const F lowerGain = plusProduct(s.rest, depth, Lanes::sub(lower, s.rest));
                const F upperGain = plusProduct(s.rest, depth, Lanes::sub(upper, s.rest));
                Lanes::store(out.delay[mic][p] + at,
                             delayOf(rotor, length, s.axisLength, axis, doppler));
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
            const F panelDx                     = Lanes::sub(x, panelSourceX);
            const F dx                          = Lanes::sub(x, sourceX);
            const F dy                          = Lanes::sub(micY, sourceY);
            const F dyy                         = Lanes::mul(dy, dy);
            const F lengths[Rotor::kLowerPaths] = {
                Lanes::sqrt(plusProduct(dyy, panelDx, panelDx)),
                Lanes::sqrt(Lanes::add(plusProduct(dyy, dx, dx), raised)),
            };
            // axis / length for both, through one division.
            const F inverse = Lanes::div(axis, Lanes::mul(lengths[0], lengths[1]));
            const F levels[Rotor::kLowerPaths] = {Lanes::mul(lengths[1], inverse),
                                                  Lanes::mul(lengths[0], inverse)};
            for (int p = 0; p < Rotor::kLowerPaths; ++p) {
                const F rest = lowerRests[p];
                Lanes::store(out.lowerDelay[mic][p] + at,
                             delayOf(rotor, lengths[p], lowerAxes[p], axis, doppler));
                Lanes::store(out.lower[mic][p] + at,
                             Lanes::mul(lowerKeeps[p],
                                        plusProduct(rest, depth, Lanes::sub(levels[p], rest))));
            }
        }
        const F crosstalk = Lanes::load(in.crosstalk + j);
        const F self      = Lanes::div(Lanes::load(in.level + j), Lanes::add(k(1.0f), crosstalk));
        Lanes::store(out.self + at, self);
        Lanes::store(out.other + at, Lanes::mul(self, crosstalk));
    }
}

} // namespace paths
