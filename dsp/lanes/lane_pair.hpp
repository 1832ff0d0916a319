#pragma once

// Two vectors of a lane set taken as one vector of twice the width. Every operation is the
// lane set's own, on each half: the same arithmetic per lane, with two independent chains of
// work in flight. It serves where a lane set is narrower than what the loop wants: the row of
// the five smoothers of one frame needs more than four lanes, and the software fused
// multiply-add, whose every step is a long dependency chain, runs faster with more of them.

#include "lanes/vector_target.hpp"

#include <cstddef>
#include <cstdint>

namespace halvory::lanes
{

template <class L> struct LanePair
{
    struct F
    {
        typename L::F low, high;
    };
    struct I
    {
        typename L::I low, high;
    };
    struct M
    {
        typename L::M low, high;
    };
    struct Taps
    {
        F y2, y1, y0, newer;
    };
    static constexpr std::int32_t kWidth = 2 * L::kWidth;

    HALVORY_LANE static F    splat(float x) { return {L::splat(x), L::splat(x)}; }
    HALVORY_LANE static F    zero() { return {L::zero(), L::zero()}; }
    HALVORY_LANE static F    load(const float* p) { return {L::load(p), L::load(p + L::kWidth)}; }
    HALVORY_LANE static void store(float* p, F v)
    {
        L::store(p, v.low);
        L::store(p + L::kWidth, v.high);
    }

#define HALVORY_PAIRWISE(Result, name, Argument)                                                   \
    HALVORY_LANE static Result name(Argument a, Argument b)                                        \
    {                                                                                              \
        return {L::name(a.low, b.low), L::name(a.high, b.high)};                                   \
    }
    HALVORY_PAIRWISE(F, add, F)
    HALVORY_PAIRWISE(F, sub, F)
    HALVORY_PAIRWISE(F, mul, F)
    HALVORY_PAIRWISE(F, div, F)
    HALVORY_PAIRWISE(F, andBits, F)
    HALVORY_PAIRWISE(F, orBits, F)
    HALVORY_PAIRWISE(F, xorBits, F)
    HALVORY_PAIRWISE(F, andNotBits, F)
    HALVORY_PAIRWISE(M, lessThan, F)
    HALVORY_PAIRWISE(M, lessEqual, F)
    HALVORY_PAIRWISE(M, equal, F)
    HALVORY_PAIRWISE(M, both, M)
    HALVORY_PAIRWISE(I, addInt, I)
    HALVORY_PAIRWISE(I, subInt, I)
    HALVORY_PAIRWISE(M, equalInt, I)
    // A row's two operations (halvory/rotary_loop_rows.hpp), for the rows made of two halves.
    HALVORY_PAIRWISE(M, magnitudeBelow, F)
    HALVORY_PAIRWISE(M, either, M)
#undef HALVORY_PAIRWISE

    HALVORY_LANE static F mulAdd(F a, F b, F c)
    {
        return {L::mulAdd(a.low, b.low, c.low), L::mulAdd(a.high, b.high, c.high)};
    }
    HALVORY_LANE static F negMulAdd(F a, F b, F c)
    {
        return {L::negMulAdd(a.low, b.low, c.low), L::negMulAdd(a.high, b.high, c.high)};
    }
    HALVORY_LANE static F select(M m, F yes, F no)
    {
        return {L::select(m.low, yes.low, no.low), L::select(m.high, yes.high, no.high)};
    }
    HALVORY_LANE static F opaque(F v)
    {
        return {L::opaque(v.low), L::opaque(v.high)};
    }
    HALVORY_LANE static F floor(F v)
    {
        return {L::floor(v.low), L::floor(v.high)};
    }
    HALVORY_LANE static F sqrt(F v)
    {
        return {L::sqrt(v.low), L::sqrt(v.high)};
    }
    HALVORY_LANE static M finite(F v)
    {
        return {L::finite(v.low), L::finite(v.high)};
    }
    HALVORY_LANE static I splatInt(std::int32_t x)
    {
        return {L::splatInt(x), L::splatInt(x)};
    }
    HALVORY_LANE static I laneIndex()
    {
        return {L::laneIndex(), L::addInt(L::laneIndex(), L::splatInt(L::kWidth))};
    }
    HALVORY_LANE static std::int32_t firstInt(I v)
    {
        return L::firstInt(v.low);
    }
    static constexpr bool kLoadsShifted = L::kLoadsShifted;
    HALVORY_LANE static I truncate(F v)
    {
        return {L::truncate(v.low), L::truncate(v.high)};
    }
    HALVORY_LANE static F toFloat(I v)
    {
        return {L::toFloat(v.low), L::toFloat(v.high)};
    }
    HALVORY_LANE static Taps loadTapsNear(const float* window, I oldest)
    {
        return loadTaps(window, oldest);
    }
    HALVORY_LANE static Taps loadTaps(const float* window, I oldest)
    {
        const typename L::Taps low  = L::loadTaps(window, oldest.low);
        const typename L::Taps high = L::loadTaps(window, oldest.high);
        return {
            {low.y2,    high.y2   },
            {low.y1,    high.y1   },
            {low.y0,    high.y0   },
            {low.newer, high.newer}
        };
    }
    template <std::size_t Stride>
    HALVORY_LANE static void columnsOfRows(const float (*rows)[Stride], F (&columns)[5])
    {
        typename L::F low[5], high[5];
        L::columnsOfRows(rows, low);
        L::columnsOfRows(rows + L::kWidth, high);
        for (int k = 0; k < 5; ++k) {
            columns[k] = {low[k], high[k]};
        }
    }
};

} // namespace halvory::lanes
