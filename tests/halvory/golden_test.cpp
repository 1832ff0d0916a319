// The engine against a plain transcription of its arithmetic, and both against digests taken
// once from that transcription: a change that moves one bit of one sample fails here.

#include "core/float_control_guard.hpp"
#include "halvory/rotary_engine.hpp"
#include "support/bits.hpp"
#include "support/paths.hpp"
#include "support/reference_model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>

using halvory::ArithmeticPath;
using halvory::RotaryEngine;
using halvory::test::digestOf;
using halvory::test::firstBitDifference;
using halvory::test::ReferenceRotary;

namespace
{

// One row fixes everything its digest depends on: rate times seconds gives the frame count (48000
// * 3 = 144000) and the seed gives the material. Changing a field, or the order in which Material
// draws its random numbers, needs a new digest.
struct Scenario
{
    float         rate;
    float         seconds;
    unsigned      seed;
    std::uint64_t digest; // FNV-1a of outA then outB, taken from the reference transcription
};

constexpr Scenario kScenarios[] = {
    {48000.0f, 3.0f, 11u, 0x3a4e2c94b550888ull },
    {44100.0f, 2.0f, 12u, 0xc86acb1faa43acbdull},
    {96000.0f, 1.5f, 13u, 0xec96d5780d78a55ull },
    {16000.0f, 3.0f, 14u, 0xd5525ff6063970fcull},
    {8000.0f,  3.0f, 15u, 0x4e18b632f71890dbull},
};

struct Controls
{
    float depth, micAngle, crosstalk, levelDb, doppler;
};

// Varied material: a chord with noise and silent stretches, a rotor that speeds up, reverses,
// jumps and now and then reads garbage, and controls that change between blocks, past their
// bounds too, so that the smoothers glide most of the time.
struct Material
{
    std::vector<float>       audio, position;
    std::vector<std::size_t> blockEnds;
    std::vector<Controls>    controls; // applied before the block of the same index

