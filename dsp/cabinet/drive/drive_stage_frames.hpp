// The amplifier's block kernels over a lane set, compiled in each lane set's namespace and
// target region (drive_stage_kernels.cpp, lanes/each_lane_set.hpp), where `Vector` is the set's
// vector and `Tail` its one-lane form. Every filter is a sum of folded taps (drive_filters.hpp)
// over whole streams, one vector of frames at a time; the frames left over at the end take the
// same operations one at a time, so each frame's bits are the same on every lane set. The
// pieces before renderDrive also serve the methods that the benchmark measures against it.
//
// The chain, at four times the rate: the preamp and the phase inverter into the pair's grids
// (curveInputsInto), on the supply that the tubes' drive loads (peaksInto, followSupply), and
// the pair (pairInto). Only the supply runs group by group, on a fixed grid of frames;
// everything else runs over whole streams.

// The taps in turn over four sums, added pairwise at the end: four short chains of
// multiply-adds instead of one long one, whose latency would bound the loop.
template <class L, std::size_t N>
HALVORY_LANE inline typename L::F sumOfTaps(const std::array<drive::Tap, N>& taps,
                                            const float* const (&streams)[drive::kStreams],
                                            std::uint32_t i)
{
    typename L::F sums[4] = {L::zero(), L::zero(), L::zero(), L::zero()};
    int           used    = 0;
#pragma GCC unroll 32
    for (std::size_t k = 0; k < N; ++k) {
        const drive::Tap& t = taps[k];
        if (t.coefficient == 0.0f) {
            continue;
        }
        typename L::F both = L::load(streams[t.a] + t.aOffset + i);
        if (t.b != drive::kNone) {
            both = L::add(both, L::load(streams[t.b] + t.bOffset + i));
        }
        typename L::F& sum = sums[used % 4];
        sum                = used < 4 ? L::mul(L::splat(t.coefficient), both)
                                      : L::mulAdd(L::splat(t.coefficient), both, sum);
        used               = used + 1;
    }
    static_assert(N >= 4, "every filter has four taps or more");
    return L::add(L::add(sums[0], sums[1]), L::add(sums[2], sums[3]));
}

// Two filters in one pass, when they read the same stretches of their streams: each stretch is
// loaded once for both.
template <std::size_t N0, std::size_t N1>
HALVORY_LANE inline void filtersInto(float* out0, const std::array<drive::Tap, N0>& taps0,
                                     float* out1, const std::array<drive::Tap, N1>& taps1,
                                     const float* const (&streams)[drive::kStreams],
                                     std::uint32_t n)
{
    std::uint32_t i = 0;
    for (; i + Vector::kWidth <= n; i += Vector::kWidth) {
        const typename Vector::F y0 = sumOfTaps<Vector>(taps0, streams, i);
        const typename Vector::F y1 = sumOfTaps<Vector>(taps1, streams, i);
        Vector::store(out0 + i, y0);
        Vector::store(out1 + i, y1);
    }
    for (; i < n; ++i) {
        const float y0 = sumOfTaps<Tail>(taps0, streams, i);
        const float y1 = sumOfTaps<Tail>(taps1, streams, i);
        out0[i]        = y0;
        out1[i]        = y1;
    }
}

template <std::size_t N>
HALVORY_LANE inline void filterInto(float* out, const std::array<drive::Tap, N>& taps,
                                    const float* const (&streams)[drive::kStreams], std::uint32_t n)
{
    std::uint32_t i = 0;
    for (; i + Vector::kWidth <= n; i += Vector::kWidth) {
        Vector::store(out + i, sumOfTaps<Vector>(taps, streams, i));
    }
    for (; i < n; ++i) {
        out[i] = sumOfTaps<Tail>(taps, streams, i);
    }
}

