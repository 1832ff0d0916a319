// Halvory's rotary loop many frames at a time, written once over a lane set
// (lanes/lanes_x86.hpp, lanes/lanes_neon.hpp) and its smoothers' row (rotary_loop_rows.hpp).
// rotary_loop_kernels.cpp has it compiled once per lane set (lanes/each_lane_set.hpp), inside
// that set's namespace, where `Lanes` names the set and `Row` the row, and inside its target
// region, so that every function here is compiled for that set's instructions; hence no
// include guard, and no include of its own. Every lane performs exactly the single-precision
// operations of the scalar loop (rotary_loop.hpp), so the outputs are the same to the last bit;
// only the grouping differs:
// - Frames are taken in chunks. The chunk's history is copied out of the ring into a linear
//   window followed by the chunk's own inputs, so that a read never wraps and never sees a
//   slot that a later frame of the same chunk has already overwritten (at some rates the ring
//   holds barely more history than the longest read needs). Rings longer than the window's
//   history (vector::kWindowHistory) are the scalar loop's.
// - While a control glides, the five smoothers step together as the lanes of one row, one frame
//   at a time (their steps are a recursion), a group of frames ahead and spread over the stages
//   of the current group's work, so that the two overlap in the CPU; the geometry and the reads
//   then run a vector of frames at a time, each quantity read from the rows as a column.
// - Both branches of the cosine and the whole interpolation are computed for every lane and
//   the wanted one is selected, never blended arithmetically: a lane whose delay is whole
//   takes its one sample unchanged, whatever its neighbours hold.

using F                        = Lanes::F;
using I                        = Lanes::I;
using M                        = Lanes::M;
constexpr std::uint64_t kWidth = Lanes::kWidth;

// The geometry's constants that no single instruction makes, made once per block. Where a
// lane set's compiler would make such a vector again at each use (AArch64 takes two
// instructions for it), `Lanes::opaque` hides the values, so that they stay in registers or
// come back from the stack in one load.
struct GeometryConstants
{
    F turnsPerUnit, halfPi, pi, twoPi, poly0, poly1, poly2, poly3;

    [[gnu::always_inline]] static inline GeometryConstants make()
    {
        return {Lanes::opaque(Lanes::splat(loop::kTurnsPerUnit)),
                Lanes::opaque(Lanes::splat(kHalfPi)),
                Lanes::opaque(Lanes::splat(kPi)),
                Lanes::opaque(Lanes::splat(kTwoPi)),
                Lanes::opaque(Lanes::splat(2.605e-7f)),
                Lanes::opaque(Lanes::splat(2.47609e-5f)),
                Lanes::opaque(Lanes::splat(-0.0013888397f)),
                Lanes::opaque(Lanes::splat(0.04166664f))};
    }
};

[[gnu::always_inline]] inline F rotorTurns(F x, const GeometryConstants& k)
{
    const F u        = Lanes::mul(x, k.turnsPerUnit);
    const F fraction = Lanes::sub(u, Lanes::floor(u));
    // Non-finite positions count as 0, and so does a fraction that rounds up to exactly 1.
    const M keep = Lanes::both(Lanes::finite(x), Lanes::lessThan(fraction, Lanes::splat(1.0f)));
    return Lanes::select(keep, fraction, Lanes::zero());
}

[[gnu::always_inline]] inline F wrappedAngle(F turns, const GeometryConstants& k)
{
    const F whole = Lanes::floor(Lanes::add(turns, Lanes::splat(0.5f)));
    return Lanes::mul(Lanes::sub(turns, whole), k.twoPi);
}

[[gnu::always_inline]] inline F cosinePolynomial(F y, const GeometryConstants& k)
{
    F p = Lanes::negMulAdd(y, k.poly0, k.poly1);
    p   = Lanes::mulAdd(y, p, k.poly2);
    p   = Lanes::mulAdd(y, p, k.poly3);
    return Lanes::mulAdd(y, p, Lanes::splat(-0.5f));
}

