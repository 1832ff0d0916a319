// The cabinet's engine: the same bits on every arithmetic path and for any block split, and a
// golden digest that CPUs without FMA and AArch64 must reproduce.

#include "cabinet/cabinet_engine.hpp"
#include "core/float_control_guard.hpp"
#include "core/parameter_smoother.hpp"
#include "core/units.hpp"
#include "support/bits.hpp"
#include "support/paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfenv>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

using halvory::ArithmeticPath;
using halvory::CabinetEngine;
using halvory::test::bitsOf;
using halvory::test::digestOf;
using halvory::test::firstBitDifference;

namespace
{

// The engine's one input, as the array processOn() takes, on the path this CPU prefers.
void processMono(CabinetEngine& engine, const float* input, float* const outputs[2],
                 std::size_t frames)
{
    const float* const inputs[1] = {input};
    engine.processOn(halvory::preferredArithmeticPath(), inputs, outputs, frames);
}

constexpr float       kRate     = 48000.0f;
constexpr std::size_t kSegment  = 12000; // a quarter of a second between control changes
constexpr std::size_t kSegments = 12;

// Noise and a chord, so that both bands carry signal.
std::vector<float> material()
{
    std::mt19937                          random(11);
    std::uniform_real_distribution<float> uniform(-0.3f, 0.3f);
    std::vector<float>                    x(kSegment * kSegments);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double t = static_cast<double>(i) / 48000.0;
        x[i] = uniform(random) + static_cast<float>(0.4 * std::sin(2.0 * M_PI * 110.0 * t) +
                                                    0.2 * std::sin(2.0 * M_PI * 2500.0 * t));
    }
    return x;
}

// Steps of the depth and the doppler, computed when compiling: the same values whatever
// rounding mode a test then runs in.
template <std::size_t N> constexpr std::array<float, N> multiplesOf(float step)
{
    std::array<float, N> values{};
    for (std::size_t k = 0; k < N; ++k) {
        values[k] = step * static_cast<float>(k);
    }
    return values;
}
constexpr std::array<float, 8>         kHornDepths     = multiplesOf<8>(0.1f);
constexpr std::array<float, kSegments> kDrumDopplers   = multiplesOf<kSegments>(0.05f);
constexpr float                        kMicDistances[] = {0.5f, 0.2f, 1.3f, 3.0f};
constexpr float                        kRooms[]        = {0.7f, 0.0f, 1.0f};
constexpr float                        kDrives[]       = {18.0f, 36.0f, 0.0f, 27.0f, 9.0f};

// Segment s's settings: every control moves at some point, mostly while others glide.
void configure(CabinetEngine& e, std::size_t s)
{
    e.setFast((s / 2) % 2 == 1 ? 1.0f : 0.0f);
    e.setBrake(s == 7 ? 1.0f : 0.0f);
    e.setEnabled(s == 9 ? 0.0f : 1.0f);
    e.setCrossover(s % 3 == 0 ? 800.0f : 1500.0f + 100.0f * static_cast<float>(s));
    e.setHornDepth(kHornDepths[s % 8]);
    e.setHornDoppler(s % 4 == 0 ? 0.0f : 0.75f);
    e.setDrumDepth(0.3f);
    e.setDrumDoppler(kDrumDopplers[s]);
    e.setMicAngle(s % 5 == 0 ? 90.0f : 150.0f);
    e.setMicDistance(kMicDistances[s % 4]);
    e.setRoom(kRooms[s % 3]);
    e.setDrive(kDrives[s % 5]);
    e.setCharacter(s % 3 == 1 ? 0.0f : s % 3 == 2 ? 1.0f : 0.5f);
    e.setCrosstalk(s % 2 == 0 ? 0.3f : 0.6f);
    e.setBalance(s == 5 ? 0.5f : s == 6 ? -0.7f : 0.0f);
    e.setLevel(s == 10 ? -60.0f : -3.0f);
    e.setHornSpinUp(0.3f);
    e.setDrumSpinUp(1.2f);
    e.setHornSpinDown(0.5f);
    e.setDrumSpinDown(1.5f);
}

