// The software fused multiply-add against the C library's fmaf, which is correctly rounded in
// every rounding mode: the same bits for every operand, the edges of the float range included.
// On x86-64 also its lane form on SSE2 (the vector loop's, on CPUs without FMA), each operand
// triple in every lane in turn, beside other triples.

#include "core/float_control_guard.hpp"
#include "core/fused_multiply_add.hpp"
#include "support/bits.hpp"

#include <gtest/gtest.h>

#if defined(__x86_64__)
#include "lanes/lanes_x86.hpp"
#endif

#include <cfenv>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>

using halvory::RoundToOddFma;
using halvory::test::bitsOf;
using halvory::test::floatFromBits;
using halvory::test::sameSample;

namespace
{

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kMax = std::numeric_limits<float>::max();

struct Mode
{
    int         mode;
    const char* name;
};
constexpr Mode kModes[] = {
    {FE_TONEAREST,  "to nearest" },
    {FE_UPWARD,     "upward"     },
    {FE_DOWNWARD,   "downward"   },
    {FE_TOWARDZERO, "toward zero"},
};

// Calls through volatile operands, so that nothing is folded at compile time.
float software(float a, float b, float c)
{
    volatile float va = a, vb = b, vc = c;
    return RoundToOddFma::apply(va, vb, vc);
}
float library(float a, float b, float c)
{
    volatile float va = a, vb = b, vc = c;
    return std::fma(va, vb, vc);
}

#if defined(__x86_64__)
float softwareLanes(float a, float b, float c, int lane)
{
    using Lanes             = halvory::lanes::Sse2SoftwareFma;
    alignas(16) float va[4] = {1.5f, -3.0f, 0.25f, 7.0f}, vb[4] = {-2.0f, 0.1f, 3.0f, 1e-3f};
    alignas(16) float vc[4] = {1.0f, 1e30f, -0.75f, 2.0f}, out[4];
    va[lane]                = a;
    vb[lane]                = b;
    vc[lane]                = c;
    Lanes::store(out, Lanes::mulAdd(Lanes::load(va), Lanes::load(vb), Lanes::load(vc)));
    return out[lane];
}
#endif

// Empty when every software form gives the library's bits, else what went wrong.
std::string mismatch(float a, float b, float c, int turn)
{
    const float want = library(a, b, c);
    float       got  = software(a, b, c);
    const char* form = "scalar";
#if defined(__x86_64__)
    if (sameSample(got, want)) {
        got  = softwareLanes(a, b, c, turn % 4);
        form = "SSE2 lanes";
    }
#else
    (void)turn;
#endif
    if (sameSample(got, want)) {
        return {};
    }
    std::ostringstream message;
    message << std::hexfloat << form << ": " << a << " * " << b << " + " << c << ": " << got
            << " instead of " << want;
    return message.str();
}

void expectSame(float a, float b, float c, int turn)
{
    EXPECT_EQ(mismatch(a, b, c, turn), "");
}

} // namespace

TEST(RoundToOddFma, InfiniteAndOverflowingResultsKeepTheirSign)
{
    struct Case
    {
        float a, b, c;
    };
    constexpr Case cases[] = {
        {1.0f,  2.0f,   -kInf}, // an infinite addend
        {-3.0f, kInf,   5.0f }, // an infinite product
        {kInf,  -1.0f,  -kMax},
        {1.0f,  1.0f,   kInf },
        {2.0f,  kMax,   -1.0f}, // overflow of the rounded sum, either sign
        {-2.0f, kMax,   1.0f },
        {-2.5f, -2e38f, -kMax},
        {kInf,  -kInf,  kInf }, // NaN: any payload
        {0.0f,  kInf,   1.0f },
    };
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        ASSERT_EQ(std::fesetround(mode.mode), 0);
        int turn = 0;
        for (const Case& c : cases) {
            expectSame(c.a, c.b, c.c, turn++);
        }
        std::fesetround(FE_TONEAREST);
    }
}

