// The stage's block kernels over a lane set, included inside the lane set's namespace and target
// region with `Lanes` and `Tail`, its one-lane form, defined (drive_stage_kernels.cpp). Every
// filter is a sum of folded taps over whole streams, one vector of frames at a time; the frames
// left over at the end take the same operations one at a time, so each frame's bits are the same on
// every lane set.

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
    for (; i + Lanes::kWidth <= n; i += Lanes::kWidth) {
        const typename Lanes::F y0 = sumOfTaps<Lanes>(taps0, streams, i);
        const typename Lanes::F y1 = sumOfTaps<Lanes>(taps1, streams, i);
        Lanes::store(out0 + i, y0);
        Lanes::store(out1 + i, y1);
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
    for (; i + Lanes::kWidth <= n; i += Lanes::kWidth) {
        Lanes::store(out + i, sumOfTaps<Lanes>(taps, streams, i));
    }
    for (; i < n; ++i) {
        out[i] = sumOfTaps<Tail>(taps, streams, i);
    }
}

// numerator[r] / denominator[r] for the phases of a frame, with one division among them: every
// denominator is at least 1 and, with the curve's input clamped to +-4096 (where the curve is
// already 1 to the float), their product stays far inside the float range.
template <class L, int Phases>
HALVORY_LANE inline void divideJointly(const typename L::F (&numerator)[Phases],
                                       const typename L::F (&denominator)[Phases],
                                       typename L::F (&y)[Phases])
{
    using F     = typename L::F;
    const F one = L::splat(1.0f);
    if constexpr (Phases == 1) {
        y[0] = L::div(numerator[0], denominator[0]);
    } else if constexpr (Phases == 2) {
        const F inverse = L::div(one, L::mul(denominator[0], denominator[1]));
        y[0]            = L::mul(L::mul(numerator[0], denominator[1]), inverse);
        y[1]            = L::mul(L::mul(numerator[1], denominator[0]), inverse);
    } else {
        static_assert(Phases == 4, "one, two or four phases");
        const F low     = L::mul(denominator[0], denominator[1]);
        const F high    = L::mul(denominator[2], denominator[3]);
        const F inverse = L::div(one, L::mul(low, high));
        y[0]            = L::mul(L::mul(numerator[0], L::mul(denominator[1], high)), inverse);
        y[1]            = L::mul(L::mul(numerator[1], L::mul(denominator[0], high)), inverse);
        y[2]            = L::mul(L::mul(numerator[2], L::mul(denominator[3], low)), inverse);
        y[3]            = L::mul(L::mul(numerator[3], L::mul(denominator[2], low)), inverse);
    }
}

// The curve's input g x + b, clamped.
template <class L>
HALVORY_LANE inline typename L::F curveInput(typename L::F g, typename L::F x, typename L::F b)
{
    const typename L::F u = L::mulAdd(g, x, b);
    const typename L::F v = L::select(L::lessThan(L::splat(4096.0f), u), L::splat(4096.0f), u);
    return L::select(L::lessThan(v, L::splat(-4096.0f)), L::splat(-4096.0f), v);
}

// The curve's numerator and denominator at u, and at v the sample before.
template <class L, bool Antiderivative>
HALVORY_LANE inline void curveParts(typename L::F u, typename L::F v, typename L::F& numerator,
                                    typename L::F& denominator)
{
    const typename L::F one   = L::splat(1.0f);
    const typename L::F rootU = L::sqrt(L::mulAdd(u, u, one));
    if constexpr (Antiderivative) {
        // The mean of f between the two samples: (F(u) - F(v)) / (u - v) for the
        // antiderivative F = sqrt(1 + u^2), with the difference of roots written as
        // (u^2 - v^2) / (their sum), so that no step is too small to divide by.
        numerator   = L::add(u, v);
        denominator = L::add(rootU, L::sqrt(L::mulAdd(v, v, one)));
    } else {
        numerator   = u;
        denominator = rootU;
    }
}

// What the curve gives for silence at bias b, taken off its output so that silence stays an
// exact zero: the same operations as for a frame of silent phases.
template <class L, int Phases, bool Antiderivative>
HALVORY_LANE inline typename L::F silenceThrough(typename L::F g, typename L::F b)
{
    const typename L::F u = curveInput<L>(g, L::zero(), b);
    typename L::F       numerator[Phases], denominator[Phases], y[Phases];
    for (int r = 0; r < Phases; ++r) {
        curveParts<L, Antiderivative>(u, u, numerator[r], denominator[r]);
    }
    divideJointly<L, Phases>(numerator, denominator, y);
    return y[0];
}