struct Rendering
{
    std::vector<float> a, b;
};

// The whole material, in blocks of the sizes given in turn within every segment, with the
// caller's thread in `roundingMode` from the engine's construction on.
Rendering render(ArithmeticPath path, const std::vector<std::size_t>& blocks,
                 int roundingMode = FE_TONEAREST)
{
    const std::vector<float> x = material();
    Rendering                out{std::vector<float>(x.size()), std::vector<float>(x.size())};
    EXPECT_EQ(std::fesetround(roundingMode), 0);
    {
        CabinetEngine engine;
        configure(engine, 0);
        engine.prepare(kRate);
        const halvory::FloatControlGuard flushToZero;
        std::size_t                      k = 0;
        for (std::size_t s = 0; s < kSegments; ++s) {
            configure(engine, s);
            for (std::size_t done = 0; done < kSegment;) {
                const std::size_t  n     = std::min(blocks[k++ % blocks.size()], kSegment - done);
                const std::size_t  at    = s * kSegment + done;
                const float* const in[1] = {&x[at]};
                float* const       io[2] = {&out.a[at], &out.b[at]};
                engine.processOn(path, in, io, n);
                done += n;
            }
        }
    } // the guard restores the caller's mode, which then goes back to round-to-nearest
    std::fesetround(FE_TONEAREST);
    return out;
}

} // namespace

TEST(CabinetEngine, EveryPathAndEveryBlockSplitGiveTheSameBits)
{
    const Rendering whole = render(halvory::preferredArithmeticPath(), {kSegment});
    for (ArithmeticPath path : halvory::test::pathsThisCpuRuns()) {
        SCOPED_TRACE(halvory::test::nameOf(path));
        for (const std::vector<std::size_t>& blocks : {
                 std::vector<std::size_t>{kSegment},
                 std::vector<std::size_t>{ 1, 7, 64, 300, 5000}
        }) {
            const Rendering r = render(path, blocks);
            EXPECT_EQ(firstBitDifference(r.a, whole.a), -1);
            EXPECT_EQ(firstBitDifference(r.b, whole.b), -1);
        }
    }
}

// Recorded on x86-64 with AVX2; the path without FMA (qemu) and AArch64 must agree.
constexpr std::uint64_t kGoldenDigest = 0xde734f737fc09630ull;

TEST(CabinetEngine, GoldenDigest)
{
    const Rendering r = render(halvory::preferredArithmeticPath(), {256});
    EXPECT_EQ(digestOf(r.b, digestOf(r.a)), kGoldenDigest);
}

// The host's thread may be in any rounding mode when it creates, prepares and runs the
// cabinet, and the controls change inside run(): the bits stay those of the golden digest.
TEST(CabinetEngine, GoldenDigestInEveryRoundingModeOfTheCaller)
{
    struct Mode
    {
        int         mode;
        const char* name;
    };
    constexpr Mode modes[] = {
        {FE_DOWNWARD,   "downward"   },
        {FE_UPWARD,     "upward"     },
        {FE_TOWARDZERO, "toward zero"},
    };
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.name);
        const Rendering r = render(halvory::preferredArithmeticPath(), {256, 1, 7}, mode.mode);
        EXPECT_EQ(digestOf(r.b, digestOf(r.a)), kGoldenDigest);
    }
}

