/*
 * Pins down the engine's state outside of rendering: what construction, prepare, the setters and
 * reset leave in the delay line, the write position and the five parameter smoothers. Setters only
 * move a smoother's target, while reset and prepare bring its current value there and clear the
 * history. prepare also sizes the delay line for the sample rate, and a rate it refuses or cannot
 * find memory for leaves the old storage in place. Floats are mostly compared by bits, so a change
 * in rounding counts as a change.
 */
#include "halvory/rotary_engine.hpp"
#include "parameter_specs.hpp"
#include "support/bits.hpp"
#include "support/sanitizers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

using halvory::ParameterSmoother;
using halvory::RotaryEngine;
using halvory::test::bitsOf;

namespace
{

// Member pointers let one loop check all five smoothers of any engine. The order differs from that
// of the control ports, so this array must not be indexed by control row.
ParameterSmoother RotaryEngine::*const kSmoothers[] = {
    &RotaryEngine::depthSmoother,     &RotaryEngine::micAngleSmoother,
    &RotaryEngine::crosstalkSmoother, &RotaryEngine::dopplerSmoother,
    &RotaryEngine::levelSmoother,
};

} // namespace

TEST(RotaryEngine, ConstructionHoldsTheDefaultsOfA48kHzPreparation)
{
    RotaryEngine engine;
    EXPECT_EQ(engine.delayBuffer.size(), 128u);
    EXPECT_EQ(engine.sampleRate, 48000.0f);
    EXPECT_EQ(engine.baseDelay, 44.0f);
    EXPECT_EQ(engine.writeIndex, 0u);
    // Targets are in the engine's units: 0.25 is 90 degrees as a share of a full turn, and
    // 0.39810717 is the gain of -8 dB.
    EXPECT_EQ(bitsOf(engine.depthSmoother.target), bitsOf(0.4f));
    EXPECT_EQ(bitsOf(engine.micAngleSmoother.target), bitsOf(0.25f));
    EXPECT_EQ(bitsOf(engine.crosstalkSmoother.target), bitsOf(0.3f));
    EXPECT_EQ(bitsOf(engine.dopplerSmoother.target), bitsOf(0.0f));
    EXPECT_EQ(bitsOf(engine.levelSmoother.target), bitsOf(0.39810717f));
    ParameterSmoother configured;
    configured.configure(48000.0f, 20.0f);
    for (auto member : kSmoothers) {
        const ParameterSmoother& s = engine.*member;
        // exp(-1 / 960), since 20 ms at 48 kHz are 960 frames. The literal catches a change in the
        // formula, which the comparison with a second smoother below could not, as both would
        // change together.
        EXPECT_EQ(bitsOf(s.coefficient), bitsOf(0.99895889f));
        EXPECT_EQ(bitsOf(s.coefficient), bitsOf(configured.coefficient));
        // A new engine starts on its targets, so its first block has no glide in it.
        EXPECT_EQ(bitsOf(s.current), bitsOf(s.target));
    }
}

// The control table's defaults are the ones the engine is built with: a host that leaves a port
// unbound hears what the description declares.
TEST(RotaryEngine, ConstructionDefaultsAreTheTablesDefaultsThroughTheSetters)
{
    // One engine is left as built and the other gets every default through its setter, so the
    // defaults written in port units and those held in engine units are compared after conversion.
    const RotaryEngine built;
    RotaryEngine       set;
    for (const auto& spec : halvory::kParameterSpecs) {
        (set.*spec.setter)(spec.defaultValue);
    }
    for (auto member : kSmoothers) {
        EXPECT_EQ(bitsOf((set.*member).target), bitsOf((built.*member).target));
    }
}

TEST(RotaryEngine, PrepareSizesTheDelayForTheRate)
{
    struct Case
    {
        float       rate;
        float       baseDelay;
        std::size_t length;
    };
    // The delays fit 0.875 ms in frames, rounded up, plus 2: at 44100 that is 38.59, so 39 + 2 =
    // 41. The lengths are powers of two, which lets a position wrap with a mask, and in every row
    // at least twice the delay: 16 needs 32, 22 needs 64.
    constexpr Case cases[] = {
        {8000.0f,   9.0f,   32  },
        {16000.0f,  16.0f,  32  },
        {22050.0f,  22.0f,  64  },
        {32000.0f,  30.0f,  64  },
        {44100.0f,  41.0f,  128 },
        {48000.0f,  44.0f,  128 },
        {88200.0f,  80.0f,  256 },
        {96000.0f,  86.0f,  256 },
        {176400.0f, 157.0f, 512 },
        {192000.0f, 170.0f, 512 },
        {384000.0f, 338.0f, 1024},
        {1.0f,      3.0f,   8   },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        RotaryEngine engine;
        engine.prepare(c.rate);
        EXPECT_EQ(engine.sampleRate, c.rate);
        EXPECT_EQ(engine.baseDelay, c.baseDelay);
        EXPECT_EQ(engine.delayBuffer.size(), c.length);
        EXPECT_EQ(engine.depthSmoother.sampleRate, c.rate);
        EXPECT_EQ(engine.levelSmoother.timeMs, 20.0f);
        // The coefficient the cabinet's smoothers reproduce without libm
        // (CabinetEngine.SmoothersGlideAsHalvorysAtCommonRates).
        ParameterSmoother configured;
        // The smoother's own configure is the reference, so this shows that prepare passes on the
        // new rate and 20 ms to all five.
        configured.configure(c.rate, 20.0f);
        for (auto member : kSmoothers) {
            EXPECT_EQ(bitsOf((engine.*member).coefficient), bitsOf(configured.coefficient));
        }
    }
}

