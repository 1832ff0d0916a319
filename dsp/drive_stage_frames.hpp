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

// The curve for one phase: `in` its input, `before` the sample before each in time. The
// controls are a frame's, shared by its four samples.
template <class L, bool Gliding, bool Antiderivative>
HALVORY_LANE inline typename L::F shapedAt(const DriveStage& d, const float* in,
                                           const float* before, std::uint32_t i)
{
    using F       = typename L::F;
    const F g     = Gliding ? L::load(d.gains + i) : L::splat(d.gain.target);
    const F b     = Gliding ? L::load(d.biases + i) : L::splat(d.bias.target);
    const F off   = Gliding ? L::load(d.offsets + i) : L::splat(d.offset);
    const F m     = Gliding ? L::load(d.makeups + i) : L::splat(d.makeup.target);
    const F one   = L::splat(1.0f);
    const F u     = L::add(L::mul(g, L::load(in + i)), b);
    const F rootU = L::sqrt(L::add(one, L::mul(u, u)));
    F       y;
    if constexpr (Antiderivative) {
        // The mean of f between the two samples: (F(u) - F(v)) / (u - v) for the
        // antiderivative F = sqrt(1 + u^2), with the difference of roots written as
        // (u^2 - v^2) / (sum of roots), so no step is too small and there is no division by it.
        const F v     = L::add(L::mul(g, L::load(before + i)), b);
        const F rootV = L::sqrt(L::add(one, L::mul(v, v)));
        y             = L::div(L::add(u, v), L::add(rootU, rootV));
    } else {
        y = L::div(u, rootU);
    }
    return L::mul(m, L::sub(y, off));
}

template <bool Gliding, bool Antiderivative>
HALVORY_LANE inline void shapeInto(const DriveStage& d, float* out, const float* in,
                                   const float* before, std::uint32_t n)
{
    std::uint32_t i = 0;
    for (; i + Lanes::kWidth <= n; i += Lanes::kWidth) {
        Lanes::store(out + i, shapedAt<Lanes, Gliding, Antiderivative>(d, in, before, i));
    }
    for (; i < n; ++i) {
        out[i] = shapedAt<drive::ScalarLanes, Gliding, Antiderivative>(d, in, before, i);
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
    using Method               = DriveStage::Method;
    constexpr std::uint32_t h  = DriveStage::kHistory;
    float* const            x  = d.input + h;
    float* const            a0 = d.twice[0] + h;
    float* const            a1 = d.twice[1] + h;
    float* const            b0 = d.upper[0] + h;
    float* const            b2 = d.upper[1] + h;
    float* const       w[4] = {d.shaped[0] + h, d.shaped[1] + h, d.shaped[2] + h, d.shaped[3] + h};
    float* const       c0   = d.lowered[0] + h;
    float* const       c1   = d.lowered[1] + h;
    const float* const streams[drive::kStreams] = {x,    a0,   a1,   b0, b2, w[0],
                                                   w[1], w[2], w[3], c0, c1};
    constexpr bool     antiderivative           = M == Method::fourTimesAntiderivative ||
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
        shapeInto<Gliding, antiderivative>(d, w[0], b0, a1 - 3, n);
        shapeInto<Gliding, antiderivative>(d, w[1], a0 - 2, b0, n);
        shapeInto<Gliding, antiderivative>(d, w[2], b2, a0 - 2, n);
        shapeInto<Gliding, antiderivative>(d, w[3], a1 - 2, b2, n);
        filterInto(c0, drive::kHalfDown0, streams, n);
        filterInto(c1, drive::kHalfDown1, streams, n);
        filterInto(samples, drive::kDownFromLowered, streams, n);
    } else if constexpr (M == Method::twoTimes || M == Method::twoTimesAntiderivative) {
        filterInto(a0, drive::kUpEven, streams, n);
        filterInto(a1, drive::kUpOdd, streams, n);
        shapeInto<Gliding, antiderivative>(d, w[0], a0, a1 - 1, n);
        shapeInto<Gliding, antiderivative>(d, w[1], a1, a0, n);
        filterInto(samples, drive::kDownFromTwice, streams, n);
    } else {
        shapeInto<Gliding, true>(d, samples, x, x - 1, n);
    }

    // Each stream's last frames become the history of the next chunk's.
    float* const all[] = {d.input,     d.twice[0],   d.twice[1],  d.upper[0],
                          d.upper[1],  d.shaped[0],  d.shaped[1], d.shaped[2],
                          d.shaped[3], d.lowered[0], d.lowered[1]};
    for (float* s : all) {
        for (std::uint32_t k = 0; k < h; ++k) {
            s[k] = s[k + n];
        }
    }
}