// Exact values just beside a midpoint between two floats, whose sum in double lands exactly on
// it: rounding that double to float would then break the tie, and in round-to-nearest break it
// the wrong way for some of them. 1 + 2^-24 is the midpoint between 1 and 1 + 2^-23; the
// products are 2^-24 times (1 + 2^-23)(1 - 2^-23) = 1 - 2^-46, so 2^-70 off it. Also results
// among the subnormal floats, whose midpoints lie at other bits.
TEST(RoundToOddFma, SumsThatLandOnAMidpointInDouble)
{
    struct Case
    {
        float a, b, c;
    };
    constexpr float kAbove  = 0x1.000002p+0f;  // 1 + 2^-23
    constexpr float kBelow  = 0x1.fffffcp-25f; // 2^-24 (1 - 2^-23)
    constexpr Case  cases[] = {
         {-kAbove,         kBelow,           kAbove     }, // 1 + 2^-24 + 2^-70: 1 + 2^-23 to nearest
         {kAbove,          kBelow,           1.0f       }, // 1 + 2^-24 - 2^-70: 1
         {kAbove,          -kBelow,          -1.0f      },
         {kAbove,          kBelow,           -kAbove    },
         {0x1.234568p-70f, 0x1.fedcbap-72f,  0x1p-149f  }, // subnormal results
         {0x1.800002p-75f, -0x1.000002p-70f, 0x1.8p-147f},
    };
    for (bool flushToZero : {false, true}) {
        for (const Mode& mode : kModes) {
            SCOPED_TRACE(testing::Message() << mode.name << (flushToZero ? ", flush to zero" : ""));
            ASSERT_EQ(std::fesetround(mode.mode), 0);
            std::optional<halvory::FloatControlGuard> guard;
            if (flushToZero) {
                guard.emplace();
            }
            int turn = 0;
            for (const Case& c : cases) {
                for (int lane = 0; lane < 4; ++lane) {
                    expectSame(c.a, c.b, c.c, turn++);
                }
            }
            guard.reset();
            std::fesetround(FE_TONEAREST);
        }
    }
}

TEST(RoundToOddFma, MatchesTheLibraryOnRandomBitsInEveryModeWithAndWithoutFlushToZero)
{
    std::mt19937 random(5);
    const float  specials[] = {0.0f,    -0.0f,           kInf, -kInf, kMax, -kMax, 1e-40f,
                               -1e-40f, 1.17549435e-38f, 1.0f, -2.5f, 0.5f};
    // Random bits, half of them with the addend's exponent near the product's so that the
    // two overlap and the rounding decides.
    auto operand = [&](std::uint32_t bits) {
        return random() % 6 == 0 ? specials[random() % std::size(specials)] : floatFromBits(bits);
    };
    for (bool flushToZero : {false, true}) {
        for (const Mode& mode : kModes) {
            SCOPED_TRACE(testing::Message() << mode.name << (flushToZero ? ", flush to zero" : ""));
            ASSERT_EQ(std::fesetround(mode.mode), 0);
            int failures = 0;
            for (int i = 0; i < 200000 && failures < 5; ++i) {
                const std::uint32_t ua = random(), ub = random();
                std::uint32_t       uc = random();
                if (i % 2 == 0) {
                    const std::uint32_t exponent =
                        (((ua >> 23) & 0xffu) + ((ub >> 23) & 0xffu) + random() % 50u - 152u) &
                        0xffu;
                    uc = (uc & 0x807fffffu) | (exponent << 23);
                }
                const float a = operand(ua), b = operand(ub), c = operand(uc);
                std::optional<halvory::FloatControlGuard> guard;
                if (flushToZero) {
                    guard.emplace();
                }
                const std::string wrong = mismatch(a, b, c, i);
                guard.reset();
                if (!wrong.empty()) {
                    ++failures;
                    ADD_FAILURE() << wrong;
                }
            }
            std::fesetround(FE_TONEAREST);
        }
    }
}
