// The crossover's two bands as the split's lanes run its sections: fourth-order Linkwitz-Riley
// slopes that sum flat, a glide to a new frequency, and a bad sample entering as silence.

#include "analysis/tone.hpp"
#include "cabinet/crossover.hpp"
#include "cabinet/split_lanes.hpp"
#include "cabinet/voicing.hpp"
#include "core/float_control_guard.hpp"
#include "support/bits.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using halvory::Crossover;
using halvory::SplitLanes;
using halvory::analysis::amplitudeAt;

namespace
{

struct Bands
{
    std::vector<float> low, high, sum;
};

// x through fresh lanes as the cabinet's split runs them, admitted as the split admits its
// input (the amplifier's high-pass left out), with the crossover gliding while it has a step to
// take. The lanes give the crossover's bands kCrossoverLagFrames late; here they line up with x.
Bands split(Crossover& crossover, const std::vector<float>& x)
{
    halvory::Voicing voicing;
    voicing.prepare(crossover.sampleRate);
    SplitLanes lanes;
    lanes.prepare(crossover, voicing);
    Bands                            out{x, x, x};
    const halvory::FloatControlGuard flushToZero;
    constexpr std::size_t            kLag = SplitLanes::kCrossoverLagFrames;
    for (std::size_t i = 0; i < x.size() + kLag; ++i) {
        const float             in      = i < x.size() ? Crossover::admitted(x[i]) : 0.0f;
        const bool              gliding = !(crossover.settled() && lanes.settled());
        const SplitLanes::Bands b =
            gliding ? lanes.step<true>(in, crossover) : lanes.step<false>(in, crossover);
        if (i >= kLag) {
            out.low[i - kLag]  = b.low;
            out.high[i - kLag] = b.high;
            out.sum[i - kLag]  = b.low + b.high;
        }
    }
    return out;
}

} // namespace

TEST(SplitLanes, CrossoverBandsFollowTheLinkwitzRileySlopesAndSumFlat)
{
    struct Case
    {
        double rate;
        float  crossoverHz;
        double hz;
    };
    constexpr Case cases[] = {
        {48000.0, 800.0f,  20.0   },
        {48000.0, 800.0f,  200.0  },
        {48000.0, 800.0f,  800.0  },
        {48000.0, 800.0f,  3200.0 },
        {48000.0, 800.0f,  20000.0},
        {44100.0, 3000.0f, 3000.0 },
        {44100.0, 3000.0f, 16000.0},
        {96000.0, 100.0f,  40.0   },
        {96000.0, 4000.0f, 30000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.rate << " Hz, crossover " << c.crossoverHz << ", " << c.hz << " Hz");
        Crossover crossover;
        crossover.prepare(static_cast<float>(c.rate));
        crossover.setFrequency(c.crossoverHz);
        crossover.landGlide();
        const auto  settle = static_cast<std::size_t>(c.rate / 2.0);
        const Bands bands  = split(crossover, halvory::analysis::sine(c.hz, c.rate, 3 * settle));
        // The pair's magnitudes after the bilinear warp: 1 / (1 + r) and r / (1 + r).
        const double r =
            std::pow(std::tan(M_PI * c.hz / c.rate) / std::tan(M_PI * c.crossoverHz / c.rate), 4);
        EXPECT_NEAR(amplitudeAt(bands.low, c.hz, c.rate, settle), 1.0 / (1.0 + r), 2e-4);
        EXPECT_NEAR(amplitudeAt(bands.high, c.hz, c.rate, settle), r / (1.0 + r), 2e-4);
        // 0.001 dB
        EXPECT_NEAR(amplitudeAt(bands.sum, c.hz, c.rate, settle), 1.0, 1.2e-4);
    }
}

TEST(SplitLanes, CrossoverFrequencyGlidesAndIsClamped)
{
    Crossover crossover;
    crossover.prepare(48000.0f);
    crossover.setFrequency(50.0f);
    EXPECT_EQ(crossover.frequencyHz, Crossover::kMinimumHz);
    crossover.setFrequency(1e9f);
    EXPECT_EQ(crossover.frequencyHz, Crossover::kMaximumHz);
    // Far below Nyquist at a low rate, where the warp would otherwise grow without bound.
    crossover.prepare(8000.0f);
    EXPECT_LT(crossover.warpTarget, 7.0f);
    // A new frequency glides: the bands stay finite and arrive at the new slopes.
    crossover.prepare(48000.0f);
    crossover.setFrequency(200.0f);
    crossover.landGlide();
    crossover.setFrequency(3000.0f);
    EXPECT_FALSE(crossover.settled());
    const Bands bands = split(crossover, halvory::analysis::sine(1000.0, 48000.0, 72000));
    EXPECT_TRUE(crossover.settled());
    const double r = std::pow(std::tan(M_PI / 48.0) / std::tan(M_PI * 3000.0 / 48000.0), 4);
    EXPECT_NEAR(amplitudeAt(bands.low, 1000.0, 48000.0, 24000), 1.0 / (1.0 + r), 2e-4);
}

// A sample that is not finite, or far beyond any audio level, enters the integrators as
// silence: every band from then on is, bit for bit, what a zero in its place gives. Up to the
// limit a sample is taken as it is.
TEST(SplitLanes, ABadSampleEntersAsSilence)
{
    struct Case
    {
        float       sample;
        bool        silenced;
        const char* name;
    };
    constexpr Case cases[] = {
        {std::numeric_limits<float>::quiet_NaN(), true,  "NaN"             },
        {std::numeric_limits<float>::infinity(),  true,  "+inf"            },
        {-std::numeric_limits<float>::infinity(), true,  "-inf"            },
        {std::numeric_limits<float>::max(),       true,  "FLT_MAX"         },
        {-1e30f,                                  true,  "-1e30"           },
        {1.0000001e10f,                           true,  "just beyond"     },
        {Crossover::kInputLimit,                  false, "the limit itself"},
    };
    const std::size_t  at    = 2400;
    std::vector<float> quiet = halvory::analysis::sine(1000.0, 48000.0, 4800, 0.5);
    quiet[at]                = 0.0f;
    Crossover reference;
    reference.prepare(48000.0f);
    const Bands silence = split(reference, quiet);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> x = quiet;
        x[at]                = c.sample;
        Crossover crossover;
        crossover.prepare(48000.0f);
        const Bands bands = split(crossover, x);
        EXPECT_EQ(halvory::test::firstBitDifference(bands.low, silence.low),
                  c.silenced ? -1 : static_cast<long>(at));
        EXPECT_EQ(halvory::test::firstBitDifference(bands.high, silence.high),
                  c.silenced ? -1 : static_cast<long>(at));
    }
}