    // Noise, rotor speed, block lengths and controls all draw from one generator, so an added or
    // dropped draw shifts everything after it. Silent frames skip the noise draw, which makes the
    // silence pattern part of that sequence too.
    Material(const Scenario& s)
    {
        std::mt19937                          random(s.seed);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        const auto                            frames = static_cast<std::size_t>(s.rate * s.seconds);
        audio.resize(frames);
        position.resize(frames);
        float turns = 0.0f, speed = 0.8f;
        for (std::size_t i = 0; i < frames; ++i) {
            const float t      = static_cast<float>(i) / s.rate;
            // The fourth of every five stretches of 9000 frames is silent: frames 27000 to 35999,
            // then 72000 to 80999. A scenario shorter than 27000 frames has no silence.
            const bool  silent = (i / 9000) % 5 == 3;
            audio[i]           = silent ? 0.0f
                                        : 0.3f * std::sin(6.2831855f * 220.0f * t) +
                                    0.2f * std::sin(6.2831855f * 277.18f * t) +
                                    0.1f * (unit(random) - 0.5f);
            if (i % 4000 == 0) {
                // The draw minus 0.3, times 14, gives speeds from -4.2 to 9.8 turns a second.
                speed = (unit(random) - 0.3f) * 14.0f; // turns per second, either direction
            }
            // The sum is never wrapped, so positions leave the range 0 to 10 on either side and
            // the renderers have to fold them.
            turns += speed / s.rate;
            position[i] = 10.0f * turns;
            // Only the stored position is spoiled; `turns` keeps its value, so the next frame
            // jumps back to where the rotor would have been.
            if (i % 9973 == 17) {
                position[i] = std::numeric_limits<float>::quiet_NaN();
            }
            if (i % 7919 == 5) {
                position[i] = -std::numeric_limits<float>::infinity();
            }
        }
        for (std::size_t end = 0; end < frames;) {
            // Adding 1 makes every block at least one frame long, so the loop always advances and
            // no block is empty. The stored ends are exclusive, and the last one is cut to the
            // frame count.
            end += 1 + static_cast<std::size_t>(unit(random) * 900.0f);
            blockEnds.push_back(std::min(end, frames));
            const bool change = unit(random) < 0.3f;
            Controls   c =
                controls.empty() ? Controls{0.4f, 90.0f, 0.3f, -8.0f, 0.0f} : controls.back();
            if (change) {
                // Braces evaluate their elements from left to right, so the draws happen in a
                // fixed order. As arguments of a function call their order would be up to the
                // compiler, and the digests with it.
                c = {unit(random) * 1.2f - 0.1f, unit(random) * 200.0f - 10.0f,
                     unit(random) * 1.2f - 0.1f, unit(random) * 80.0f - 65.0f,
                     unit(random) < 0.25f ? 0.75f : unit(random) * 0.9f};
            }
            controls.push_back(c);
        }
    }
};

struct Rendering
{
    std::vector<float> a, b;
    // The digest of `a` is the starting value for `b`, so swapping the two channels changes the
    // result.
    std::uint64_t      digest() const { return digestOf(b, digestOf(a)); }
};

// Has to stay in step with renderEngine: same block bounds, controls set before their block, and
// flush-to-zero held throughout. A difference in any of these would show up as a difference in
// arithmetic.
Rendering renderReference(const Scenario& s, const Material& m)
{
    ReferenceRotary reference(s.rate);
    Rendering       out{std::vector<float>(m.audio.size()), std::vector<float>(m.audio.size())};
    halvory::FloatControlGuard flushToZero;
    std::size_t                start = 0;
    for (std::size_t block = 0; block < m.blockEnds.size(); ++block) {
        const Controls& c = m.controls[block];
        reference.setControls(c.depth, c.micAngle, c.crosstalk, c.levelDb, c.doppler);
        const std::size_t end = m.blockEnds[block];
        reference.render(&m.audio[start], &m.position[start], &out.a[start], &out.b[start],
                         end - start);
        start = end;
    }
    return out;
}

// No reset follows the setters, so a changed control glides into its block instead of landing at
// once. The glides carry on from block to block because one engine renders the whole material.
Rendering renderEngine(const Scenario& s, const Material& m, ArithmeticPath path)
{
    RotaryEngine engine;
    engine.prepare(s.rate);
    Rendering out{std::vector<float>(m.audio.size()), std::vector<float>(m.audio.size())};
    halvory::FloatControlGuard flushToZero;
    std::size_t                start = 0;
    for (std::size_t block = 0; block < m.blockEnds.size(); ++block) {
        const Controls& c = m.controls[block];
        engine.setDepth(c.depth);
        engine.setMicAngle(c.micAngle);
        engine.setCrosstalk(c.crosstalk);
        engine.setLevel(c.levelDb);
        engine.setDoppler(c.doppler);
        const std::size_t end    = m.blockEnds[block];
        const float*      in[2]  = {&m.audio[start], &m.position[start]};
        float*            dst[2] = {&out.a[start], &out.b[start]};
        engine.processOn(path, in, dst, end - start);
        start = end;
    }
    return out;
}

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// Scenario. Without it a failing case would be printed as raw bytes.
void PrintTo(const Scenario& s, std::ostream* os)
{
    *os << s.rate << " Hz, " << s.seconds << " s, seed " << s.seed;
}

class GoldenOutput : public testing::TestWithParam<Scenario>
{};

} // namespace

TEST_P(GoldenOutput, ReferenceTranscriptionMatchesItsDigest)
{
    const Scenario& s         = GetParam();
    const Rendering reference = renderReference(s, Material(s));
    // The digest stands for real sound: finite everywhere and far from silent.
    float peak = 0.0f;
    for (const std::vector<float>* channel : {&reference.a, &reference.b}) {
        for (float v : *channel) {
            // This check has to come before the peak: fmax ignores a NaN operand, so the peak
            // alone would hide one.
            ASSERT_TRUE(std::isfinite(v));
            peak = std::fmax(peak, std::fabs(v));
        }
    }
    EXPECT_GT(peak, 0.2f);
    EXPECT_EQ(reference.digest(), s.digest) << std::hex << "0x" << reference.digest();
}

TEST_P(GoldenOutput, EveryArithmeticPathMatchesTheReferenceBitForBit)
{
    const Scenario& s = GetParam();
    const Material  material(s);
    const Rendering reference = renderReference(s, material);
    for (ArithmeticPath path : halvory::test::pathsThisCpuRuns()) {
        SCOPED_TRACE(halvory::test::nameOf(path));
        const Rendering engine = renderEngine(s, material, path);
        EXPECT_EQ(firstBitDifference(engine.a, reference.a), -1);
        EXPECT_EQ(firstBitDifference(engine.b, reference.b), -1);
        // If the engine and the reference drifted together, the two comparisons above would still
        // pass; the stored digest would not.
        EXPECT_EQ(engine.digest(), s.digest);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, GoldenOutput, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<Scenario>& info) {
                             // Test names may hold only letters, digits and underscores, and
                             // to_string of a float would add a decimal point. Names must also be
                             // unique, so two scenarios whose rates share a whole part would
                             // clash.
                             return std::to_string(static_cast<int>(info.param.rate)) + "Hz";
                         });
