/*
 * Drives the whole engine with signals simple enough to predict, such as constants, seeded noise
 * and a fixed or turning rotor, and compares outputs almost entirely by bit pattern. Most tests
 * begin with settledEngine so that no glide blurs the expected values; a few then move a control
 * again to start a glide on purpose. Where samples alone could hide a fault, the tests also
 * compare the engine's write index, history or smoother values.
 */
#include "analysis/tone.hpp"
#include "halvory/rotary_engine.hpp"
#include "support/bits.hpp"
#include "support/engine_run.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using halvory::RotaryEngine;
using halvory::test::bitsOf;
using halvory::test::firstBitDifference;
using halvory::test::render;

namespace
{

// Applies controls and lands every glide on them, as an activation does.
RotaryEngine settledEngine(float depth, float micAngle, float crosstalk, float levelDb,
                           float doppler, float rate = 48000.0f)
{
    RotaryEngine engine;
    engine.prepare(rate);
    engine.setDepth(depth);
    engine.setMicAngle(micAngle);
    engine.setCrosstalk(crosstalk);
    engine.setLevel(levelDb);
    engine.setDoppler(doppler);
    // Has to come after the setters to land their values. A setter called later starts a glide,
    // which the tests of zero frames and split blocks rely on.
    engine.reset();
    return engine;
}

std::vector<float> noise(std::size_t frames, unsigned seed)
{
    return halvory::analysis::noise(frames, seed, 1.0f);
}

// A rotor turning at `turnsPerSecond`, 10 units a turn, left unwrapped.
std::vector<float> turning(std::size_t frames, float turnsPerSecond, float rate = 48000.0f)
{
    std::vector<float> position(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        // fmod keeps the sign of its first operand, so a negative speed gives positions from 0
        // down to just above -10. At -4.2 turns a second and 48 kHz, frame 12000 stands at -10.5
        // and is stored as -0.5.
        position[i] = std::fmod(10.0f * turnsPerSecond * static_cast<float>(i) / rate, 10.0f);
    }
    return position;
}

} // namespace

TEST(RotaryLoop, IdentitySettingsDelayTheInputByTheBaseDelay)
{
    // With no depth, crosstalk, gain or doppler, the output is the input 44 frames late, and the
    // first 44 frames read the empty history. Input frames 100 and 101 therefore come out at 144
    // and 145.
    RotaryEngine       engine = settledEngine(0.0f, 90.0f, 0.0f, 0.0f, 0.0f);
    std::vector<float> audio  = noise(400, 1);
    audio[100]                = 1e-40f; // subnormal: counts as zero under flush-to-zero
    audio[101]                = std::numeric_limits<float>::infinity();
    const auto out            = render(engine, audio, turning(400, 3.0f));
    for (std::size_t i = 0; i < 400; ++i) {
        SCOPED_TRACE(i);
        float expected = i < 44 ? 0.0f : audio[i - 44];
        if (i == 144) {
            expected = 0.0f;
        }
        // NaN has many bit patterns, so this frame is tested with isnan. Its neighbours are still
        // compared bit for bit, which shows that the infinity reaches no other output frame.
        if (i == 145) { // 0 * infinity enters the mix
            EXPECT_TRUE(std::isnan(out.a[i]));
            EXPECT_TRUE(std::isnan(out.b[i]));
            continue;
        }
        ASSERT_EQ(bitsOf(out.a[i]), bitsOf(expected));
        ASSERT_EQ(bitsOf(out.b[i]), bitsOf(expected));
    }
}

TEST(RotaryLoop, DefaultsTurnASteadyInputInto0_3747866)
{
    // Neither prepare nor a setter is called, so this pins the values a newly constructed engine
    // starts with, its delay of 44 frames included.
    RotaryEngine engine;
    const auto   out = render(engine, std::vector<float>(200, 1.0f), std::vector<float>(200, 0.0f));
    for (std::size_t i = 0; i < 200; ++i) {
        // 0.3747866 to seven digits; the float nearest that decimal is one spacing lower.
        const float expected = i < 44 ? 0.0f : 0.374786615f;
        ASSERT_EQ(bitsOf(out.a[i]), bitsOf(expected)) << i;
        ASSERT_EQ(bitsOf(out.b[i]), bitsOf(expected)) << i;
    }
}

TEST(RotaryLoop, CoincidentMicrophonesOrFullCrosstalkGiveIdenticalOutputs)
{
    struct Case
    {
        const char* what;
        float       micAngle;
        float       crosstalk;
    };
    constexpr Case cases[] = {
        {"crosstalk 1", 90.0f, 1.0f},
        {"micAngle 0",  0.0f,  0.3f}
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Depth, doppler and a turning rotor keep both microphones modulated, so the equality is
        // not just that of two unprocessed copies.
        RotaryEngine engine = settledEngine(0.7f, c.micAngle, c.crosstalk, 3.0f, 0.75f);
        const auto   out    = render(engine, noise(3000, 2), turning(3000, 5.5f));
        EXPECT_EQ(firstBitDifference(out.a, out.b), -1);
    }
}