struct Cosines
{
    F cosine;
    F cosineMinusOne;
};

// Each lane takes its own branch's steps: the argument of the one polynomial is chosen first
// (a*a near zero, b*b folded), then the branch's own final steps are selected. The folded
// cosine is negated by its sign bit, as in the scalar loop.
[[gnu::always_inline]] inline Cosines cosineTerms(F a, const GeometryConstants& k)
{
    const F one      = Lanes::splat(1.0f);
    const F sign     = Lanes::splat(-0.0f);
    const M unfolded = Lanes::lessEqual(Lanes::andNotBits(sign, a), k.halfPi);
    const F b        = Lanes::sub(Lanes::orBits(k.pi, Lanes::andBits(a, sign)), a);
    const F y        = Lanes::select(unfolded, Lanes::mul(a, a), Lanes::mul(b, b));
    const F p        = cosinePolynomial(y, k);
    const F q        = Lanes::mul(y, p);
    const F far      = Lanes::xorBits(Lanes::mulAdd(y, p, one), sign);
    return {Lanes::select(unfolded, Lanes::add(q, one), far),
            Lanes::select(unfolded, q, Lanes::sub(far, one))};
}

// The interpolation of the four taps at fraction t; a whole delay takes y0 as it is.
[[gnu::always_inline]] inline F hermite(const Lanes::Taps& taps, F t)
{
    const F half  = Lanes::splat(0.5f);
    const F e     = Lanes::mulAdd(Lanes::splat(-2.5f), taps.y0, Lanes::add(taps.y1, taps.y1));
    const F d0    = Lanes::mul(Lanes::splat(1.5f), Lanes::sub(taps.y0, taps.y1));
    const F d2    = Lanes::sub(taps.y2, taps.newer);
    const F d1    = Lanes::sub(taps.y1, taps.newer);
    const F c3    = Lanes::mulAdd(half, d2, d0);
    const F c2    = Lanes::mulAdd(Lanes::splat(-0.5f), taps.y2, Lanes::add(taps.newer, e));
    F       r     = Lanes::mulAdd(t, c3, c2);
    r             = Lanes::mul(t, r);
    r             = Lanes::mulAdd(half, d1, r);
    const F curve = Lanes::mulAdd(t, r, taps.y0);
    return Lanes::select(Lanes::equal(t, Lanes::zero()), taps.y0, curve);
}

// A read from the window: `newest` indexes, per lane, the window slot of the frame's own input,
// so that a delay of n frames is the slot newest - n.
[[gnu::always_inline]] inline F windowRead(const float* window, I newest, F delay)
{
    const I whole  = Lanes::truncate(delay);
    const F t      = Lanes::sub(delay, Lanes::toFloat(whole));
    const I oldest = Lanes::subInt(Lanes::subInt(newest, whole), Lanes::splatInt(2));
    return hermite(Lanes::loadTaps(window, oldest), t);
}

// Two vectors at a time, which halves the loop's own steps. The build keeps GCC and clang from
// turning loops like this, and the padding's fill, into memcpy and memset (the DSP libraries'
// options in CMakeLists.txt), so the kernels stay free of calls.
[[gnu::always_inline]] inline void copyFloats(float* to, const float* from, std::uint64_t count)
{
    std::uint64_t i = 0;
    for (; i + 2 * kWidth <= count; i += 2 * kWidth) {
        const F first  = Lanes::load(from + i);
        const F second = Lanes::load(from + i + kWidth);
        Lanes::store(to + i, first);
        Lanes::store(to + i + kWidth, second);
    }
    if (i + kWidth <= count) {
        Lanes::store(to + i, Lanes::load(from + i));
        i += kWidth;
    }
    for (; i < count; ++i) {
        to[i] = from[i];
    }
}

// The five smoothers as lanes of one row (doppler, depth, micAngle, crosstalk, level; the other
// lanes idle at zero), stepped together once per frame: each lane performs the scalar step's
// operations, the rule that lands a stalled or nearly finished glide included.
constexpr std::size_t kRowLanes = rows::kRowFloats;
static_assert(Row::kWidth == kRowLanes);