TEST(RotaryEngine, PrepareClearsAnEngineThatHasRun)
{
    RotaryEngine engine;
    // Moves two targets away from their defaults; 300 frames are less than one time constant, so
    // these smoothers are still gliding when prepare is called.
    engine.setDepth(0.9f);
    engine.setDoppler(0.5f);
    std::vector<float> audio(300, 0.5f), position(300, 3.0f), a(300), b(300);
    // The order the engine expects: audio first, rotor position second.
    const float*       in[2]  = {audio.data(), position.data()};
    float*             out[2] = {a.data(), b.data()};
    engine.processOn(halvory::preferredArithmeticPath(), in, out, 300);
    // Makes sure the run left something to clear; otherwise the checks below would pass on an
    // untouched engine.
    ASSERT_NE(engine.writeIndex, 0u);

    engine.prepare(96000.0f);
    EXPECT_EQ(engine.delayBuffer.size(), 256u);
    for (float sample : engine.delayBuffer) {
        ASSERT_EQ(bitsOf(sample), bitsOf(0.0f));
    }
    for (auto member : kSmoothers) {
        EXPECT_EQ(bitsOf((engine.*member).current), bitsOf((engine.*member).target));
    }
    // prepare clears the signal state but not the settings: the depth chosen before it survives.
    EXPECT_EQ(bitsOf(engine.depthSmoother.target), bitsOf(0.9f));
    EXPECT_EQ(engine.writeIndex, 0u);
}

TEST(RotaryEngine, SettersStoreConvertedClampedTargets)
{
    // Each row pairs a setter with the smoother it must write, so a setter that stored into the
    // wrong one fails.
    struct Case
    {
        const char* what;
        void (RotaryEngine::*setter)(float) noexcept;
        ParameterSmoother RotaryEngine::*smoother;
        float                            input;
        float                            target;
    };
    // Values outside a control's range land on its nearest bound, as 12.5 dB gives the gain of 12.
    // Level is the special case: at -60 dB and below the gain is exactly 0, while -59.9 still
    // gives about 0.00101. The gain is exp(dB × 0.115129255), the constant being ln(10) / 20 as a
    // float, which is why -20 dB yields 0.099999994 and not 0.1.
    const Case cases[] = {
        {"micAngle 90",    &RotaryEngine::setMicAngle,  &RotaryEngine::micAngleSmoother,  90.0f,  0.25f       },
        {"micAngle 180",   &RotaryEngine::setMicAngle,  &RotaryEngine::micAngleSmoother,  180.0f, 0.5f        },
 // A multiplication by 1/360: dividing would give 0.49722221.
        {"micAngle 179",   &RotaryEngine::setMicAngle,  &RotaryEngine::micAngleSmoother,  179.0f,
         0.49722224f                                                                                          },
        {"micAngle 200",   &RotaryEngine::setMicAngle,  &RotaryEngine::micAngleSmoother,  200.0f, 0.5f        },
        {"micAngle -1",    &RotaryEngine::setMicAngle,  &RotaryEngine::micAngleSmoother,  -1.0f,  0.0f        },
        {"level -60",      &RotaryEngine::setLevel,     &RotaryEngine::levelSmoother,     -60.0f, 0.0f        },
        {"level -80",      &RotaryEngine::setLevel,     &RotaryEngine::levelSmoother,     -80.0f, 0.0f        },
        {"level -59.9",    &RotaryEngine::setLevel,     &RotaryEngine::levelSmoother,     -59.9f,
         0.0010115792f                                                                                        },
        {"level -20",      &RotaryEngine::setLevel,     &RotaryEngine::levelSmoother,     -20.0f, 0.099999994f},
        {"level 0",        &RotaryEngine::setLevel,     &RotaryEngine::levelSmoother,     0.0f,   1.0f        },
        {"level -8",       &RotaryEngine::setLevel,     &RotaryEngine::levelSmoother,     -8.0f,  0.39810717f },
        {"level 12",       &RotaryEngine::setLevel,     &RotaryEngine::levelSmoother,     12.0f,
         std::exp(12.0f * 0.115129255f)                                                                       },
        {"level 12.5",     &RotaryEngine::setLevel,     &RotaryEngine::levelSmoother,     12.5f,  3.981072f   },
        {"depth 1.5",      &RotaryEngine::setDepth,     &RotaryEngine::depthSmoother,     1.5f,   1.0f        },
        {"depth -1",       &RotaryEngine::setDepth,     &RotaryEngine::depthSmoother,     -1.0f,  0.0f        },
        {"depth 0.5",      &RotaryEngine::setDepth,     &RotaryEngine::depthSmoother,     0.5f,   0.5f        },
        {"crosstalk -0.2", &RotaryEngine::setCrosstalk, &RotaryEngine::crosstalkSmoother, -0.2f,
         0.0f                                                                                                 },
        {"crosstalk 2",    &RotaryEngine::setCrosstalk, &RotaryEngine::crosstalkSmoother, 2.0f,   1.0f        },
        {"doppler 0.9",    &RotaryEngine::setDoppler,   &RotaryEngine::dopplerSmoother,   0.9f,   0.75f       },
        {"doppler 0.75",   &RotaryEngine::setDoppler,   &RotaryEngine::dopplerSmoother,   0.75f,  0.75f       },
        {"doppler -3",     &RotaryEngine::setDoppler,   &RotaryEngine::dopplerSmoother,   -3.0f,  0.0f        },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RotaryEngine engine;
        // Kept from before the setter, to show below that the setter left the current value alone.
        const float  before = (engine.*c.smoother).current;
        (engine.*c.setter)(c.input);
        EXPECT_EQ(bitsOf((engine.*c.smoother).target), bitsOf(c.target));
        // A setter alone starts nothing; a reset lands on the new target.
        EXPECT_EQ(bitsOf((engine.*c.smoother).current), bitsOf(before));
        engine.reset();
        EXPECT_EQ(bitsOf((engine.*c.smoother).current), bitsOf(c.target));
    }
}

