// The amplifier's block kernels over a lane set, compiled in each lane set's namespace and
// target region (drive_stage_kernels.cpp, lanes/each_lane_set.hpp), where `Vector` is the set's
// vector and `Tail` its one-lane form. Every filter is a sum of folded taps (drive_filters.hpp)
// over whole streams, one vector of frames at a time; the frames left over at the end take the
// same operations one at a time, so each frame's bits are the same on every lane set. The
// pieces before renderDrive also serve the methods that the benchmark measures against it.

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
    const F reference   = L::splat(DriveStageState::kMakeupReference);
    const F u           = L::add(L::mul(g, reference), b);
    const F curveOfU    = L::div(u, L::sqrt(L::add(one, L::mul(u, u))));
    const F curveOfBias = L::div(b, L::sqrt(L::add(one, L::mul(b, b))));
    return L::div(reference, L::sub(curveOfU, curveOfBias));
}

// The curve over the phases of a frame: `phases` gives each phase's input at frame i and, for
// the antiderivative, the sample before it in time. The controls are a frame's, shared by its
// phases.
template <class L, int Phases, bool Gliding, bool Antiderivative, class PhasesAt>
HALVORY_LANE inline void shapeAt(const DriveStageState& d, float        silence,
                                 float* const (&out)[Phases], PhasesAt& phases, std::uint32_t i)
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
HALVORY_LANE inline void shapeInto(const DriveStageState& d, float* const (&out)[Phases],
                                   PhasesAt phases, std::uint32_t n)
{
    using S               = Tail;
    const float   silence = d.silence;
    std::uint32_t i       = 0;
    for (; i + Vector::kWidth <= n; i += Vector::kWidth) {
        shapeAt<Vector, Phases, Gliding, Antiderivative>(d, silence, out, phases, i);
    }
    for (; i < n; ++i) {
        shapeAt<S, Phases, Gliding, Antiderivative>(d, silence, out, phases, i);
    }
}

// What the curve gives for silence with the controls' targets.
inline float silenceFor(float g, float b) noexcept
{
    return silenceThrough<Tail, 4, false>(g, b);
}

// The makeup at the controls' targets, as a gliding frame derives its own.
inline float makeupFor(float g, float b) noexcept
{
    return makeupThrough<Tail>(g, b);
}

template <class L> HALVORY_LANE inline typename L::F admittedAt(const float* in, std::uint32_t i)
{
    const typename L::F x         = L::load(in + i);
    const typename L::F magnitude = L::andNotBits(L::splat(-0.0f), x);
    // False for NaN, so a NaN enters as silence too.
    return L::select(L::lessThan(magnitude, L::splat(DriveStageState::kInputLimit)), x, L::zero());
}

// The streams' history slides back to their start only when a chunk would run past their end,
// so that short blocks do not pay for it.
HALVORY_LANE inline void slideStreams(DriveStageState& d, std::uint32_t n)
{
    constexpr std::uint32_t h = DriveStageState::kHistory;
    if (d.position + n > DriveStageState::kStreamFrames) {
        for (float* s : {d.input, d.twice[0], d.twice[1], d.shaped[0], d.shaped[1], d.shaped[2],
                         d.shaped[3], d.lowered[0], d.lowered[1]}) {
            for (std::uint32_t k = 0; k < h; ++k) {
                s[k] = s[d.position - h + k];
            }
        }
        d.position = h;
    }
}

// The streams at the chunk's frames, each from its frame `position` on.
struct StreamsAt
{
    HALVORY_LANE explicit StreamsAt(DriveStageState& d)
        : x(d.input + d.position), a0(d.twice[0] + d.position),
          a1(d.twice[1] + d.position), w{d.shaped[0] + d.position, d.shaped[1] + d.position,
                                         d.shaped[2] + d.position, d.shaped[3] + d.position},
          c0(d.lowered[0] + d.position),
          c1(d.lowered[1] + d.position), streams{x, a0, a1, w[0], w[1], w[2], w[3], c0, c1}
    {}

    float*       x;  // the admitted input
    float*       a0; // twice the rate, its two phases
    float*       a1;
    float*       w[4]; // the curve's output at four times the rate, per phase
    float*       c0;   // back at twice the rate
    float*       c1;
    const float* streams[drive::kStreams]; // the same, in drive::Stream's order, for the taps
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

// Four times the rate from twice it, for the curve: phases 0 and 2 come from the half-band, 1 and
// 3 are twice's two phases two frames late; each phase's sample before (for a curve that takes
// it) is the previous phase's, and phase 0's is phase 3's of the frame before.
HALVORY_LANE inline auto fourTimesPhases(const StreamsAt& s)
{
    return [&s](auto lanes, std::uint32_t i, auto(&in)[4], auto(&before)[4])
        __attribute__((always_inline))
    {
        using L   = decltype(lanes);
        in[0]     = sumOfTaps<L>(drive::kHalfUp0, s.streams, i);
        in[1]     = L::load(s.a0 - 2 + i);
        in[2]     = sumOfTaps<L>(drive::kHalfUp2, s.streams, i);
        in[3]     = L::load(s.a1 - 2 + i);
        before[0] = L::load(s.a1 - 3 + i);
        before[1] = in[0];
        before[2] = in[1];
        before[3] = in[2];
    };
}

// The chunk through the chain: up to four times the rate, the curve, and back.
template <bool Gliding>
[[gnu::always_inline]] inline void renderDrive(DriveStageState& d, float* samples,
                                               std::uint32_t n) noexcept
{
    slideStreams(d, n);
    const StreamsAt s(d);
    admitInto(s.x, samples, n);
    filtersInto(s.a0, drive::kUpEven, s.a1, drive::kUpOdd, s.streams, n);
    float* const out[4] = {s.w[0], s.w[1], s.w[2], s.w[3]};
    shapeInto<4, Gliding, false>(d, out, fourTimesPhases(s), n);
    filtersInto(s.c0, drive::kHalfDown0, s.c1, drive::kHalfDown1, s.streams, n);
    filterInto(samples, drive::kDownFromLowered, s.streams, n);
    d.position += n;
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