// --- The preamp ---
//
// Its curve at v = g x + b: v - v^3 / (3 V^2) up to V, where its slope has fallen to 0, and its
// limit 2V/3 beyond. Straight at playing levels but for a third-order bend, which the bias
// tilts into even harmonics that rise 1 dB a dB, and bounded, as a triode's grid and its cutoff
// bound its swing, so that the top of the drive saturates the preamp before it drives the pair
// far past its knee. Where the curve meets its limit only its second derivative jumps, and the
// pair after it is saturated there long before. No root and no division.

template <class L> HALVORY_LANE inline typename L::F preampCurve(typename L::F v)
{
    using F        = typename L::F;
    const F limit  = L::splat(DriveStageState::kPreampSwing);
    const F inside = L::select(L::lessThan(limit, v), limit, v);
    const F x =
        L::select(L::lessThan(inside, L::sub(L::zero(), limit)), L::sub(L::zero(), limit), inside);
    const F bend = L::mul(L::mul(x, x), L::splat(DriveStageState::kPreampBend));
    return L::sub(x, L::mul(bend, x));
}

// --- The push-pull pair ---
//
// Its curve, in its own input z: the derivative of F(z) = sqrt(R) with R = 1 + t + t^2 / (4 + 2t)
// and t = z^2, f(z) = z (3t^2 + 12t + 8) / ((t + 2) sqrt((3t^2 + 6t + 4)(2t + 4))), which tends
// to sqrt(3/2). R is (1 + t/2)^2 but for a term in t^3, so the curve bends first in z^5: the
// pair's tubes, biased where their sum's slope is flattest, cancel each other's bends of second
// and third order, and what is left climbs 4 dB a dB. Of that family, this is the sharpest knee
// that never overshoots its limit.
//
// Its samples are the mean of f between each input and the one before, (F(a) - F(b)) / (a - b),
// in which the difference of the two roots cancels with a - b: with u = t + 2 and
// r = sqrt((3tu + 4) u) = sqrt(2R) u,
//   (a + b) (8 + 6 (ta + tb) + 3 ta tb) / (sqrt(2) (ra ub + rb ua)),
// well defined however close a and b are, and f(a) itself at a = b. That mean is f heard
// through a box one sample of four times the rate wide: what would fold back from far above
// the rate is held down by the box's nulls at the rate's multiples, and the box's half-sample
// delay and its roll-off are the same for every signal (drive_filters.hpp counts them).

// The mean's constants, 8, 6 and 3 over sqrt(2).
inline constexpr float kMeanConstant = 5.65685425f;
inline constexpr float kMeanLinear   = 4.24264069f;
inline constexpr float kMeanProduct  = 2.12132034f;

// t, u and r at z.
template <class L> struct PairRoot
{
    typename L::F t, u, r;
};

template <class L> HALVORY_LANE inline PairRoot<L> pairRoot(typename L::F z)
{
    using F   = typename L::F;
    const F t = L::mul(z, z);
    const F u = L::add(t, L::splat(2.0f));
    const F n = L::add(L::mul(L::mul(L::splat(3.0f), t), u), L::splat(4.0f));
    return {t, u, L::sqrt(L::mul(n, u))};
}

// The numerator and denominator of the curve's mean between a and b.
template <class L>
HALVORY_LANE inline void pairParts(typename L::F a, typename L::F b, const PairRoot<L>& ra,
                                   const PairRoot<L>& rb, typename L::F& numerator,
                                   typename L::F& denominator)
{
    using F = typename L::F;
    const F terms =
        L::add(L::add(L::splat(kMeanConstant), L::mul(L::splat(kMeanLinear), L::add(ra.t, rb.t))),
               L::mul(L::splat(kMeanProduct), L::mul(ra.t, rb.t)));
    numerator   = L::mul(L::add(a, b), terms);
    denominator = L::add(L::mul(ra.r, rb.u), L::mul(rb.r, ra.u));
}