// The gain after the curve at gain g and bias b, which keeps the peak of a sine at the makeup's
// reference where it is. Each frame's is derived from that frame's g and b, never glided on its
// own: two glides of one sound drift apart, and the product of a rising gain and a still high
// makeup swells far above both ends. The operations are the settled target's, unfused.
template <class L> HALVORY_LANE inline typename L::F makeupThrough(typename L::F g, typename L::F b)
{
    using F             = typename L::F;
    const F one         = L::splat(1.0f);
    const F reference   = L::splat(DriveStage::kMakeupReference);
    const F u           = L::add(L::mul(g, reference), b);
    const F curveOfU    = L::div(u, L::sqrt(L::add(one, L::mul(u, u))));
    const F curveOfBias = L::div(b, L::sqrt(L::add(one, L::mul(b, b))));
    return L::div(reference, L::sub(curveOfU, curveOfBias));
}

// The curve over the phases of a frame: `phases` gives each phase's input at frame i and, for
// the antiderivative, the sample before it in time. The controls are a frame's, shared by its
// phases.
template <class L, int Phases, bool Gliding, bool Antiderivative, class PhasesAt>
HALVORY_LANE inline void shapeAt(const DriveStage& d, float silence, float* const (&out)[Phases],
                                 PhasesAt& phases, std::uint32_t i)
{
    using F     = typename L::F;
    const F g   = Gliding ? L::load(d.gains + i) : L::splat(d.gain.target);
    const F b   = Gliding ? L::load(d.biases + i) : L::splat(d.bias.target);
    const F m   = Gliding ? makeupThrough<L>(g, b) : L::splat(d.makeup);
    const F off = Gliding ? silenceThrough<L, Phases, Antiderivative>(g, b) : L::splat(silence);
    F       in[Phases], before[Phases];
    phases(L{}, i, in, before);
    F numerator[Phases], denominator[Phases], y[Phases];
    for (int r = 0; r < Phases; ++r) {
        const F u = curveInput<L>(g, in[r], b);
        const F v = Antiderivative ? curveInput<L>(g, before[r], b) : u;
        curveParts<L, Antiderivative>(u, v, numerator[r], denominator[r]);
    }
    divideJointly<L, Phases>(numerator, denominator, y);
    for (int r = 0; r < Phases; ++r) {
        L::store(out[r] + i, L::mul(m, L::sub(y[r], off)));
    }
}

template <int Phases, bool Gliding, bool Antiderivative, class PhasesAt>
HALVORY_LANE inline void shapeInto(const DriveStage& d, float* const (&out)[Phases],
                                   PhasesAt phases, std::uint32_t n)
{
    using S               = Tail;
    const float   silence = d.silence;
    std::uint32_t i       = 0;
    for (; i + Lanes::kWidth <= n; i += Lanes::kWidth) {
        shapeAt<Lanes, Phases, Gliding, Antiderivative>(d, silence, out, phases, i);
    }
    for (; i < n; ++i) {
        shapeAt<S, Phases, Gliding, Antiderivative>(d, silence, out, phases, i);
    }
}

// What the curve gives for silence with the controls' targets, as the method computes it.
inline float silenceFor(DriveStage::Method method, float g, float b) noexcept
{
    using Method = DriveStage::Method;
    switch (method) {
    case Method::fourTimes: return silenceThrough<Tail, 4, false>(g, b);
    case Method::fourTimesAntiderivative: return silenceThrough<Tail, 4, true>(g, b);
    case Method::twoTimes: return silenceThrough<Tail, 2, false>(g, b);
    case Method::twoTimesAntiderivative: return silenceThrough<Tail, 2, true>(g, b);
    case Method::antiderivative: return silenceThrough<Tail, 1, true>(g, b);
    }
    return 0.0f;
}

template <class L> HALVORY_LANE inline typename L::F admittedAt(const float* in, std::uint32_t i)
{
    const typename L::F x         = L::load(in + i);
    const typename L::F magnitude = L::andNotBits(L::splat(-0.0f), x);
    // False for NaN, so a NaN enters as silence too.
    return L::select(L::lessThan(magnitude, L::splat(DriveStage::kInputLimit)), x, L::zero());
}