TEST(CabinetEngine, LatencyIsTheEnginesBaseDelay)
{
    struct Case
    {
        float         rate;
        std::uint32_t latency;
    };
    constexpr Case cases[] = {
        {44100.0f,  63 },
        {48000.0f,  66 },
        {96000.0f,  108},
        {192000.0f, 192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        CabinetEngine engine;
        engine.prepare(c.rate);
        EXPECT_EQ(engine.latencyFrames(), c.latency);
        EXPECT_GT(engine.dryBuffer.size(), c.latency);
    }
    EXPECT_FALSE(CabinetEngine::supportsSampleRate(1e7f));
    EXPECT_FALSE(CabinetEngine::supportsSampleRate(0.0f));
}

namespace
{

constexpr std::size_t kBadFrame = 24000;

struct BadSample
{
    float       value;
    const char* name; // as a test's name may be written
};
constexpr BadSample kBadSamples[] = {
    {std::numeric_limits<float>::quiet_NaN(), "NaN"          },
    {std::numeric_limits<float>::infinity(),  "PlusInfinity" },
    {-std::numeric_limits<float>::infinity(), "MinusInfinity"},
    {1e30f,                                   "TenToThe30"   },
    {std::numeric_limits<float>::max(),       "LargestFloat" },
};

// Two seconds of a 1 kHz sine at 48 kHz with one bad sample at kBadFrame, in blocks of
// `block` frames; the cabinet is enabled from frame `enableAt` on and bypassed before.
Rendering renderWithBadSample(float bad, std::size_t block, std::size_t enableAt)
{
    std::vector<float> x(2 * 48000);
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = 0.5f *
               static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / 48000.0));
    }
    x[kBadFrame] = bad;
    CabinetEngine engine;
    engine.setEnabled(enableAt == 0 ? 1.0f : 0.0f);
    engine.prepare(kRate);
    Rendering out{std::vector<float>(x.size()), std::vector<float>(x.size())};
    const halvory::FloatControlGuard flushToZero;
    for (std::size_t at = 0; at < x.size(); at += block) {
        if (at >= enableAt) {
            engine.setEnabled(1.0f);
        }
        const std::size_t n     = std::min(block, x.size() - at);
        float* const      io[2] = {&out.a[at], &out.b[at]};
        processMono(engine, &x[at], io, n);
    }
    return out;
}

// The last frame at which either output is not finite, or -1.
long lastNonFinite(const Rendering& r)
{
    for (std::size_t i = r.a.size(); i-- > 0;) {
        if (!std::isfinite(r.a[i]) || !std::isfinite(r.b[i])) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

} // namespace

// One bad sample must not silence the cabinet until the host re-activates it. The wet path
// keeps no trace of it; the dry path plays it once, `latency` frames late, like any sample.
// So nothing after kBadFrame + latency may be non-finite, whichever end the bypass is at when
// the sample arrives, and whatever the block size. A case for each bad sample and block size,
// so that the cases run side by side.
class CabinetEngineRecovers : public testing::TestWithParam<std::tuple<BadSample, std::size_t>>
{};

TEST_P(CabinetEngineRecovers, FromOneBadSample)
{
    struct Ends
    {
        std::size_t enableAt;
        const char* name;
    };
    constexpr Ends ends[] = {
        {0,                 "enabled"                         },
        {2 * 48000,         "bypassed"                        },
        {kBadFrame + 12000, "bypassed, then enabled"          },
        {kBadFrame - 480,   "enabled halfway through the fade"},
    };
    const long        latency = 66;
    const BadSample   bad     = std::get<0>(GetParam());
    const std::size_t block   = std::get<1>(GetParam());
    for (const Ends& end : ends) {
        SCOPED_TRACE(end.name);
        const Rendering r = renderWithBadSample(bad.value, block, end.enableAt);
        EXPECT_LE(lastNonFinite(r), static_cast<long>(kBadFrame) + latency);
    }
}

INSTANTIATE_TEST_SUITE_P(BadSamples, CabinetEngineRecovers,
                         testing::Combine(testing::ValuesIn(kBadSamples),
                                          testing::Values(std::size_t{1}, std::size_t{256},
                                                          std::size_t{4096})),
                         [](const testing::TestParamInfo<CabinetEngineRecovers::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) + "InBlocksOf" +
                                    std::to_string(std::get<1>(info.param));
                         });

