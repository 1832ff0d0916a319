// The drive stage: growl on demand, compensated level, no aliasing at the top of the drive, a
// latency of whole frames, and bits that depend on nothing but the input and the controls.

#include "analysis/tone.hpp"
#include "analysis/tone_bins.hpp"
#include "cabinet/drive/drive_stage.hpp"
#include "cabinet/drive/drive_stage_kernels.hpp"
#include "core/float_control_guard.hpp"
#include "core/portable_math.hpp"
#include "lanes/lane_sets.hpp"
#include "support/bits.hpp"
#include "support/paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

using halvory::ArithmeticPath;
using halvory::DriveStage;
using halvory::test::bitsOf;
using halvory::test::firstBitDifference;

namespace
{

// `frames` frames in place on `path`, as the cabinet runs its amplifier: under round-to-nearest,
// chunk by chunk on that path's kernels.
void processOn(ArithmeticPath path, DriveStage& stage, float* samples, std::uint32_t frames)
{
    const halvory::RoundToNearestGuard nearest;
    const halvory::DriveKernels&       kernels = halvory::kernelsFor(path, halvory::kDriveKernels);
    for (std::uint32_t start = 0; start < frames; start += DriveStage::kChunkFrames) {
        stage.processChunk(kernels, samples + start,
                           std::min(frames - start, DriveStage::kChunkFrames));
    }
}

// Each stage on the heap: its streams are a few tens of kilobytes.
std::unique_ptr<DriveStage> stageAt(float rate, float driveDb, float character = 0.5f)
{
    auto stage = std::make_unique<DriveStage>();
    stage->prepare(rate);
    stage->setDrive(driveDb);
    stage->setCharacter(character);
    stage->landGlides();
    return stage;
}

std::vector<float> rendered(DriveStage& stage, std::vector<float> x, std::size_t block = 256)
{
    const halvory::FloatControlGuard flushToZero;
    for (std::size_t at = 0; at < x.size(); at += block) {
        const std::size_t n = std::min(block, x.size() - at);
        processOn(halvory::preferredArithmeticPath(), stage, x.data() + at,
                  static_cast<std::uint32_t>(n));
    }
    return x;
}

// A tone through the stage, analysed over 0.2 s of steady state: every frequency here is a
// multiple of 5 Hz, so the stretch holds whole periods of it and of everything it folds to.
halvory::analysis::ToneAnalysis toneThrough(DriveStage& stage, float rate, double hz, double dbfs)
{
    const auto   settle    = static_cast<std::size_t>(4096);
    const auto   length    = static_cast<std::size_t>(rate / 5.0f);
    const double amplitude = std::pow(10.0, dbfs / 20.0);
    const auto   y = rendered(stage, halvory::analysis::sine(hz, rate, settle + length, amplitude));
    const std::size_t bin = static_cast<std::size_t>(hz / 5.0);
    return halvory::analysis::analysed(halvory::analysis::binAmplitudes(y, settle, length), bin);
}

TEST(DriveStage, DefaultGrowlsOnlyWhenPlayedLoud)
{
    for (const float rate : {44100.0f, 48000.0f}) {
        for (const double hz : {100.0, 1000.0, 5000.0}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, tone " << hz << " Hz");
            auto       stage = stageAt(rate, DriveStage::kDefaultDriveDb);
            const auto soft  = toneThrough(*stage, rate, hz, -30.0);
            const auto loud  = toneThrough(*stage, rate, hz, -1.0);
            EXPECT_LE(soft.thdDb, -40.0);
            EXPECT_GE(loud.thdDb, soft.thdDb + 15.0);
        }
    }
}

// At 0 dB of drive the stage is a clean amplifier even at full scale; further up the grit
// grows while the makeup holds the level of a sine at playing level.
TEST(DriveStage, DriveChangesTheGritMoreThanTheLevel)
{
    constexpr float kRate    = 48000.0f;
    double          cleanThd = 0.0, cleanLevel = 0.0;
    for (const float db : {0.0f, 12.0f, 24.0f, 36.0f}) {
        SCOPED_TRACE(db);
        auto         stage = stageAt(kRate, db);
        const auto   loud  = toneThrough(*stage, kRate, 1000.0, -1.0);
        auto         again = stageAt(kRate, db);
        const auto   y     = rendered(*again, halvory::analysis::sine(1000.0, kRate, 14096, 0.5));
        const double level =
            20.0 * std::log10(halvory::analysis::binAmplitudes(y, 4096, 9600)[200] / 0.5);
        if (db == 0.0f) {
            cleanThd   = loud.thdDb;
            cleanLevel = level;
            EXPECT_LE(loud.thdDb, -40.0);
            EXPECT_NEAR(level, 0.0, 0.1);
        } else {
            EXPECT_NEAR(level, cleanLevel, 1.5);
        }
        if (db == 36.0f) {
            EXPECT_GE(loud.thdDb, cleanThd + 25.0);
        }
    }
}

// Harmonics above half the rate would fold back to inharmonic tones; each character tilts the
// curve differently.
TEST(DriveStage, TopDriveFoldsNothingBackAbove80DbDown)
{
    for (const float rate : {44100.0f, 48000.0f}) {
        for (const float character : {0.0f, 0.5f, 1.0f}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, character " << character);
            auto stage = stageAt(rate, DriveStage::kMaximumDriveDb, character);
            EXPECT_LE(toneThrough(*stage, rate, 5000.0, -1.0).worstOtherDb, -80.0);
        }
    }
}

// Linear-phase filters: a click comes out symmetric about its delay, whatever the rate.
TEST(DriveStage, LatencyIsTheCentreOfTheResponse)
{
    for (const float rate : {44100.0f, 48000.0f, 96000.0f}) {
        SCOPED_TRACE(rate);
        auto               stage = stageAt(rate, DriveStage::kMinimumDriveDb, 0.0f);
        const std::size_t  at    = 100;
        std::vector<float> x(300, 0.0f);
        x[at]                    = 0.01f;
        const auto        y      = rendered(*stage, x);
        const std::size_t centre = at + stage->latencyFrames();
        EXPECT_EQ(stage->latencyFrames(), DriveStage::kLatencyFrames);
        EXPECT_NEAR(y[centre], 0.01f * 0.75f, 0.01f * 0.25f);
        for (std::size_t k = 1; k < 40; ++k) {
            EXPECT_NEAR(y[centre + k], y[centre - k], 1e-7f) << k;
        }
    }
}

// The supply sags as a tube rectifier's does: a loud note drains its reservoir, and the envelope
// of the tubes' drive that the supply follows closes 63% of the way to the note's within the
// rectifier's attack, 10 ms, and after the note 63% of the way back within the reservoir's
// release, 100 ms (give or take the grid of groups it is followed on). At the top of the drive,
// where the pair's output is its headroom, the note grows quieter as the supply settles: by
// 0.3 dB from its first 2 ms, of the 0.45 dB that the supply loses at full load.
TEST(DriveStage, TheSupplySagsWithTheRectifiersAttackAndRelease)
{
    constexpr float       kRate  = 48000.0f;
    constexpr std::size_t kBlock = DriveStage::kSupplyFrames;
    auto                  stage  = stageAt(kRate, DriveStage::kMaximumDriveDb);
    std::vector<float>    x = halvory::analysis::sine(1000.0, kRate, 24000, std::pow(10.0, -0.05));
    x.resize(48000, 0.0f);
    std::vector<double> envelope;
    std::vector<float>  y = x;
    {
        const halvory::FloatControlGuard flushToZero;
        for (std::size_t at = 0; at < y.size(); at += kBlock) {
            processOn(halvory::preferredArithmeticPath(), *stage, y.data() + at, kBlock);
            envelope.push_back(stage->supply.envelope);
        }
    }
    // The milliseconds from `from` until the envelope has gone 63% of the way from its value
    // there to its value at `settled`.
    auto timeConstantMs = [&](std::size_t from, std::size_t settled) {
        const double start = envelope[from], end = envelope[settled];
        std::size_t  k = from;
        while (std::fabs(envelope[k] - start) < 0.632 * std::fabs(end - start)) {
            ++k;
        }
        return 1000.0 * static_cast<double>((k - from) * kBlock) / kRate;
    };
    const std::size_t onset = 0, release = 24000 / kBlock;
    const double      attackMs  = timeConstantMs(onset, release - 1);
    const double      releaseMs = timeConstantMs(release, envelope.size() - 1);
    EXPECT_GE(attackMs, 9.0);
    EXPECT_LE(attackMs, 12.0);
    EXPECT_GE(releaseMs, 95.0);
    EXPECT_LE(releaseMs, 110.0);
    // The note's level over 2 ms from its first arrival through the filters, and once settled.
    auto levelDb = [&](std::size_t from) {
        double sum = 0.0;
        for (std::size_t i = from; i < from + 96; ++i) {
            sum += static_cast<double>(y[i]) * static_cast<double>(y[i]);
        }
        return 10.0 * std::log10(sum);
    };
    EXPECT_LT(levelDb(12000), levelDb(24) - 0.2);
}

// Random material with every kind of bad sample, the controls gliding between blocks.
struct Material
{
    std::vector<float>       audio;
    std::vector<std::size_t> blocks;
};

Material materialWithBadSamples(std::size_t frames, std::size_t fixedBlock, unsigned seed)
{
    std::mt19937                          random(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    constexpr float                       kBad[] = {std::numeric_limits<float>::quiet_NaN(),
                                                    std::numeric_limits<float>::infinity(),
                                                    -std::numeric_limits<float>::infinity(),
                                                    3e38f,
                                                    -2e10f,
                                                    9e9f,
                                                    1e-40f};
    Material                              m;
    for (std::size_t i = 0; i < frames; ++i) {
        m.audio.push_back(i % 1500 == 700 ? kBad[(i / 1500) % 7] : unit(random) * 2.0f - 1.0f);
    }
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n =
            fixedBlock != 0 ? fixedBlock : 1 + static_cast<std::size_t>(unit(random) * 600.0f);
        m.blocks.push_back(std::min(n, frames - done));
        done += m.blocks.back();
    }
    return m;
}

// The controls move at fixed frames, whatever the blocks, so every split sees the same glides.
std::vector<float> renderedOn(ArithmeticPath path, const Material& m, int roundingMode)
{
    DriveStage                       stage;
    std::vector<float>               y = m.audio;
    const halvory::FloatControlGuard flushToZero;
    std::fesetround(roundingMode);
    std::size_t at = 0;
    for (std::size_t n : m.blocks) {
        for (std::size_t moved = 0; moved < n;) {
            const std::size_t frame = at + moved;
            if (frame % 3000 == 0) {
                stage.setDrive(static_cast<float>((frame / 3000) % 5) * 9.0f);
                stage.setCharacter(static_cast<float>((frame / 3000) % 3) * 0.5f);
            }
            const std::size_t toNext = 3000 - frame % 3000;
            const std::size_t piece  = std::min(n - moved, toNext);
            processOn(path, stage, y.data() + frame, static_cast<std::uint32_t>(piece));
            moved += piece;
        }
        at += n;
    }
    std::fesetround(FE_TONEAREST);
    return y;
}

TEST(DriveStage, SameBitsOnEveryPathSplitAndRoundingMode)
{
    constexpr std::size_t kFrames   = 20000;
    const Material        reference = materialWithBadSamples(kFrames, 256, 5);
    const auto expected = renderedOn(ArithmeticPath::roundToOdd, reference, FE_TONEAREST);
    for (const float y : expected) {
        ASSERT_TRUE(std::isfinite(y));
    }
    struct Case
    {
        std::size_t block;
        int         roundingMode;
    };
    constexpr Case cases[] = {
        {1,   FE_TONEAREST },
        {7,   FE_UPWARD    },
        {64,  FE_DOWNWARD  },
        {0,   FE_TOWARDZERO},
        {256, FE_TONEAREST }
    };
    for (ArithmeticPath path : halvory::test::pathsThisCpuRuns()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << halvory::test::nameOf(path) << ", blocks of "
                                            << c.block << ", rounding " << c.roundingMode);
            const Material m = materialWithBadSamples(kFrames, c.block, 5);
            EXPECT_EQ(firstBitDifference(renderedOn(path, m, c.roundingMode), expected), -1);
        }
    }
}

// A bad sample enters as silence: nothing of it stays in the filters, and once the input is
// silent the output is exact zeros, with no tail of tiny numbers.
TEST(DriveStage, BadSamplesLeaveNoTraceAndSilenceIsExactZero)
{
    Material m     = materialWithBadSamples(12000, 256, 9);
    Material clean = m;
    for (float& x : clean.audio) {
        if (!(std::fabs(x) < DriveStage::kInputLimit)) {
            x = 0.0f;
        }
    }
    for (std::size_t i = 9000; i < 12000; ++i) {
        m.audio[i] = clean.audio[i] = 0.0f;
    }
    const auto y = renderedOn(ArithmeticPath::roundToOdd, m, FE_TONEAREST);
    EXPECT_EQ(firstBitDifference(y, renderedOn(ArithmeticPath::roundToOdd, clean, FE_TONEAREST)),
              -1);
    for (std::size_t i = 9000 + 2 * DriveStage::kHistory + DriveStage::kLatencyFrames; i < y.size();
         ++i) {
        ASSERT_EQ(bitsOf(y[i]), 0u) << i;
    }
}

} // namespace
