/*
 * Pins the loop's polynomial cosine in two ways: exact bit patterns at six marked angles, then a
 * dense sweep of the turn that checks evenness, the bound of 1 and the error against the
 * double-precision cosine. Both tests call through fastCos, so they measure the software fused
 * multiply-add alone.
 */
#include "core/fused_multiply_add.hpp"
#include "halvory/rotary_loop.hpp"
#include "support/bits.hpp"

#include <gtest/gtest.h>

#include <cmath>

using halvory::test::bitsOf;

namespace
{

// The loop's cosine: a polynomial, exact at 0 and +-pi, for arguments in [-pi, pi]; with the
// software fused multiply-add, which every CPU runs.
float fastCos(float a)
{
    return halvory::loop::cosineTerms<halvory::RoundToOddFma>(a).cosine;
}

} // namespace

TEST(FastCos, ExactAtTheMarks)
{
    struct Case
    {
        float angle;
        float cosine;
    };
    constexpr Case cases[] = {
        {0.0f,        1.0f          },
        {3.1415927f,  -1.0f         },
        {-3.1415927f, -1.0f         },
        {1.5707964f,  -1.1920929e-7f},
        {-1.5707964f, -1.1920929e-7f}, // -2^-23
        {0.7853982f,  0.70710671f   },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        EXPECT_EQ(bitsOf(fastCos(c.angle)), bitsOf(c.cosine));
    }
}

TEST(FastCos, SymmetricBoundedAndAccurateOverTheTurn)
{
    double worstUnfolded = 0.0, worstFolded = 0.0;
    for (int i = 0; i <= 2000000; ++i) {
        // Casting to float can round the last steps upwards, so fmin caps the argument at
        // 3.1415927, the end of the range the polynomial takes.
        const float a =
            std::fmin(3.1415927f, static_cast<float>(-M_PI + i * (2.0 * M_PI / 2000000.0)));
        const float c = fastCos(a);
        ASSERT_EQ(bitsOf(c), bitsOf(fastCos(-a))) << a;
        ASSERT_LE(std::fabs(c), 1.0f) << a;
        const double error = std::fabs(static_cast<double>(c) - std::cos(static_cast<double>(a)));
        // Angles up to 1.5707964 either way count as unfolded, and each group is held to its own
        // limit.
        double&      worst = (std::fabs(a) <= 1.5707964f) ? worstUnfolded : worstFolded;
        worst              = std::fmax(worst, error);
    }
    EXPECT_LT(worstUnfolded, 1.2e-7);
    EXPECT_LT(worstFolded, 1.8e-7);
}
