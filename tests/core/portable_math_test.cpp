// The cabinet's own functions: libm's values over the ranges the cabinet uses, and exact
// values where the cabinet's settings and golden digests depend on them.

#include "core/portable_math.hpp"
#include "support/bits.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using halvory::test::bitsOf;
namespace portable = halvory::portable;

namespace
{

std::int64_t orderedBits(double x)
{
    std::int64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits < 0 ? std::numeric_limits<std::int64_t>::min() - bits : bits;
}

std::int64_t ulpsBetween(double a, double b)
{
    const std::int64_t d = orderedBits(a) - orderedBits(b);
    return d < 0 ? -d : d;
}

std::int64_t ulpsBetween(float a, float b)
{
    auto ordered = [](float x) {
        const auto bits = static_cast<std::int64_t>(static_cast<std::int32_t>(bitsOf(x)));
        return bits < 0 ? std::int64_t{std::numeric_limits<std::int32_t>::min()} - bits : bits;
    };
    const std::int64_t d = ordered(a) - ordered(b);
    return d < 0 ? -d : d;
}

struct Range
{
    const char* use;
    double      low;
    double      high;
};

constexpr int kSamples = 50000;

// The largest distance over kSamples points spread evenly over a range, and its two ends.
template <class Ours, class Libm>
std::int64_t largestUlps(const Range& range, Ours ours, Libm libm, std::uint32_t seed)
{
    std::mt19937_64                        random(seed);
    std::uniform_real_distribution<double> uniform(range.low, range.high);
    std::int64_t                           largest = 0;
    for (int i = 0; i < kSamples + 2; ++i) {
        const double x = i == 0 ? range.low : i == 1 ? range.high : uniform(random);
        largest        = std::max(largest, ulpsBetween(ours(x), libm(x)));
    }
    return largest;
}

} // namespace

// libm is not correctly rounded either (glibc's exp is within 0.51 ulp, and its float
// functions run in double and round once more), so where the exact value lies close to a
// midpoint the two may round to neighbours: one ulp, never more.
TEST(PortableMath, FollowsLibmWithinAnUlpOverTheCabinetsRanges)
{
    constexpr Range doubleExponentials[] = {
        {"motor retentions, 0.05 to 20 s at 8 kHz to 4 MHz", -2.5e-3, -1.25e-8},
        {"retentions at any rate down to 1 Hz",              -20.0,   -2.5e-3 },
        {"the whole finite range",                           -708.0,  709.0   },
    };
    for (const Range& r : doubleExponentials) {
        SCOPED_TRACE(r.use);
        EXPECT_LE(largestUlps(
                      r, [](double x) { return portable::exponential(x); },
                      [](double x) { return std::exp(x); }, 1),
                  1);
    }
    constexpr Range floatExponentials[] = {
        {"levels, -60 to +12 dB",                   -6.91, 1.382   },
        {"smoother and crossover glides, 8k-4M Hz", -0.2,  -1.25e-5},
    };
    for (const Range& r : floatExponentials) {
        SCOPED_TRACE(r.use);
        EXPECT_LE(largestUlps(
                      r, [](double x) { return portable::exponential(static_cast<float>(x)); },
                      [](double x) { return std::exp(static_cast<float>(x)); }, 2),
                  1);
    }
    SCOPED_TRACE("balance shares, 2^-24 to 1");
    EXPECT_LE(largestUlps(
                  {"", 0x1p-24, 1.0},
                  [](double x) { return portable::commonLogarithm(static_cast<float>(x)); },
                  // glibc's log10f is off by up to two ulps; its double function is not.
                  [](double x) {
                      return static_cast<float>(
                          std::log10(static_cast<double>(static_cast<float>(x))));
                  },
                  3),
              1);
    SCOPED_TRACE("crossover warps, up to 0.45 pi");
    EXPECT_LE(largestUlps(
                  {"", 0.0, 0.45 * M_PI},
                  [](double x) { return portable::tangent(static_cast<float>(x)); },
                  [](double x) { return std::tan(static_cast<float>(x)); }, 4),
              1);
}

// The rotors' drawing takes its angles in turns. Near a multiple of a half turn the sine is
// tiny, so the distance is counted on the unit circle, not in ulps; at the quarter turns, where
// the reduction is exact, the values are exact.
TEST(PortableMath, SineAndCosineOfTurnsFollowLibm)
{
    std::mt19937_64                        random(5);
    std::uniform_real_distribution<double> uniform(-3.0, 3.0);
    // In long double, so that the reference's own angle is closer to 2 pi turns than ours.
    const long double twoPi   = 2.0L * std::acos(-1.0L);
    double            largest = 0.0;
    for (int i = 0; i < kSamples; ++i) {
        const double               turns = uniform(random);
        const portable::SineCosine ours  = portable::sineCosineOfTurns(turns);
        const long double          angle = static_cast<long double>(turns) * twoPi;
        largest = std::max({largest, static_cast<double>(std::fabs(ours.sine - std::sin(angle))),
                            static_cast<double>(std::fabs(ours.cosine - std::cos(angle)))});
    }
    EXPECT_LT(largest, 1e-15);
    struct Case
    {
        double turns, sine, cosine;
    };
    constexpr Case quarters[] = {
        {0.0,   0.0,  1.0 },
        {0.25,  1.0,  0.0 },
        {0.5,   0.0,  -1.0},
        {0.75,  -1.0, 0.0 },
        {1.0,   0.0,  1.0 },
        {-0.25, -1.0, 0.0 },
        {-0.5,  0.0,  -1.0},
        {2.25,  1.0,  0.0 },
    };
    for (const Case& c : quarters) {
        SCOPED_TRACE(c.turns);
        const portable::SineCosine ours = portable::sineCosineOfTurns(c.turns);
        EXPECT_EQ(ours.sine == 0.0 ? 0.0 : ours.sine, c.sine);
        EXPECT_EQ(ours.cosine == 0.0 ? 0.0 : ours.cosine, c.cosine);
    }
}

