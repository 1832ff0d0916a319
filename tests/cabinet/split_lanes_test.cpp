// The crossover's two bands as the split's lanes run its sections: fourth-order Linkwitz-Riley
// slopes that sum flat, a glide to a new frequency, and a bad sample entering as silence; and
// the speakers' bands, the voicing's sections on the crossover's, each as late as the lanes say.

#include "analysis/tone.hpp"
#include "cabinet/crossover.hpp"
#include "cabinet/split_lanes.hpp"
#include "cabinet/voicing.hpp"
#include "core/float_control_guard.hpp"
#include "support/bits.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using halvory::Crossover;
using halvory::SplitLanes;
using halvory::Voicing;
using halvory::analysis::amplitudeAt;

namespace
{

struct Bands
{
    std::vector<float> low, high, sum;
    std::vector<float> horn, drum; // the speakers' bands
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
    Bands                            out{x, x, x, x, x};
    const halvory::FloatControlGuard flushToZero;
    constexpr std::size_t            kLag     = SplitLanes::kCrossoverLagFrames;
    constexpr std::size_t            kHornLag = SplitLanes::kHornLagFrames;
    constexpr std::size_t            kDrumLag = SplitLanes::kDrumLagFrames;
    for (std::size_t i = 0; i < x.size() + kHornLag; ++i) {
        const float             in      = i < x.size() ? Crossover::admitted(x[i]) : 0.0f;
        const bool              gliding = !(crossover.settled() && lanes.settled());
        const SplitLanes::Bands b =
            gliding ? lanes.step<true>(in, crossover) : lanes.step<false>(in, crossover);
        if (i >= kLag && i < x.size() + kLag) {
            out.low[i - kLag]  = b.low;
            out.high[i - kLag] = b.high;
            out.sum[i - kLag]  = b.low + b.high;
        }
        if (i >= kHornLag) {
            out.horn[i - kHornLag] = b.horn;
        }
        if (i >= kDrumLag && i < x.size() + kDrumLag) {
            out.drum[i - kDrumLag] = b.drum;
        }
    }
    return out;
}

// A second-order section in double, from its analog prototype
// (b2 s^2 + b1 s + b0) / (s^2 + s / q + 1), s over the corner's angular frequency, by the bilinear
// transform with the corner prewarped.
struct Biquad
{
    double b0, b1, b2, a1, a2;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    Biquad(double hz, double rate, double q, double analogB2, double analogB1, double analogB0)
    {
        const double k = std::tan(M_PI * hz / rate), kk = k * k;
        const double norm = 1.0 / (1.0 + k / q + kk);
        b0                = (analogB2 + analogB1 * k + analogB0 * kk) * norm;
        b1                = 2.0 * (analogB0 * kk - analogB2) * norm;
        b2                = (analogB2 - analogB1 * k + analogB0 * kk) * norm;
        a1                = 2.0 * (kk - 1.0) * norm;
        a2                = (1.0 - k / q + kk) * norm;
    }
    double step(double x)
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2             = x1;
        x1             = x;
        y2             = y1;
        y1             = y;
        return y;
    }
};

// The largest difference between y and `band` through the sections in turn, as a share of the
// largest sample of y.
double largestErrorOf(const std::vector<float>& y, const std::vector<float>& band,
                      std::vector<Biquad> sections)
{
    double error = 0.0, peak = 0.0;
    for (std::size_t i = 0; i < y.size(); ++i) {
        double v = static_cast<double>(band[i]);
        for (Biquad& section : sections) {
            v = section.step(v);
        }
        error = std::max(error, std::fabs(static_cast<double>(y[i]) - v));
        peak  = std::max(peak, std::fabs(static_cast<double>(y[i])));
    }
    return error / peak;
}

} // namespace

// The horn's band is the crossover's high band through the driver's resonance (a second-order
// high-pass at the mouth's c / (2 pi a), with the horn's gain) and its fourth-order Butterworth
// roll-off at 8 kHz; the drum's, the low band through the woofer's second-order Butterworth
// roll-off at 2.5 kHz and its box's second-order high-pass. Each comes out as many frames late
// as the lanes report, in step with the crossover's bands: an impulse, then noise, through the
// lanes and through the sections in double. A band a frame out of step, a section missing or on
// the wrong coefficients would be off by far more than float's rounding.
TEST(SplitLanes, TheSpeakersBandsAreTheVoicingsSectionsOnTheCrossoversBands)
{
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(rate);
        Crossover crossover;
        crossover.prepare(static_cast<float>(rate));
        std::vector<float> x =
            halvory::analysis::noise(static_cast<std::size_t>(rate / 2), 5, 0.5f);
        std::fill(x.begin(), x.begin() + 4800, 0.0f);
        x[0]               = 1.0f;
        const Bands  bands = split(crossover, x);
        const double gain  = static_cast<double>(Voicing::kHornGain);
        const double horn =
            largestErrorOf(bands.horn, bands.high,
                           {Biquad(343.0 / (2.0 * M_PI * 0.05), rate,
                                   static_cast<double>(Voicing::kHornResonanceQ), gain, 0.0, 0.0),
                            Biquad(8000.0, rate, 0.54119610, 0.0, 0.0, 1.0),
                            Biquad(8000.0, rate, 1.30656296, 0.0, 0.0, 1.0)});
        const double drum =
            largestErrorOf(bands.drum, bands.low,
                           {Biquad(2500.0, rate, M_SQRT1_2, 0.0, 0.0, 1.0),
                            Biquad(static_cast<double>(Voicing::kBoxHz), rate,
                                   static_cast<double>(Voicing::kBoxQ), 1.0, 0.0, 0.0)});
        EXPECT_LT(horn, 1e-5);
        EXPECT_LT(drum, 1e-5);
    }
}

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
