// The stage's block kernels over a lane set, included inside the lane set's namespace and target
// region with `Lanes` defined (drive_stage_kernels.cpp). Every filter is a sum of folded taps
// over whole streams, one vector of frames at a time; the frames left over at the end take the
// same operations one at a time, so each frame's bits are the same on every lane set.

template <class L, std::size_t N>
HALVORY_LANE inline typename L::F sumOfTaps(const std::array<drive::Tap, N>& taps,
                                            const float* const (&streams)[drive::kStreams],
                                            std::uint32_t i)
{
    typename L::F sum   = L::zero();
    bool          first = true;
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
        const typename L::F term = L::mul(L::splat(t.coefficient), both);
        sum                      = first ? term : L::add(sum, term);
        first                    = false;
    }
    return sum;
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
        out[i] = sumOfTaps<drive::ScalarLanes>(taps, streams, i);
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
    const typename L::F u = L::add(L::mul(g, x), b);
    const typename L::F v = L::select(L::lessThan(L::splat(4096.0f), u), L::splat(4096.0f), u);
    return L::select(L::lessThan(v, L::splat(-4096.0f)), L::splat(-4096.0f), v);
}

// The curve's numerator and denominator at u, and at v the sample before.
template <class L, bool Antiderivative>
HALVORY_LANE inline void curveParts(typename L::F u, typename L::F v, typename L::F& numerator,
                                    typename L::F& denominator)
{
    const typename L::F one   = L::splat(1.0f);
    const typename L::F rootU = L::sqrt(L::add(one, L::mul(u, u)));
    if constexpr (Antiderivative) {
        // The mean of f between the two samples: (F(u) - F(v)) / (u - v) for the
        // antiderivative F = sqrt(1 + u^2), with the difference of roots written as
        // (u^2 - v^2) / (their sum), so that no step is too small to divide by.
        numerator   = L::add(u, v);
        denominator = L::add(rootU, L::sqrt(L::add(one, L::mul(v, v))));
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

// The curve over the phases of a frame: in[r] phase r's input, before[r] the sample before each
// in time. The controls are a frame's, shared by its phases.
template <class L, int Phases, bool Gliding, bool Antiderivative>
HALVORY_LANE inline void shapeAt(const DriveStage& d, float silence, float* const (&out)[Phases],
                                 const float* const (&in)[Phases],
                                 const float* const (&before)[Phases], std::uint32_t i)
{
    using F     = typename L::F;
    const F g   = Gliding ? L::load(d.gains + i) : L::splat(d.gain.target);
    const F b   = Gliding ? L::load(d.biases + i) : L::splat(d.bias.target);
    const F m   = Gliding ? L::load(d.makeups + i) : L::splat(d.makeup.target);
    const F off = Gliding ? silenceThrough<L, Phases, Antiderivative>(g, b) : L::splat(silence);
    F       numerator[Phases], denominator[Phases], y[Phases];
    for (int r = 0; r < Phases; ++r) {
        const F u = curveInput<L>(g, L::load(in[r] + i), b);
        const F v = Antiderivative ? curveInput<L>(g, L::load(before[r] + i), b) : u;
        curveParts<L, Antiderivative>(u, v, numerator[r], denominator[r]);
    }
    divideJointly<L, Phases>(numerator, denominator, y);
    for (int r = 0; r < Phases; ++r) {
        L::store(out[r] + i, L::mul(m, L::sub(y[r], off)));
    }
}

template <int Phases, bool Gliding, bool Antiderivative>
HALVORY_LANE inline void shapeInto(const DriveStage& d, float* const (&out)[Phases],
                                   const float* const (&in)[Phases],
                                   const float* const (&before)[Phases], std::uint32_t n)
{
    using S               = drive::ScalarLanes;
    const float   silence = silenceThrough<S, Phases, Antiderivative>(d.gain.target, d.bias.target);
    std::uint32_t i       = 0;
    for (; i + Lanes::kWidth <= n; i += Lanes::kWidth) {
        shapeAt<Lanes, Phases, Gliding, Antiderivative>(d, silence, out, in, before, i);
    }
    for (; i < n; ++i) {
        shapeAt<S, Phases, Gliding, Antiderivative>(d, silence, out, in, before, i);
    }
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
    float* const        b0   = d.upper[0] + p;
    float* const        b2   = d.upper[1] + p;
    float* const        w[4] = {d.shaped[0] + p, d.shaped[1] + p, d.shaped[2] + p, d.shaped[3] + p};
    float* const        c0   = d.lowered[0] + p;
    float* const        c1   = d.lowered[1] + p;
    const float* const  streams[drive::kStreams] = {x,    a0,   a1,   b0, b2, w[0],
                                                    w[1], w[2], w[3], c0, c1};
    constexpr bool      antiderivative           = M == Method::fourTimesAntiderivative ||
                                    M == Method::twoTimesAntiderivative ||
                                    M == Method::antiderivative;

    {
        std::uint32_t i = 0;
        for (; i + Lanes::kWidth <= n; i += Lanes::kWidth) {
            Lanes::store(x + i, admittedAt<Lanes>(samples, i));
        }
        for (; i < n; ++i) {
            x[i] = admittedAt<drive::ScalarLanes>(samples, i);
        }
    }
    if constexpr (M == Method::fourTimes || M == Method::fourTimesAntiderivative) {
        filterInto(a0, drive::kUpEven, streams, n);
        filterInto(a1, drive::kUpOdd, streams, n);
        filterInto(b0, drive::kHalfUp0, streams, n);
        filterInto(b2, drive::kHalfUp2, streams, n);
        // Phases 1 and 3 of four times are twice's two phases, two frames late; each phase's
        // sample before is the previous phase's, and phase 0's is phase 3's of the frame before.
        float* const       out[4]    = {w[0], w[1], w[2], w[3]};
        const float* const in[4]     = {b0, a0 - 2, b2, a1 - 2};
        const float* const before[4] = {a1 - 3, b0, a0 - 2, b2};
        shapeInto<4, Gliding, antiderivative>(d, out, in, before, n);
        filterInto(c0, drive::kHalfDown0, streams, n);
        filterInto(c1, drive::kHalfDown1, streams, n);
        filterInto(samples, drive::kDownFromLowered, streams, n);
    } else if constexpr (M == Method::twoTimes || M == Method::twoTimesAntiderivative) {
        filterInto(a0, drive::kUpEven, streams, n);
        filterInto(a1, drive::kUpOdd, streams, n);
        float* const       out[2]    = {w[0], w[1]};
        const float* const in[2]     = {a0, a1};
        const float* const before[2] = {a1 - 1, a0};
        shapeInto<2, Gliding, antiderivative>(d, out, in, before, n);
        filterInto(samples, drive::kDownFromTwice, streams, n);
    } else {
        float* const       out[1]    = {samples};
        const float* const in[1]     = {x};
        const float* const before[1] = {x - 1};
        shapeInto<1, Gliding, true>(d, out, in, before, n);
    }
    d.position = p + n;
}
