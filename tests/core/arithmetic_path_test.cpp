// Which path the library picks when it loads: the fastest one the CPU runs, as its features say.
// The run on an emulated CPU without FMA names the path it must find (HALVORY_EXPECTED_PATH).

#include "core/arithmetic_path.hpp"
#include "core/cpu_features.hpp"
#include "support/paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using halvory::ArithmeticPath;

TEST(ArithmeticPathChoice, FollowsTheCpu)
{
#if defined(__aarch64__)
    const ArithmeticPath expected = ArithmeticPath::neon;
#else
    const ArithmeticPath expected = halvory::cpuHasAvx512() ? ArithmeticPath::avx512
                                    : halvory::cpuHasAvx2() ? ArithmeticPath::avx2Fma
                                    : halvory::cpuHasFma()  ? ArithmeticPath::hardwareFma
                                                            : ArithmeticPath::sse2SoftwareFma;
#endif
    EXPECT_EQ(halvory::preferredArithmeticPath(), expected);
    EXPECT_TRUE(halvory::cpuRuns(expected));
    // Set by the runs on an emulated CPU without FMA, where detection must say so.
    if (const char* wanted = std::getenv("HALVORY_EXPECTED_PATH")) {
        EXPECT_STREQ(halvory::test::identifierOf(expected), wanted);
    }
}