// Once the fade has ended, the end it reached plays alone, so a bad sample on the silent side
// reaches the output in no block split. Here the fade to wet ends 10 frames before the dry path
// plays the bad sample, inside the same chunk.
TEST(CabinetEngine, AnEndedFadePlaysOnlyTheSideItReached)
{
    const std::size_t fadeStart = kBadFrame + 44 - 960 - 10;
    for (std::size_t block : {std::size_t{1}, std::size_t{256}}) {
        SCOPED_TRACE(block);
        std::vector<float> x(48000, 0.25f);
        x[kBadFrame] = std::numeric_limits<float>::quiet_NaN();
        CabinetEngine engine;
        engine.setEnabled(0.0f);
        engine.prepare(kRate);
        Rendering out{std::vector<float>(x.size()), std::vector<float>(x.size())};
        const halvory::FloatControlGuard flushToZero;
        float* const                     first[2] = {out.a.data(), out.b.data()};
        processMono(engine, x.data(), first, fadeStart);
        engine.setEnabled(1.0f);
        for (std::size_t at = fadeStart; at < x.size(); at += block) {
            float* const io[2] = {&out.a[at], &out.b[at]};
            processMono(engine, &x[at], io, std::min(block, x.size() - at));
        }
        EXPECT_EQ(lastNonFinite(out), -1);
    }
}

// landGlides puts every glide on its target, as reset does, but keeps the sound: an engine
// that has played nothing then plays what one prepared with those settings plays, and one
// that has played carries on from where it was.
TEST(CabinetEngine, LandGlidesLandsEveryGlideAndKeepsTheSound)
{
    const std::vector<float> x = material();
    for (std::size_t s : {std::size_t{3}, std::size_t{7}, std::size_t{9}}) {
        SCOPED_TRACE(s);
        CabinetEngine landed;
        landed.prepare(kRate);
        CabinetEngine prepared;
        configure(prepared, s);
        prepared.prepare(kRate);
        const halvory::FloatControlGuard flushToZero;
        configure(landed, s);
        landed.landGlides();
        Rendering    one{std::vector<float>(kSegment), std::vector<float>(kSegment)};
        Rendering    two       = one;
        float* const oneOut[2] = {one.a.data(), one.b.data()};
        float* const twoOut[2] = {two.a.data(), two.b.data()};
        processMono(landed, x.data(), oneOut, kSegment);
        processMono(prepared, x.data(), twoOut, kSegment);
        EXPECT_EQ(firstBitDifference(one.a, two.a), -1);
        EXPECT_EQ(firstBitDifference(one.b, two.b), -1);
    }

    // Played for a while, then bypassed with the fade landed: the dry path's history plays on.
    CabinetEngine engine;
    configure(engine, 0);
    engine.prepare(kRate);
    const halvory::FloatControlGuard flushToZero;
    Rendering    out{std::vector<float>(kSegment), std::vector<float>(kSegment)};
    float* const io[2] = {out.a.data(), out.b.data()};
    processMono(engine, x.data(), io, kSegment);
    const double hornTurns = engine.hornMotor.turns();
    engine.setEnabled(0.0f);
    engine.setFast(1.0f);
    engine.landGlides();
    EXPECT_EQ(engine.hornMotor.turns(), hornTurns);
    EXPECT_TRUE(engine.hornMotor.steadyForwards() && engine.drumMotor.steadyForwards());
    EXPECT_TRUE(engine.crossover.settled());
    processMono(engine, x.data() + kSegment, io, kSegment);
    const std::size_t latency = engine.latencyFrames();
    for (std::size_t i = 0; i < 2 * latency; ++i) {
        ASSERT_EQ(bitsOf(out.a[i]), bitsOf(x[kSegment - latency + i])) << i;
    }
}