template <DriveStage::Method M, bool Gliding>
[[gnu::always_inline]] inline void renderDrive(DriveStage& d, float* samples,
                                               std::uint32_t n) noexcept
{
    using Method              = DriveStage::Method;
    constexpr std::uint32_t h = DriveStage::kHistory;
    // The streams' history slides back to their start only when a chunk would run past their
    // end, so that short blocks do not pay for it.
    if (d.position + n > DriveStage::kStreamFrames) {
        for (float* s : {d.input, d.twice[0], d.twice[1], d.shaped[0], d.shaped[1], d.shaped[2],
                         d.shaped[3], d.lowered[0], d.lowered[1]}) {
            for (std::uint32_t k = 0; k < h; ++k) {
                s[k] = s[d.position - h + k];
            }
        }
        d.position = h;
    }
    const std::uint32_t p    = d.position;
    float* const        x    = d.input + p;
    float* const        a0   = d.twice[0] + p;
    float* const        a1   = d.twice[1] + p;
    float* const        w[4] = {d.shaped[0] + p, d.shaped[1] + p, d.shaped[2] + p, d.shaped[3] + p};
    float* const        c0   = d.lowered[0] + p;
    float* const        c1   = d.lowered[1] + p;
    const float* const  streams[drive::kStreams] = {x, a0, a1, w[0], w[1], w[2], w[3], c0, c1};
    constexpr bool      antiderivative           = M == Method::fourTimesAntiderivative ||
                                    M == Method::twoTimesAntiderivative ||
                                    M == Method::antiderivative;

    {
        std::uint32_t i = 0;
        for (; i + Lanes::kWidth <= n; i += Lanes::kWidth) {
            Lanes::store(x + i, admittedAt<Lanes>(samples, i));
        }
        for (; i < n; ++i) {
            x[i] = admittedAt<Tail>(samples, i);
        }
    }
    if constexpr (M == Method::fourTimes || M == Method::fourTimesAntiderivative) {
        filtersInto(a0, drive::kUpEven, a1, drive::kUpOdd, streams, n);
        // Four times's phases 0 and 2 come from the half-band, 1 and 3 are twice's two phases
        // two frames late; each phase's sample before is the previous phase's, and phase 0's is
        // phase 3's of the frame before.
        float* const out[4] = {w[0], w[1], w[2], w[3]};
        shapeInto<4, Gliding, antiderivative>(
            d, out,
            [&](auto lanes, std::uint32_t i, auto(&in)[4], auto(&before)[4])
                __attribute__((always_inline)) {
                    using L   = decltype(lanes);
                    in[0]     = sumOfTaps<L>(drive::kHalfUp0, streams, i);
                    in[1]     = L::load(a0 - 2 + i);
                    in[2]     = sumOfTaps<L>(drive::kHalfUp2, streams, i);
                    in[3]     = L::load(a1 - 2 + i);
                    before[0] = L::load(a1 - 3 + i);
                    before[1] = in[0];
                    before[2] = in[1];
                    before[3] = in[2];
                },
            n);
        filtersInto(c0, drive::kHalfDown0, c1, drive::kHalfDown1, streams, n);
        filterInto(samples, drive::kDownFromLowered, streams, n);
    } else if constexpr (M == Method::twoTimes || M == Method::twoTimesAntiderivative) {
        filtersInto(a0, drive::kUpEven, a1, drive::kUpOdd, streams, n);
        float* const out[2] = {w[0], w[1]};
        shapeInto<2, Gliding, antiderivative>(
            d, out,
            [&](auto lanes, std::uint32_t i, auto(&in)[2], auto(&before)[2])
                __attribute__((always_inline)) {
                    using L   = decltype(lanes);
                    in[0]     = L::load(a0 + i);
                    in[1]     = L::load(a1 + i);
                    before[0] = L::load(a1 - 1 + i);
                    before[1] = in[0];
                },
            n);
        filterInto(samples, drive::kDownFromTwice, streams, n);
    } else {
        float* const out[1] = {samples};
        shapeInto<1, Gliding, true>(
            d, out,
            [&](auto lanes, std::uint32_t i, auto(&in)[1], auto(&before)[1])
                __attribute__((always_inline)) {
                    using L   = decltype(lanes);
                    in[0]     = L::load(x + i);
                    before[0] = L::load(x - 1 + i);
                },
            n);
    }
    d.position = p + n;
}