struct SmootherRow
{
    Row::F current, target, coefficient;

    [[gnu::always_inline]] static inline SmootherRow of(const RotaryLoopState& e)
    {
        const ParameterSmoother* s[5] = {&e.dopplerSmoother, &e.depthSmoother, &e.micAngleSmoother,
                                         &e.crosstalkSmoother, &e.levelSmoother};
        alignas(64) float        current[kRowLanes] = {}, target[kRowLanes] = {},
                          coefficient[kRowLanes] = {};
        for (int i = 0; i < 5; ++i) {
            current[i]     = s[i]->current;
            target[i]      = s[i]->target;
            coefficient[i] = s[i]->coefficient;
        }
        return {Row::load(current), Row::load(target), Row::load(coefficient)};
    }

    [[gnu::always_inline]] inline Row::F step()
    {
        const Row::F distance = Row::sub(current, target);
        const Row::F next     = Row::mulAdd(coefficient, distance, target);
        const auto   land     = Row::either(Row::equal(next, current),
                                            Row::magnitudeBelow(distance, Row::splat(1e-7f)));
        current               = Row::select(land, target, next);
        return current;
    }

    [[gnu::always_inline]] inline void storeTo(RotaryLoopState& e) const
    {
        alignas(64) float lanes[kRowLanes];
        Row::store(lanes, current);
        e.dopplerSmoother.current   = lanes[0];
        e.depthSmoother.current     = lanes[1];
        e.micAngleSmoother.current  = lanes[2];
        e.crosstalkSmoother.current = lanes[3];
        e.levelSmoother.current     = lanes[4];
    }

    // Steps once for each frame of [from, from + kWidth) and stores the rows; the frames from
    // `frames` on are padding and repeat the last, so that padding lanes compute with sensible
    // values.
    [[gnu::always_inline]] inline void stepGroup(float (*rows)[kRowLanes], std::uint64_t from,
                                                 std::uint64_t frames)
    {
        for (std::uint64_t f = from; f < from + kWidth; ++f) {
            Row::store(rows[f], f < frames ? step() : Row::load(rows[f - 1]));
        }
    }
};

// The next group's smoother steps, spread over the stages of this group's work: the
// recursion is a long chain of dependent steps, and issued all at once it would fill the CPU's
// window and leave the independent vector work waiting behind it. Each stage steps four of the
// next group's frames (four lanes take one stage, eight two and sixteen all four): stepped a
// quarter of a group at a time, eight lanes ran about a tenth slower. Only a whole next group
// is spread (`Spread`); the last group of a chunk, and one followed by a group with padding
// frames, step their next group after their own work.
template <bool Spread> struct Lookahead
{
    SmootherRow& smoothers;
    float (*rows)[kRowLanes];
    std::uint64_t from;

    static constexpr std::uint64_t kFramesPerStage = 4;
    static constexpr std::uint64_t kStages         = 4; // the places in a group that take steps
    static_assert(kWidth % kFramesPerStage == 0 && kWidth <= kStages * kFramesPerStage);

    template <std::uint64_t Stage> [[gnu::always_inline]] inline void step()
    {
        constexpr std::uint64_t kFirst = kFramesPerStage * (Stage - 1);
        if constexpr (Spread && kFirst < kWidth) {
            for (std::uint64_t f = kFirst; f < kFirst + kFramesPerStage; ++f) {
                Row::store(rows[from + f], smoothers.step());
            }
        }
    }
};

struct GroupControls
{
    F excursion, halfAngle, halfDepth, crosstalk, norm, level;
};

