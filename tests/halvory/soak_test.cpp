// Minutes of hard use at 192 kHz: controls and doppler moving all the time, the rotor at
// extreme speeds both ways. Debug builds also assert that every read stays in the history.

#include "core/float_control_guard.hpp"
#include "halvory/rotary_engine.hpp"
#include "support/bits.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using halvory::RotaryEngine;
using halvory::test::bitsOf;

namespace
{

constexpr float       kRate   = 192000.0f;
constexpr std::size_t kFrames = static_cast<std::size_t>(kRate) * 150; // two and a half minutes
constexpr std::size_t kChunk  = 1 << 16;

// The input of frames [start, start + n): noise at full scale, and a rotor whose speed swings
// between -40 and +40 turns a second.
void signalAt(std::size_t start, std::size_t n, std::vector<float>& audio,
              std::vector<float>& position, double& turns)
{
    std::mt19937                          random(static_cast<unsigned>(start));
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(start + i) / kRate;
        audio[i]       = uniform(random);
        turns += 40.0 * std::sin(0.7 * t) * std::sin(5.0 * t) / kRate;
        turns -= std::floor(turns);
        position[i] = static_cast<float>(10.0 * turns);
    }
}

// New targets every `every` frames, so the smoothers never settle.
void moveControls(RotaryEngine& engine, std::size_t step)
{
    const float phase = static_cast<float>(step);
    engine.setDepth(0.5f + 0.5f * std::sin(phase * 0.37f));
    engine.setMicAngle(90.0f + 90.0f * std::sin(phase * 0.23f));
    engine.setCrosstalk(0.5f + 0.5f * std::sin(phase * 0.11f));
    engine.setLevel(std::sin(phase * 0.05f) * 12.0f);
    engine.setDoppler(0.375f + 0.375f * std::sin(phase * 0.71f));
}

struct SoakResult
{
    float              peak   = 0.0f;
    bool               finite = true;
    RotaryEngine       engine;
    std::vector<float> lastBlock;
};

// Processes the soak in blocks whose sizes come from `blockSize`, moving the controls at fixed
// frame positions so that every split sees the same setter calls.
template <class BlockSize> SoakResult soak(BlockSize blockSize)
{
    SoakResult result;
    result.engine.prepare(kRate);
    std::vector<float>               audio(kChunk), position(kChunk), a(kChunk), b(kChunk);
    double                           turns = 0.0;
    const halvory::FloatControlGuard flushToZero;
    constexpr std::size_t            kControlEvery = 4096;
    for (std::size_t start = 0; start < kFrames; start += kChunk) {
        const std::size_t n = std::min(kChunk, kFrames - start);
        signalAt(start, n, audio, position, turns);
        for (std::size_t i = 0; i < n;) {
            if ((start + i) % kControlEvery == 0) {
                moveControls(result.engine, (start + i) / kControlEvery);
            }
            const std::size_t toControl = kControlEvery - (start + i) % kControlEvery;
            const std::size_t frames    = std::min({blockSize(), n - i, toControl});
            const float*      in[2]     = {&audio[i], &position[i]};
            float*            out[2]    = {&a[i], &b[i]};
            result.engine.processOn(halvory::preferredArithmeticPath(), in, out, frames);
            i += frames;
        }
        for (std::size_t i = 0; i < n; ++i) {
            result.finite = result.finite && std::isfinite(a[i]) && std::isfinite(b[i]);
            result.peak   = std::max({result.peak, std::fabs(a[i]), std::fabs(b[i])});
        }
        result.lastBlock.assign(a.begin(), a.begin() + static_cast<long>(n));
    }
    return result;
}

} // namespace

TEST(Soak, MinutesAt192kHzStayFiniteBoundedAndIndependentOfBlockSizes)
{
    const SoakResult whole = soak([] { return kChunk; });
    EXPECT_TRUE(whole.finite);
    // Full-scale input, +12 dB at most and the interpolation's overshoot of 1.25.
    EXPECT_LE(whole.peak, 3.981072f * 1.25f * 1.0001f);
    EXPECT_GT(whole.peak, 0.5f);

    std::mt19937                               random(7);
    std::uniform_int_distribution<std::size_t> sizes(1, 3000);
    const SoakResult                           split = soak([&] { return sizes(random); });
    EXPECT_EQ(halvory::test::firstBitDifference(split.lastBlock, whole.lastBlock), -1);
    EXPECT_EQ(split.engine.writeIndex, whole.engine.writeIndex);
    EXPECT_EQ(split.engine.delayBuffer, whole.engine.delayBuffer);
    for (auto member : {&RotaryEngine::depthSmoother, &RotaryEngine::micAngleSmoother,
                        &RotaryEngine::crosstalkSmoother, &RotaryEngine::dopplerSmoother,
                        &RotaryEngine::levelSmoother}) {
        EXPECT_EQ(bitsOf((split.engine.*member).current), bitsOf((whole.engine.*member).current));
    }
}