TEST(RotaryLoop, PositionWrapsEveryTurnAndTreatsNonFiniteAsZero)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float position;
        float equivalent;
    };
    // Adding a turn to -2.5 gives 7.5. For -1e-9 the sum rounds to exactly 10 in float, a full
    // turn again, so the result must be 0 and not 10. At 3e38 neighbouring floats lie far more
    // than a turn apart, so no meaningful angle is left and 0 is expected.
    const Case cases[] = {
        {12.5f,                                    2.5f},
        {-2.5f,                                    7.5f},
        {10.0f,                                    0.0f},
        {-1e-9f,                                   0.0f},
        {-10.0f,                                   0.0f},
        {inf,                                      0.0f},
        {-inf,                                     0.0f},
        {std::numeric_limits<float>::quiet_NaN(),  0.0f},
        {-std::numeric_limits<float>::quiet_NaN(), 0.0f},
        {3e38f,                                    0.0f},
    };
    const std::vector<float> audio    = noise(600, 3);
    // Each call builds a fresh engine, so two renderings differ in nothing but the position.
    auto                     renderAt = [&](float position) {
        RotaryEngine engine = settledEngine(1.0f, 60.0f, 0.2f, 0.0f, 0.75f);
        return render(engine, audio, std::vector<float>(audio.size(), position));
    };
    // The position matters at these settings, so equal outputs mean equal positions.
    ASSERT_NE(firstBitDifference(renderAt(2.5f).a, renderAt(0.0f).a), -1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        const auto got      = renderAt(c.position);
        const auto expected = renderAt(c.equivalent);
        EXPECT_EQ(firstBitDifference(got.a, expected.a), -1);
        EXPECT_EQ(firstBitDifference(got.b, expected.b), -1);
    }
}

TEST(RotaryLoop, ZeroFramesChangeNothing)
{
    RotaryEngine engine = settledEngine(0.5f, 90.0f, 0.3f, 0.0f, 0.5f);
    // Leaves a glide pending, so a call that stepped the smoothers even for zero frames would
    // change the depth's current value.
    engine.setDepth(1.0f);
    engine.delayBuffer[5]          = 0.25f;
    engine.writeIndex              = 9;
    // The copy must follow the marks set in the history and write index, since it is what the
    // engine is compared with afterwards.
    const RotaryEngine before      = engine;
    float              sentinel[2] = {7.0f, 7.0f};
    const float*       in[2]       = {sentinel, sentinel};
    // Input and output share the sentinels, one per output channel, so a single stray write to
    // either shows.
    float*             out[2]      = {sentinel, sentinel + 1};
    engine.processOn(halvory::preferredArithmeticPath(), in, out, 0);
    EXPECT_EQ(engine.delayBuffer, before.delayBuffer);
    EXPECT_EQ(engine.writeIndex, 9u);
    EXPECT_EQ(bitsOf(engine.depthSmoother.current), bitsOf(before.depthSmoother.current));
    EXPECT_EQ(sentinel[0], 7.0f);
    EXPECT_EQ(sentinel[1], 7.0f);
}

TEST(RotaryLoop, BlockSplitOverCallsEqualsOneCall)
{
    const std::size_t        frames   = 5000;
    const std::vector<float> audio    = noise(frames, 4);
    const std::vector<float> position = turning(frames, -4.2f);
    // Returns an identical engine on every call, so each block size starts from the same state as
    // the single call.
    auto                     gliding  = [] {
        RotaryEngine engine = settledEngine(0.1f, 30.0f, 0.0f, -20.0f, 0.0f, 44100.0f);
        // Every smoother glides through the whole rendering.
        engine.setDepth(0.9f);
        engine.setMicAngle(170.0f);
        engine.setCrosstalk(0.8f);
        engine.setLevel(6.0f);
        engine.setDoppler(0.75f);
        return engine;
    };
    RotaryEngine whole = gliding();
    const auto   once  = render(whole, audio, position);

    for (std::size_t blockSize : {std::size_t{1}, std::size_t{7}, std::size_t{64}}) {
        SCOPED_TRACE(blockSize);
        RotaryEngine       split = gliding();
        std::vector<float> a(frames), b(frames);
        for (std::size_t start = 0; start < frames; start += blockSize) {
            // Neither 7 nor 64 divides 5000, so those splits end in a short block: 2 frames after
            // 714 blocks of 7, and 8 frames after 78 blocks of 64.
            const std::size_t          n      = std::min(blockSize, frames - start);
            const float*               in[2]  = {audio.data() + start, position.data() + start};
            float*                     out[2] = {a.data() + start, b.data() + start};
            halvory::FloatControlGuard flushToZero;
            split.processOn(halvory::preferredArithmeticPath(), in, out, n);
        }
        EXPECT_EQ(firstBitDifference(a, once.a), -1);
        EXPECT_EQ(firstBitDifference(b, once.b), -1);
        // Equal samples are not enough: a write index or smoother that ended elsewhere would make
        // the next block differ.
        EXPECT_EQ(split.writeIndex, whole.writeIndex);
        EXPECT_EQ(bitsOf(split.levelSmoother.current), bitsOf(whole.levelSmoother.current));
    }
}

TEST(RotaryLoop, NegativeZeroCurrentStepsOntoAPositiveZeroTarget)
{
    RotaryEngine engine = settledEngine(0.4f, 90.0f, 0.3f, -8.0f, 0.0f);
    engine.setDepth(-0.0f);
    engine.reset();
    engine.setDepth(0.0f); // equal to the current value, but not bit for bit
    render(engine, std::vector<float>(4, 0.5f), std::vector<float>(4, 1.0f));
    // Compared by bits because -0 and +0 are equal as floats: a plain comparison would pass even
    // if the smoother had stayed on -0.
    EXPECT_EQ(bitsOf(engine.depthSmoother.current), bitsOf(0.0f));
}