// `Doppler` false: the doppler is settled where its excursion in samples is zero, so every
// delay is the whole base delay and a read is one sample at a fixed distance.
template <bool Gliding, bool Doppler>
[[gnu::always_inline]] inline void renderFrames(RotaryLoopState& engine, const float* audio,
                                                const float* position, float* outA, float* outB,
                                                std::uint64_t frameCount) noexcept
{
    constexpr std::uint64_t kChunk = vector::kChunkFrames;
    static_assert(kChunk % kWidth == 0);

    float* const        ring    = engine.delayBuffer.data();
    const std::uint64_t length  = engine.delayBuffer.size();
    const std::uint64_t mask    = length - 1u;
    std::uint64_t       writeAt = engine.writeIndex;

    const auto wholeBase = static_cast<std::int32_t>(engine.baseDelay);
    const F    one       = Lanes::splat(1.0f);
    const F    base      = Lanes::splat(engine.baseDelay);
    const I    lane      = Lanes::laneIndex();
    const auto geometry  = GeometryConstants::make();

    const float   samplesPerMs = engine.sampleRate * 0.001f;
    SmootherRow   smoothers    = SmootherRow::of(engine);
    GroupControls steady{};
    if constexpr (!Gliding) {
        const float crosstalk = engine.crosstalkSmoother.target;
        steady                = {Lanes::splat(samplesPerMs * engine.dopplerSmoother.target),
                                 Lanes::splat(engine.micAngleSmoother.target * 0.5f),
                                 Lanes::splat(engine.depthSmoother.target * 0.5f),
                                 Lanes::splat(crosstalk),
                                 Lanes::splat(1.0f / (1.0f + crosstalk)),
                                 Lanes::splat(engine.levelSmoother.target)};
    }

    // The history, then the chunk's inputs, so window[length + j] is frame j's own input.
    constexpr std::uint64_t kWindow = vector::kWindowHistory + kChunk;
    alignas(64) float       window[kWindow];
    alignas(64) float       positions[kChunk];
    alignas(64) float       lastA[kWidth];
    alignas(64) float       lastB[kWidth];
    alignas(64) float       rows[kChunk][kRowLanes]; // the smoothers' values, frame by frame

    for (std::uint64_t start = 0; start < frameCount; start += kChunk) {
        const std::uint64_t frames = (frameCount - start < kChunk) ? frameCount - start : kChunk;
        const std::uint64_t groups = (frames + kWidth - 1u) / kWidth;

        // Every input of the chunk is read before any of its outputs is written, so the host
        // may hand the same buffer to an input and an output.
        const std::uint64_t older = length - writeAt; // slots writeAt.. hold the oldest
        copyFloats(window, ring + writeAt, older);
        copyFloats(window + older, ring, writeAt);
        copyFloats(window + length, audio + start, frames);
        copyFloats(positions, position + start, frames);
        for (std::uint64_t j = frames; j < groups * kWidth; ++j) {
            window[length + j] = 0.0f; // padding lanes: computed, never stored
            positions[j]       = 0.0f;
        }

        if constexpr (Gliding) {
            smoothers.stepGroup(rows, 0, frames);
        }
        // One group's work; a copy of it for each way of stepping the next group's smoothers,
        // so that the stages test nothing.
        const auto renderGroup = [&](std::uint64_t g, auto spread) __attribute__((always_inline))
        {
            constexpr bool      kSpread = decltype(spread)::value;
            const std::uint64_t j       = kWidth * g;
            GroupControls       c       = steady;
            Lookahead<kSpread>  ahead{smoothers, rows, j + kWidth};
            if constexpr (Gliding) {
                F s[5]; // doppler, depth, micAngle, crosstalk, level: the rows' lanes
                Lanes::columnsOfRows(&rows[j], s);
                const F half = Lanes::splat(0.5f);
                c            = {Lanes::mul(Lanes::splat(samplesPerMs), s[0]),
                                Lanes::mul(s[2], half),
                                Lanes::mul(s[1], half),
                                s[3],
                                Lanes::div(one, Lanes::add(one, s[3])),
                                s[4]};
            }

            const F       turns = rotorTurns(Lanes::load(&positions[j]), geometry);
            const Cosines c1 =
                cosineTerms(wrappedAngle(Lanes::add(turns, c.halfAngle), geometry), geometry);
            ahead.template step<1>();
            const Cosines c2 =
                cosineTerms(wrappedAngle(Lanes::sub(turns, c.halfAngle), geometry), geometry);
            const F gain1 = Lanes::mulAdd(c.halfDepth, c1.cosineMinusOne, one);
            const F gain2 = Lanes::mulAdd(c.halfDepth, c2.cosineMinusOne, one);
            ahead.template step<2>();

            F s1, s2;
            if constexpr (Doppler) {
                // Window positions of the lanes' own inputs.
                const auto first  = static_cast<std::int32_t>(length + j);
                const I    newest = Lanes::addInt(Lanes::splatInt(first), lane);
                s1 = windowRead(window, newest, Lanes::negMulAdd(c.excursion, c1.cosine, base));
                s2 = windowRead(window, newest, Lanes::negMulAdd(c.excursion, c2.cosine, base));
            } else {
                // fma(-0, c, base) is base exactly: the whole-delay read.
                s1 = Lanes::load(&window[length + j - static_cast<std::uint64_t>(wholeBase)]);
                s2 = s1;
            }
            ahead.template step<3>();
            const F micA   = Lanes::mul(gain1, s1);
            const F micB   = Lanes::mul(gain2, s2);
            const F mixA   = Lanes::mulAdd(c.crosstalk, micB, micA);
            const F mixB   = Lanes::mulAdd(c.crosstalk, micA, micB);
            const F valueA = Lanes::mul(c.level, Lanes::mul(c.norm, mixA));
            const F valueB = Lanes::mul(c.level, Lanes::mul(c.norm, mixB));
            ahead.template step<Lookahead<kSpread>::kStages>();
            // The chunk's inputs are all copied, so outputs may be stored as they come.
            if (j + kWidth <= frames) {
                Lanes::store(outA + start + j, valueA);
                Lanes::store(outB + start + j, valueB);
            } else {
                Lanes::store(lastA, valueA);
                Lanes::store(lastB, valueB);
                for (std::uint64_t k = 0; k < frames - j; ++k) { // fewer than a vector
                    outA[start + j + k] = lastA[k];
                    outB[start + j + k] = lastB[k];
                }
            }
            if constexpr (Gliding && !kSpread) {
                if (g + 1 < groups) {
                    smoothers.stepGroup(rows, j + kWidth, frames);
                }
            }
        };
        for (std::uint64_t g = 0; g < groups; ++g) {
            if constexpr (Gliding) {
                if (kWidth * (g + 2) <= frames) {
                    renderGroup(g, std::true_type{});
                    continue;
                }
            }
            renderGroup(g, std::false_type{});
        }

        // The chunk's inputs go into the ring where the frame by frame loop writes them. A
        // chunk may be longer than the ring: only its last `kept` inputs survive there.
        const std::uint64_t kept     = frames < length ? frames : length;
        const std::uint64_t skipped  = frames - kept;
        const std::uint64_t slot     = (writeAt + skipped) & mask;
        const std::uint64_t untilEnd = kept < length - slot ? kept : length - slot;
        copyFloats(ring + slot, window + length + skipped, untilEnd);
        copyFloats(ring, window + length + skipped + untilEnd, kept - untilEnd);
        writeAt = (writeAt + frames) & mask;
    }

    engine.writeIndex = writeAt;
    if constexpr (Gliding) {
        smoothers.storeTo(engine);
    }
}

// The kernels, indexed as RotaryKernels: one per smoother state and kind of read.
template <bool Gliding, bool Doppler>
[[gnu::noinline]] void renderBlockRotary(RotaryLoopState& e, const float* in, const float* pos,
                                         float* a, float* b, std::uint64_t n) noexcept
{
    renderFrames<Gliding, Doppler>(e, in, pos, a, b, n);
}

const RotaryKernels kRotaryKernels = {
    {{renderBlockRotary<false, false>, renderBlockRotary<false, true>},
     {renderBlockRotary<true, false>, renderBlockRotary<true, true>}},
};