// What the pair gives for silence at its offset, taken off its output: the same operations as
// for a silent sample.
template <class L> HALVORY_LANE inline typename L::F pairRest(typename L::F offset)
{
    using F                = typename L::F;
    const PairRoot<L> root = pairRoot<L>(offset);
    F                 numerator, denominator;
    pairParts<L>(offset, offset, root, root, numerator, denominator);
    return L::div(numerator, denominator);
}

// The curve itself at z, for the makeup and the supply's load: the mean at a = b.
template <class L> HALVORY_LANE inline typename L::F pairCurve(typename L::F z)
{
    using F                 = typename L::F;
    const PairRoot<L> root  = pairRoot<L>(z);
    const F           terms = L::add(L::splat(kMeanConstant),
                                     L::mul(root.t, L::add(L::splat(2.0f * kMeanLinear),
                                                           L::mul(L::splat(kMeanProduct), root.t))));
    return L::div(L::mul(z, terms), L::mul(root.r, root.u));
}

// What the gain into the preamp and its bias give. The makeup keeps the peak of a sine at the
// makeup's reference where it is, through both stages at full headroom; it is derived from each
// frame's gain and bias, never glided on its own: two glides of one sound drift apart, and the
// product of a rising gain and a still high makeup swells far above both ends.
template <class L> struct DerivedLanes
{
    typename L::F silence, offset, rest, makeup;
};

template <class L>
HALVORY_LANE inline DerivedLanes<L> derivedThrough(typename L::F g, typename L::F b)
{
    using F                   = typename L::F;
    const F         reference = L::splat(DriveStageState::kMakeupReference);
    DerivedLanes<L> d{};
    d.silence     = preampCurve<L>(b);
    d.offset      = L::mul(b, L::splat(DriveStageState::kOffsetPerBias));
    d.rest        = pairRest<L>(d.offset);
    const F peak  = L::sub(preampCurve<L>(L::add(L::mul(g, reference), b)), d.silence);
    const F drive = L::mul(peak, L::splat(DriveStageState::kCurveLimit / DriveStageState::kKnee));
    d.makeup =
        L::div(reference, L::sub(pairCurve<L>(L::add(drive, d.offset)), pairCurve<L>(d.offset)));
    return d;
}

// The same at the controls' targets, for DriveStage.
inline DriveStageState::Derived derivedFor(float g, float b) noexcept
{
    const DerivedLanes<Tail> d = derivedThrough<Tail>(g, b);
    return {d.silence, d.offset, d.rest, d.makeup};
}

// The share of the pair's headroom that the supply loses at an envelope of the drive into the
// tubes (the input times the gain). A pair in class AB draws its idle current while both tubes
// conduct, up to about a quarter of the way to its knee (kClassA); beyond, one tube cuts off on
// each half-wave and the current rises with the drive, the preamp's output in units of the
// knee, until the pair saturates there. Below, the supply stands still to the bit.
inline float sagAt(float envelope) noexcept
{
    constexpr float kClassA = 0.25f;
    const float     drive   = preampCurve<Tail>(envelope) * (1.0f / DriveStageState::kKnee);
    const float     beyond  = (drive < 1.0f ? drive : 1.0f) - kClassA;
    return beyond > 0.0f ? DriveStageState::kSag * (beyond * (1.0f / (1.0f - kClassA))) : 0.0f;
}

template <class L> HALVORY_LANE inline typename L::F admittedAt(const float* in, std::uint32_t i)
{
    const typename L::F x         = L::load(in + i);
    const typename L::F magnitude = L::andNotBits(L::splat(-0.0f), x);
    // False for NaN, so a NaN enters as silence too.
    return L::select(L::lessThan(magnitude, L::splat(DriveStageState::kInputLimit)), x, L::zero());
}

