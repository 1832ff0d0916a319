/*
 * Checks the interpolated read from the delay line against histories whose right answer is known
 * in advance. A helper fills an engine's ring buffer by age, counted back from the write position,
 * and another reads it at a fractional delay. Impulse, ramp and constant histories pin down the
 * curve, its accuracy on straight lines and its gain, and non-finite neighbours and a reset cover
 * the edge cases. Several write positions are used so that reads also cross the end of the
 * storage.
 */
#include "core/fused_multiply_add.hpp"
#include "halvory/rotary_engine.hpp"
#include "halvory/rotary_loop.hpp"
#include "support/bits.hpp"

#include <gtest/gtest.h>

#include <limits>

using halvory::RotaryEngine;
using halvory::test::bitsOf;

namespace
{

// The loop's interpolated read `delay` frames back from the engine's write position, with the
// software fused multiply-add, which every CPU runs.
float readHermite(const RotaryEngine& engine, float delay)
{
    return halvory::loop::hermiteRead<halvory::RoundToOddFma>(
        engine.delayBuffer.data(), engine.delayBuffer.size(), engine.writeIndex, delay);
}

// An engine whose history holds `valueAt(j)` j frames back from `writeIndex`.
template <class ValueAt> RotaryEngine withHistory(std::uint64_t writeIndex, ValueAt valueAt)
{
    RotaryEngine engine;
    engine.writeIndex = writeIndex;
    for (std::uint64_t j = 0; j < 128; ++j) {
        // Age 0 sits at `writeIndex` itself. Adding 128 before subtracting keeps the unsigned
        // difference from wrapping: writeIndex 1 and age 10 give slot 119.
        engine.delayBuffer[(writeIndex + 128 - j) & 127u] = valueAt(j);
    }
    return engine;
}

} // namespace

TEST(ReadHermite, ImpulseResponseIsTheCatmullRomCurve)
{
    struct Case
    {
        float delay;
        float value;
    };
    // With a single 1.0 at age 10, each result is the curve's weight at that distance: 0.5625 half
    // a frame away, -0.0625 at one and a half, 0 beyond two. All values are exact in binary, so
    // bits can be compared.
    constexpr Case cases[] = {
        {8.5f,   -0.0625f  },
        {9.5f,   0.5625f   },
        {10.0f,  1.0f      },
        {10.5f,  0.5625f   },
        {11.5f,  -0.0625f  },
        {9.25f,  0.2265625f},
        {10.25f, 0.8671875f},
        {12.5f,  0.0f      },
    };
    for (std::uint64_t writeIndex : {0u, 1u, 5u, 127u}) {
        const RotaryEngine engine =
            withHistory(writeIndex, [](std::uint64_t j) { return j == 10 ? 1.0f : 0.0f; });
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "writeIndex " << writeIndex << " delay " << c.delay);
            EXPECT_EQ(bitsOf(readHermite(engine, c.delay)), bitsOf(c.value));
        }
    }
}

TEST(ReadHermite, LinearHistoryReturnsTheDelay)
{
    // The four slots straddle the end of the storage at these write positions.
    for (std::uint64_t writeIndex : {0u, 1u, 127u}) {
        const RotaryEngine engine =
            withHistory(writeIndex, [](std::uint64_t j) { return static_cast<float>(j); });
        // A cubic of this kind reproduces straight lines, so the ramp returns the delay itself.
        // 7.999996 tests a fraction just below one, and 124.5 keeps its four slots within the 128
        // stored.
        for (float delay : {2.0f, 7.25f, 44.75f, 44.0f, 80.0f, 7.999996f, 124.5f}) {
            SCOPED_TRACE(testing::Message() << "writeIndex " << writeIndex << " delay " << delay);
            EXPECT_EQ(readHermite(engine, delay), delay);
        }
    }
}

TEST(ReadHermite, ConstantHistoryReturnsTheConstant)
{
    const RotaryEngine engine = withHistory(3, [](std::uint64_t) { return 0.375f; });
    // The step of 0.37 visits many different fractions; weights that did not sum to exactly one
    // would show as a drift from 0.375.
    for (float delay = 1.0f; delay < 124.0f; delay += 0.37f) {
        ASSERT_EQ(readHermite(engine, delay), 0.375f) << delay;
    }
}

TEST(ReadHermite, WholeDelayIgnoresNonFiniteNeighbours)
{
    const float poison[] = {std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};
    for (float neighbour : poison) {
        // Zero times infinity is NaN, so even a zero weight on a neighbour would spoil the result.
        // At a whole delay the neighbours must have no influence whatever.
        const RotaryEngine engine =
            withHistory(0, [&](std::uint64_t j) { return j == 10 ? -0.8125f : neighbour; });
        EXPECT_EQ(bitsOf(readHermite(engine, 10.0f)), bitsOf(-0.8125f));
    }
}

TEST(ReadHermite, ClearedHistoryReadsSilence)
{
    // No slot holds zero, so one that reset left alone would be heard.
    RotaryEngine engine =
        withHistory(40, [](std::uint64_t j) { return 1.0f + static_cast<float>(j); });
    engine.reset();
    for (float delay : {1.5f, 44.0f, 80.25f}) {
        EXPECT_EQ(bitsOf(readHermite(engine, delay)), bitsOf(0.0f));
    }
}