// The values the cabinet's golden digests rest on (48 kHz, the goldens' settings), as glibc
// gives them on x86-64 in round-to-nearest, and the ends where a result is exact.
TEST(PortableMath, ExactValuesAtKeyPoints)
{
    struct FloatCase
    {
        const char* what;
        float       value;
        float       expected;
    };
    const FloatCase floats[] = {
        {"smoother coefficient, 48 kHz",   portable::exponential(-1000.0f / (48000.0f * 20.0f)),
         0x1.ff778ap-1f                                                                                                                  },
        {"smoother coefficient, 44.1 kHz", portable::exponential(-1000.0f / (44100.0f * 20.0f)),
         0x1.ff6b7ap-1f                                                                                                                  },
        {"crossover glide, 48 kHz",        portable::exponential(-32000.0f / (48000.0f * 20.0f)),
         0x1.ef36f2p-1f                                                                                                                  },
        {"-3 dB",                          portable::exponential(-3.0f * 0.115129255f),           0x1.6a77dep-1f                         },
        {"warp of 800 Hz",                 portable::tangent(3.14159265f * 800.0f / 48000.0f),    0x1.ad5316p-5f                         },
        {"warp of 2500 Hz",                portable::tangent(3.14159265f * 2500.0f / 48000.0f),   0x1.52204ep-3f                         },
        {"log10 0.5",                      portable::commonLogarithm(0.5f),                       -0x1.344136p-2f                        },
        {"log10 0.3",                      portable::commonLogarithm(0.3f),                       -0x1.0bb6c2p-1f                        },
        {"log10 1",                        portable::commonLogarithm(1.0f),                       0.0f                                   },
        {"log10 0",                        portable::commonLogarithm(0.0f),                       -std::numeric_limits<float>::infinity()},
        {"e^0",                            portable::exponential(0.0f),                           1.0f                                   },
        {"e^-0",                           portable::exponential(-0.0f),                          1.0f                                   },
        {"tan 0",                          portable::tangent(0.0f),                               0.0f                                   },
        {"e^-1000",                        portable::exponential(-1000.0f),                       0.0f                                   },
        {"e^1000",                         portable::exponential(1000.0f),                        std::numeric_limits<float>::infinity() },
    };
    for (const FloatCase& c : floats) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(bitsOf(c.value), bitsOf(c.expected));
    }
    struct DoubleCase
    {
        double seconds;
        double expected;
    };
    constexpr DoubleCase retentions[] = {
        {0.3, 0x1.fff6e5e97a01p-1 },
        {0.7, 0x1.fffc195efd347p-1},
        {1.5, 0x1.fffe2df82e6f9p-1},
    };
    for (const DoubleCase& c : retentions) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(portable::exponential(-1.0 / (c.seconds * 48000.0)), c.expected);
    }
    EXPECT_TRUE(std::isnan(portable::exponential(std::numeric_limits<double>::quiet_NaN())));
}

TEST(PortableMath, RoundsToWholeHalvesAwayFromZero)
{
    struct Case
    {
        double       x;
        std::int64_t whole;
    };
    constexpr Case cases[] = {
        {0.0,          0               },
        {0.49999997,   0               },
        {0.5,          1               },
        {1.5,          2               },
        {2.5,          3               },
        {-0.5,         -1              },
        {-2.5,         -3              },
        {-2.4999999,   -2              },
        {959.99993896, 960             },
        {882.0,        882             },
        {0x1p52 + 1.0, 4503599627370497},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(portable::roundedToWhole(c.x), c.whole);
    }
}

TEST(PortableMath, CeilingIsLibmsForEveryNonNegativeFloatItMeets)
{
    constexpr float cases[] = {0.0f,
                               1e-45f,
                               1e-30f,
                               0.5f,
                               1.0f,
                               1.0000001f,
                               41.98251f,
                               41.0f,
                               8388607.5f,
                               8388608.0f,
                               16777217.0f,
                               1e30f,
                               std::numeric_limits<float>::max(),
                               std::numeric_limits<float>::infinity()};
    for (float x : cases) {
        SCOPED_TRACE(x);
        EXPECT_EQ(bitsOf(portable::ceiling(x)), bitsOf(std::ceil(x)));
    }
    // Every base delay of a sample rate up to 4 MHz, a tenth of a hertz apart.
    for (int tenths = 1; tenths <= 40000000; tenths += 997) {
        const float product = static_cast<float>(tenths) * 0.1f * 0.0008746356f;
        ASSERT_EQ(bitsOf(portable::ceiling(product)), bitsOf(std::ceil(product))) << tenths;
    }
}