// The streams' history slides back to their start only when a chunk would run past their end,
// so that short blocks do not pay for it. It comes from far past where it goes (a chunk runs
// past the end only from beyond three of the streams' four chunks), so it moves a vector at a
// time.
HALVORY_LANE inline void slideStreams(DriveStageState& d, std::uint32_t n)
{
    constexpr std::uint32_t h = DriveStageState::kHistory;
    if (d.position + n > DriveStageState::kStreamFrames) {
        for (float* s : {d.input, d.twice[0], d.twice[1], d.drive[0], d.drive[1], d.drive[2],
                         d.drive[3], d.roots[0], d.roots[1], d.roots[2], d.roots[3], d.shaped[0],
                         d.shaped[1], d.shaped[2], d.shaped[3], d.lowered[0], d.lowered[1]}) {
            const float* const from = s + (d.position - h);
            std::uint32_t      k    = 0;
            for (; k + Vector::kWidth <= h; k += Vector::kWidth) {
                Vector::store(s + k, Vector::load(from + k));
            }
            for (; k < h; ++k) {
                s[k] = from[k];
            }
        }
        d.position = h;
    }
}

// The streams at the chunk's frames, each from its frame `position` on.
struct StreamsAt
{
    HALVORY_LANE explicit StreamsAt(DriveStageState& d)
        : x(d.input + d.position), a0(d.twice[0] + d.position), a1(d.twice[1] + d.position),
          c0(d.lowered[0] + d.position), c1(d.lowered[1] + d.position)
    {
        for (int r = 0; r < 4; ++r) {
            z[r]    = d.drive[r] + d.position;
            root[r] = d.roots[r] + d.position;
            w[r]    = d.shaped[r] + d.position;
        }
        const float* const all[drive::kStreams] = {x, a0, a1, w[0], w[1], w[2], w[3], c0, c1};
        for (int k = 0; k < drive::kStreams; ++k) {
            streams[k] = all[k];
        }
    }

    float*       x;  // the admitted input
    float*       a0; // twice the rate, its two phases
    float*       a1;
    float*       z[4]{};    // four times the rate, per phase: the pair's input before its offset,
    float*       root[4]{}; // the curve's root there, offset,
    float*       w[4]{};    // and the pair's output
    float*       c0;        // back at twice the rate
    float*       c1;
    const float* streams[drive::kStreams]{}; // in drive::Stream's order, for the taps
};

// The chunk's input as the filters may take it in.
HALVORY_LANE inline void admitInto(float* x, const float* samples, std::uint32_t n)
{
    std::uint32_t i = 0;
    for (; i + Vector::kWidth <= n; i += Vector::kWidth) {
        Vector::store(x + i, admittedAt<Vector>(samples, i));
    }
    for (; i < n; ++i) {
        x[i] = admittedAt<Tail>(samples, i);
    }
}

// A frame's controls and what they give: the targets', or the frame's own while they glide.
template <class L, bool Gliding> struct ControlsAt
{
    typename L::F gain, bias, silence, offset, rest, makeup;

    HALVORY_LANE ControlsAt(const DriveStageState& d, std::uint32_t i)
    {
        if constexpr (Gliding) {
            gain    = L::load(d.gains + i);
            bias    = L::load(d.biases + i);
            silence = L::load(d.silences + i);
            offset  = L::load(d.offsets + i);
            rest    = L::load(d.rests + i);
            makeup  = L::load(d.makeups + i);
        } else {
            gain    = L::splat(d.gain.target);
            bias    = L::splat(d.bias.target);
            silence = L::splat(d.held.silence);
            offset  = L::splat(d.held.offset);
            rest    = L::splat(d.held.rest);
            makeup  = L::splat(d.held.makeup);
        }
    }
};

// Each vector of frames, then each frame left over, through `at` (a lane set, a frame).
template <class At> HALVORY_LANE inline void eachFrame(std::uint32_t n, At at)
{
    std::uint32_t i = 0;
    for (; i + Vector::kWidth <= n; i += Vector::kWidth) {
        at(Vector{}, i);
    }
    for (; i < n; ++i) {
        at(Tail{}, i);
    }
}