TEST(RotaryEngine, ResetTwiceEqualsResetOnce)
{
    RotaryEngine engine;
    engine.setLevel(3.0f);
    engine.setMicAngle(30.0f);
    // 77 frames fill only part of the 128 slots and leave the two changed smoothers in mid-glide,
    // so the first reset has real work to do.
    std::vector<float> audio(77, 0.25f), position(77, 1.0f), a(77), b(77);
    const float*       in[2]  = {audio.data(), position.data()};
    float*             out[2] = {a.data(), b.data()};
    engine.processOn(halvory::preferredArithmeticPath(), in, out, 77);

    engine.reset();
    // A copy taken between the two resets is the reference; the second reset acts on the original
    // only.
    RotaryEngine once = engine;
    engine.reset();
    EXPECT_EQ(engine.delayBuffer, once.delayBuffer);
    EXPECT_EQ(engine.writeIndex, 0u);
    for (auto member : kSmoothers) {
        EXPECT_EQ(bitsOf((engine.*member).current), bitsOf((once.*member).current));
        EXPECT_EQ(bitsOf((engine.*member).coefficient), bitsOf((once.*member).coefficient));
    }
}

TEST(RotaryEngine, RefusesRatesItCannotSize)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // NaN of both signs, the infinities, zeros and negative rates, then finite rates whose delay
    // line would be too large to size.
    for (float rate : {nan, -nan, inf, -inf, 0.0f, -0.0f, -1.0f, -44100.0f, 6e21f, 1e22f, 3e38f}) {
        SCOPED_TRACE(rate);
        EXPECT_FALSE(RotaryEngine::supportsSampleRate(rate));
        RotaryEngine engine;
        EXPECT_THROW(engine.prepare(rate), std::invalid_argument);
        // The refusal must come before anything is written, so the engine stays as constructed for
        // 48 kHz.
        EXPECT_EQ(engine.sampleRate, 48000.0f); // nothing changed
        EXPECT_EQ(engine.delayBuffer.size(), 128u);
    }
    // Only the check is called here, without preparing: acceptance means that the size can be
    // computed, not that there is memory for it.
    for (float rate : {1e-30f, 1.0f, 768000.0f, 1e12f}) {
        SCOPED_TRACE(rate);
        EXPECT_TRUE(RotaryEngine::supportsSampleRate(rate));
    }
}

TEST(RotaryEngine, TinyPositiveRateStillPrepares)
{
    RotaryEngine engine;
    engine.prepare(1e-30f);
    // Any positive rate rounds up to at least one frame, plus 2, so this is the same smallest size
    // as at a rate of 1.
    EXPECT_EQ(engine.baseDelay, 3.0f);
    EXPECT_EQ(engine.delayBuffer.size(), 8u);
    // The exponent is about -5e31, so exp underflows to exactly 0 and nothing of the old value is
    // kept from one frame to the next.
    EXPECT_EQ(engine.levelSmoother.coefficient, 0.0f);
}

TEST(RotaryEngine, StorageTooLargeForMemoryThrowsAndKeepsTheOldStorage)
{
    if (halvory::test::kAddressSanitizer) {
        GTEST_SKIP() << "AddressSanitizer aborts on an impossible allocation";
    }
    RotaryEngine engine;
    // This rate lies below those refused above, so the failure comes from the allocation. The base
    // class is expected because std::bad_alloc and std::length_error both derive from it.
    EXPECT_THROW(engine.prepare(1e18f), std::exception);
    // Holds only as long as the old buffer is kept until the new one has been obtained.
    EXPECT_EQ(engine.delayBuffer.size(), 128u);
}