// Turning steadily, slow or fast, each of the cabinet's rotors wanders by 0.5 to 1 % of its
// speed peak to peak, as its belt and bearings make it. The horn and the drum wander each on
// ratios of its own, so that the two never fall into a pattern: at the fast speeds, 67 and 57
// turns in ten seconds, steady rotors would face the same two ways every ten seconds; wandering,
// their angle to each other is another each time.
TEST(CabinetEngine, EachRotorWandersOnItsOwnAndTheTwoNeverFallIntoAPattern)
{
    for (float fast : {0.0f, 1.0f}) {
        SCOPED_TRACE(fast);
        CabinetEngine engine;
        engine.setDrumSlow(0.7f);
        engine.setDrumFast(5.7f);
        engine.setFast(fast);
        engine.prepare(kRate);
        halvory::MotorModel steadyHorn = engine.hornMotor, steadyDrum = engine.drumMotor;
        steadyHorn.setWander({});
        steadyDrum.setWander({});
        std::array<double, 2> low = {1e9, 1e9}, high = {0.0, 0.0};
        double                apart[2][2] = {
                           {1e9, -1e9},
                           {1e9, -1e9}
        }; // wandering, steady
        for (long i = 0; i <= 48000L * 120; ++i) {
            if (i % 480000 == 0) {
                const double angles[2] = {engine.hornMotor.turns() - engine.drumMotor.turns(),
                                          steadyHorn.turns() - steadyDrum.turns()};
                for (int k = 0; k < 2; ++k) {
                    const double angle = angles[k] - std::round(angles[k]);
                    apart[k][0]        = std::min(apart[k][0], angle);
                    apart[k][1]        = std::max(apart[k][1], angle);
                }
            }
            const halvory::MotorModel* motors[2] = {&engine.hornMotor, &engine.drumMotor};
            for (int m = 0; m < 2; ++m) {
                const double share =
                    motors[m]->wanderingTurnsPerSecond() / motors[m]->turnsPerSecond();
                low[static_cast<std::size_t>(m)] =
                    std::min(low[static_cast<std::size_t>(m)], share);
                high[static_cast<std::size_t>(m)] =
                    std::max(high[static_cast<std::size_t>(m)], share);
            }
            engine.hornMotor.next();
            engine.drumMotor.next();
            steadyHorn.next();
            steadyDrum.next();
        }
        for (std::size_t m = 0; m < 2; ++m) {
            SCOPED_TRACE(m == 0 ? "horn" : "drum");
            EXPECT_GE(high[m] - low[m], 0.005);
            EXPECT_LE(high[m] - low[m], 0.01);
        }
        if (fast > 0.0f) {
            EXPECT_GT(apart[0][1] - apart[0][0], 1e-3);
            EXPECT_LT(apart[1][1] - apart[1][0], 1e-4);
        }
    }
}

// The cabinet makes its rotors' smoother coefficient itself, without libm; at the common rates
// it is the one ParameterSmoother::configure takes from libm, as Halvory's engine does
// (RotaryEngine.PrepareSizesTheDelayForTheRate), so both plugins glide alike. The constructor's
// value is the one at 48 kHz.
TEST(CabinetEngine, SmoothersGlideAsHalvorysAtCommonRates)
{
    const auto configured = [](float rate) {
        halvory::ParameterSmoother smoother;
        smoother.configure(rate, halvory::kSmoothingMs);
        return smoother.coefficient;
    };
    for (float rate : {44100.0f, 48000.0f, 88200.0f, 96000.0f, 192000.0f}) {
        SCOPED_TRACE(rate);
        CabinetEngine cabinet;
        cabinet.prepare(rate);
        EXPECT_EQ(bitsOf(cabinet.horn.level.coefficient), bitsOf(configured(rate)));
        EXPECT_EQ(bitsOf(cabinet.drum.depth.coefficient), bitsOf(configured(rate)));
        if (rate == 48000.0f) {
            EXPECT_EQ(bitsOf(CabinetEngine{}.horn.micAngle.coefficient), bitsOf(configured(rate)));
        }
    }
}