// While the controls glide: what each frame's gain and bias give.
HALVORY_LANE inline void deriveInto(DriveStageState& d, std::uint32_t n)
{
    eachFrame(
        n, [&d](auto lanes, std::uint32_t i) __attribute__((always_inline)) {
            using L = decltype(lanes);
            const DerivedLanes<L> v =
                derivedThrough<L>(L::load(d.gains + i), L::load(d.biases + i));
            L::store(d.silences + i, v.silence);
            L::store(d.offsets + i, v.offset);
            L::store(d.rests + i, v.rest);
            L::store(d.makeups + i, v.makeup);
        });
}

// The peak of the drive into the tubes over each frame, what the supply follows: the input's at
// twice the rate, two frames late, as the four times the rate's phases 1 and 3 take it, times
// the gain.
template <bool Gliding>
HALVORY_LANE inline void peaksInto(DriveStageState& d, const StreamsAt& s, std::uint32_t n)
{
    eachFrame(
        n, [&](auto lanes, std::uint32_t i) __attribute__((always_inline)) {
            using L        = decltype(lanes);
            using F        = typename L::F;
            const F gain   = Gliding ? L::load(d.gains + i) : L::splat(d.gain.target);
            const F sign   = L::splat(-0.0f);
            const F first  = L::andNotBits(sign, L::load(s.a0 - 2 + i));
            const F second = L::andNotBits(sign, L::load(s.a1 - 2 + i));
            const F larger = L::select(L::lessThan(first, second), second, first);
            L::store(d.peaks + i, L::mul(larger, gain));
        });
}

// The larger of a and b, exact in any order for what it is given here (no NaN, no -0).
inline float largerOf(float a, float b) noexcept
{
    return a < b ? b : a;
}

// The largest of n values from `values` on.
HALVORY_LANE inline float largestOf(const float* values, std::uint32_t n)
{
    typename Vector::F most = Vector::zero();
    std::uint32_t      k    = 0;
    for (; k + Vector::kWidth <= n; k += Vector::kWidth) {
        const typename Vector::F v = Vector::load(values + k);
        most                       = Vector::select(Vector::lessThan(most, v), v, most);
    }
    alignas(64) float lanes[Vector::kWidth];
    Vector::store(lanes, most);
    float largest = 0.0f;
    for (const float v : lanes) {
        largest = largerOf(largest, v);
    }
    for (; k < n; ++k) {
        largest = largerOf(largest, values[k]);
    }
    return largest;
}

// Each frame's share of the way through its group of the supply's: (k + 1) / kSupplyFrames,
// exact.
inline constexpr auto kSupplyRamp = [] {
    std::array<float, DriveStageState::kSupplyFrames> ramp{};
    for (std::uint32_t k = 0; k < DriveStageState::kSupplyFrames; ++k) {
        ramp[k] = static_cast<float>(k + 1u) / static_cast<float>(DriveStageState::kSupplyFrames);
    }
    return ramp;
}();

// n frames from `to` on gliding from `from` to `until`, the group's frames `frame` on.
HALVORY_LANE inline void glideInto(float* to, float from, float until, std::uint32_t frame,
                                   std::uint32_t n)
{
    const float step = until - from;
    eachFrame(
        n, [&](auto lanes, std::uint32_t i) __attribute__((always_inline)) {
            using L = decltype(lanes);
            L::store(to + i,
                     L::add(L::splat(from),
                            L::mul(L::splat(step), L::load(kSupplyRamp.data() + frame + i))));
        });
}

