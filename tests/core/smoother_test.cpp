/*
 * Pins down a one-pole parameter glide bit for bit: each step moves `current` towards `target` by
 * the fraction 1 - `coefficient`, then lands on it exactly. Most cases build a smoother with
 * `gliding`, then step it and compare float bits, so a change of rounding or of evaluation order
 * shows up. The step counts depend on both the coefficient and the landing rule.
 */
#include "core/parameter_smoother.hpp"
#include "support/bits.hpp"

#include <gtest/gtest.h>

#include <cmath>

using halvory::ParameterSmoother;
using halvory::test::bitsOf;

namespace
{

// Writes `current` and `target` directly after configure(), so a glide can start from any value.
ParameterSmoother gliding(float from, float to, float rate = 48000.0f, float ms = 20.0f)
{
    ParameterSmoother s;
    s.configure(rate, ms);
    s.current = from;
    s.target  = to;
    return s;
}

// Steps until `current` sits on its target; returns the number of steps taken.
int stepsToLand(ParameterSmoother& s, float* lastBeforeLanding = nullptr)
{
    // The comparison is exact, so being merely close does not count as landed. The cap turns a
    // glide that never lands into a wrong count instead of a hang.
    int steps = 0;
    while (s.current != s.target && steps < 1000000) {
        if (lastBeforeLanding != nullptr) {
            *lastBeforeLanding = s.current;
        }
        s.step();
        ++steps;
    }
    return steps;
}

} // namespace

TEST(ParameterSmoother, CoefficientFollowsRate)
{
    struct Case
    {
        float rate;
        float coefficient;
    };
    // Each value is e^(-1000 / (rate * ms)): at 48 kHz and 20 ms that is e^(-1/960), about
    // 0.998959.
    constexpr Case cases[] = {
        {44100.0f,  0.99886686f},
        {48000.0f,  0.99895889f},
        {88200.0f,  0.99943328f},
        {96000.0f,  0.99947929f},
        {192000.0f, 0.99973965f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        ParameterSmoother s;
        s.configure(c.rate, 20.0f);
        EXPECT_EQ(bitsOf(s.coefficient), bitsOf(c.coefficient));
        EXPECT_EQ(s.sampleRate, c.rate);
        EXPECT_EQ(s.timeMs, 20.0f);
    }
}

TEST(ParameterSmoother, NonPositiveTimeLandsInOneStep)
{
    for (float ms : {0.0f, -5.0f, std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(ms);
        ParameterSmoother s = gliding(0.0f, 0.7f, 48000.0f, ms);
        EXPECT_EQ(s.coefficient, 0.0f);
        EXPECT_EQ(bitsOf(s.step()), bitsOf(0.7f));
        EXPECT_EQ(bitsOf(s.current), bitsOf(0.7f));
    }
}

TEST(ParameterSmoother, RisingGlideStartsAtOneMinusCoefficientAndLandsOnStep9933)
{
    ParameterSmoother s = gliding(0.0f, 1.0f);
    EXPECT_EQ(bitsOf(s.step()), bitsOf(0.0010411143f));
    // Back to the start, so that the count includes the first step.
    s.current        = 0.0f;
    float     before = 0.0f;
    const int steps  = stepsToLand(s, &before);
    EXPECT_EQ(steps, 9933);
    // The glide stalls short of 1.0 and then jumps onto it.
    EXPECT_EQ(bitsOf(before), bitsOf(0.99997139f));
    EXPECT_EQ(bitsOf(s.current), bitsOf(1.0f));
}

TEST(ParameterSmoother, FallingGlideEndsBelowThresholdOnStep15475)
{
    ParameterSmoother s = gliding(1.0f, 0.0f);
    EXPECT_EQ(bitsOf(s.step()), bitsOf(0.99895889f));
    s.current = 1.0f;
    // Towards zero only the factor acts: 0.99895889^15475 is about 1e-7.
    EXPECT_EQ(stepsToLand(s), 15475);
    EXPECT_EQ(bitsOf(s.current), bitsOf(0.0f));
}

TEST(ParameterSmoother, GlideIsMonotoneAndNeverOvershoots)
{
    ParameterSmoother s    = gliding(0.9f, 0.1f, 44100.0f);
    float             prev = s.current;
    for (int i = 0; i < 20000; ++i) {
        const float v = s.step();
        ASSERT_LE(v, prev);
        ASSERT_GE(v, 0.1f);
        prev = v;
    }
    EXPECT_EQ(s.current, s.target);
}

TEST(ParameterSmoother, OneSpacingAboveTargetLandsAtOnce)
{
    // The gap is 2^-24, one float spacing here; a thousandth of it would round away and leave the
    // value stuck.
    ParameterSmoother s = gliding(0.50000006f, 0.5f);
    EXPECT_EQ(bitsOf(s.step()), bitsOf(0.5f));
}

TEST(ParameterSmoother, SettledSmootherNeverMoves)
{
    ParameterSmoother s = gliding(0.0f, 0.3f);
    s.snap();
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(bitsOf(s.step()), bitsOf(0.3f));
    }
}

TEST(ParameterSmoother, TargetChangedMidGlideContinuesFromCurrent)
{
    ParameterSmoother s = gliding(0.0f, 1.0f);
    for (int i = 0; i < 500; ++i) {
        s.step();
    }
    // About 0.41, as 1 - e^(-500/960).
    const float midway = s.current;
    s.target           = 0.0f;
    const float next   = s.step();
    // One step of the new glide from where the old one stood: no restart, no jump.
    EXPECT_EQ(bitsOf(next), bitsOf(std::fmaf(s.coefficient, midway, 0.0f)));
    EXPECT_LT(next, midway);
}