// The supply: each group of kSupplyFrames frames, counted from the reset whatever the blocks,
// moves the envelope of the drive's peaks by the rectifier's attack while it rises and its
// release while it falls, and the headroom that the envelope leaves is where the frames of the
// group after it arrive; between, each frame's glides in a straight line. In three passes, so
// that only the envelope waits on the group before: the groups' peaks and envelopes, their
// headrooms, and the frames' glides.
HALVORY_LANE inline void followSupply(DriveStageState& d, std::uint32_t n)
{
    constexpr std::uint32_t kGroup = DriveStageState::kSupplyFrames;
    constexpr std::uint32_t kMost  = DriveStageState::kChunkFrames / kGroup + 1;
    DriveStageState::Supply p      = d.supply;
    float                   envelopes[kMost];
    std::uint32_t           ended = 0;
    for (std::uint32_t i = 0, frame = p.frame; i < n;) {
        const std::uint32_t run = kGroup - frame < n - i ? kGroup - frame : n - i;
        p.peak                  = largerOf(p.peak, largestOf(d.peaks + i, run));
        frame                   = frame + run;
        i                       = i + run;
        if (frame == kGroup) {
            const float share  = p.peak > p.envelope ? p.attack : p.release;
            p.envelope         = p.peak + share * (p.envelope - p.peak);
            envelopes[ended++] = p.envelope;
            p.peak             = 0.0f;
            frame              = 0;
        }
    }
    float headroom[kMost + 2] = {p.headroomFrom, p.headroomTo};
    float scale[kMost + 2]    = {p.scaleFrom, p.scaleTo};
    // The curve's scale is kCurveLimit over the headroom 1 - sag, to within sag^3 (under 1.3e-4).
    for (std::uint32_t g = 0; g < ended; ++g) {
        const float sag = sagAt(envelopes[g]);
        headroom[g + 2] = 1.0f - sag;
        scale[g + 2]    = DriveStageState::kCurveLimit * (1.0f + sag * (1.0f + sag));
    }
    for (std::uint32_t i = 0, g = 0; i < n;) {
        const std::uint32_t run = kGroup - p.frame < n - i ? kGroup - p.frame : n - i;
        glideInto(d.headroom + i, headroom[g], headroom[g + 1], p.frame, run);
        glideInto(d.scale + i, scale[g], scale[g + 1], p.frame, run);
        p.frame = p.frame + run;
        i       = i + run;
        if (p.frame == kGroup) {
            p.frame = 0;
            g       = g + 1;
        }
    }
    p.headroomFrom = headroom[ended];
    p.headroomTo   = headroom[ended + 1];
    p.scaleFrom    = scale[ended];
    p.scaleTo      = scale[ended + 1];
    d.supply       = p;
}

// The pair's inputs over the chunk, phase by phase, into their stream, and the curve's roots at
// them offset by the pair's imbalance, into theirs:
// - four times the rate from twice it: phases 0 and 2 come from the half-band, 1 and 3 are
//   twice's two phases two frames late;
// - through the preamp, and through the phase inverter driving the grids' capacitance, the
//   mean of two samples at four times the rate: -3 dB at the rate, a delay of half a sample
//   (phase 0's sample before is phase 3's of the frame before, taken anew); its tap carries
//   the knee, so that the drive is in its units;
// - over the frame's headroom.
template <bool Gliding>
HALVORY_LANE inline void curveInputsInto(const DriveStageState& d, const StreamsAt& s,
                                         std::uint32_t n)
{
    eachFrame(
        n, [&](auto lanes, std::uint32_t i) __attribute__((always_inline)) {
            using L = decltype(lanes);
            using F = typename L::F;
            const ControlsAt<L, Gliding> c(d, i);
            const F x[5]  = {L::load(s.a1 - 3 + i), sumOfTaps<L>(drive::kHalfUp0, s.streams, i),
                             L::load(s.a0 - 2 + i), sumOfTaps<L>(drive::kHalfUp2, s.streams, i),
                             L::load(s.a1 - 2 + i)};
            const F scale = L::mul(L::load(d.scale + i), L::splat(0.5f / DriveStageState::kKnee));
            F       p[5];
            for (int k = 0; k < 5; ++k) {
                p[k] = L::sub(preampCurve<L>(L::mulAdd(c.gain, x[k], c.bias)), c.silence);
            }
            for (int r = 0; r < 4; ++r) {
                const F z = L::mul(L::add(p[r + 1], p[r]), scale);
                L::store(s.z[r] + i, z);
                L::store(s.root[r] + i, pairRoot<L>(L::add(z, c.offset)).r);
            }
        });
}

// The pair: each phase's mean of the curve since the sample before, less its rest, times the
// makeup and the frame's headroom. Both samples of a mean take this frame's offset, so that a
// gliding balance alone gives nothing, as its rest does: while it glides, phase 0's sample
// before (phase 3's of the frame before) takes its root anew; else that frame's serves.
template <bool Gliding>
HALVORY_LANE inline void pairInto(const DriveStageState& d, const StreamsAt& s, std::uint32_t n)
{
    eachFrame(
        n, [&](auto lanes, std::uint32_t i) __attribute__((always_inline)) {
            using L = decltype(lanes);
            using F = typename L::F;
            const ControlsAt<L, Gliding> c(d, i);
            const F                      gain = L::mul(c.makeup, L::load(d.headroom + i));
            const F                      z[5] = {
                                     L::add(L::load(s.z[3] - 1 + i), c.offset), L::add(L::load(s.z[0] + i), c.offset),
                                     L::add(L::load(s.z[1] + i), c.offset), L::add(L::load(s.z[2] + i), c.offset),
                                     L::add(L::load(s.z[3] + i), c.offset)};
            PairRoot<L> root[5];
            for (int k = 0; k < 5; ++k) {
                const F t = L::mul(z[k], z[k]);
                root[k]   = {t, L::add(t, L::splat(2.0f)),
                           k == 0 ? L::load(s.root[3] - 1 + i) : L::load(s.root[k - 1] + i)};
            }
            if constexpr (Gliding) {
                root[0] = pairRoot<L>(z[0]);
            }
            for (int r = 0; r < 4; ++r) {
                F numerator, denominator;
                pairParts<L>(z[r + 1], z[r], root[r + 1], root[r], numerator, denominator);
                L::store(s.w[r] + i, L::mul(gain, L::sub(L::div(numerator, denominator), c.rest)));
            }
        });
}

// The chunk through the chain: up to twice the rate, the supply, up to four times the rate
// through the preamp to the pair, the pair (`pair`, given the streams: the benchmark runs other
// ways of sampling it through the same chain), and back.
template <bool Gliding, class PairStep>
[[gnu::always_inline]] inline void renderChain(DriveStageState& d, float* samples, std::uint32_t n,
                                               PairStep pair) noexcept
{
    slideStreams(d, n);
    const StreamsAt s(d);
    if constexpr (Gliding) {
        deriveInto(d, n);
    }
    admitInto(s.x, samples, n);
    filtersInto(s.a0, drive::kUpEven, s.a1, drive::kUpOdd, s.streams, n);
    peaksInto<Gliding>(d, s, n);
    followSupply(d, n);
    curveInputsInto<Gliding>(d, s, n);
    pair(s);
    filtersInto(s.c0, drive::kHalfDown0, s.c1, drive::kHalfDown1, s.streams, n);
    filterInto(samples, drive::kDownFromLowered, s.streams, n);
    d.position += n;
}

// The chain with the pair through its antiderivative, which keeps the roots it took.
template <bool Gliding>
[[gnu::always_inline]] inline void renderDrive(DriveStageState& d, float* samples,
                                               std::uint32_t n) noexcept
{
    renderChain<Gliding>(
        d, samples, n, [&](const StreamsAt& s) __attribute__((always_inline)) {
            pairInto<Gliding>(d, s, n);
            d.rootOffset = Gliding ? d.offsets[n - 1] : d.held.offset;
            d.rootsTaken = true;
        });
}

// The kernels, indexed as DriveKernels: by whether the controls glide.
template <bool Gliding>
[[gnu::noinline]] void renderBlockDrive(DriveStageState& d, float* samples,
                                        std::uint32_t n) noexcept
{
    renderDrive<Gliding>(d, samples, n);
}

const DriveKernels kDriveKernels = {
    {renderBlockDrive<false>, renderBlockDrive<true>}
};
