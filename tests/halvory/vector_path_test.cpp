// The arithmetic paths against each other. Every vector path the CPU runs against the scalar
// loop over long random material: every rate of the rate table and rings beyond the vector
// loop's window (which a vector path leaves to the scalar loop of its arithmetic), gliding and
// settled controls, doppler on and off, blocks of 1, 7, 64 and random sizes, in-place buffers.
// Every path the CPU runs against the others, with the edges of the float range in the input,
// under every rounding mode a caller may be in.

#include "core/float_control_guard.hpp"
#include "halvory/rotary_engine.hpp"
#include "support/bits.hpp"
#include "support/paths.hpp"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <iterator>
#include <limits>
#include <random>

using halvory::ArithmeticPath;
using halvory::RotaryEngine;
using halvory::test::bitsOf;
using halvory::test::firstBitDifference;
using halvory::test::firstDifference;

namespace
{

struct Material
{
    std::vector<float>       audio, position;
    std::vector<std::size_t> blocks;
};

Material randomMaterial(float rate, std::size_t frames, unsigned seed, std::size_t fixedBlock)
{
    std::mt19937                          random(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    Material                              m;
    double                                turns = 0.0, speed = 3.0;
    for (std::size_t i = 0; i < frames; ++i) {
        if (i % 3000 == 0) {
            speed = (unit(random) - 0.5f) * 60.0f;
        }
        turns += speed / rate;
        m.audio.push_back(unit(random) * 2.0f - 1.0f);
        m.position.push_back(i % 5000 == 7 ? std::numeric_limits<float>::quiet_NaN()
                                           : static_cast<float>(10.0 * turns));
    }
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n =
            fixedBlock != 0 ? fixedBlock : 1 + static_cast<std::size_t>(unit(random) * 700.0f);
        m.blocks.push_back(std::min(n, frames - done));
        done += m.blocks.back();
    }
    return m;
}

// Renders block by block; every few blocks the controls move (gliding) or stay (settled).
// With `inPlace` the audio buffer is also outA's buffer and the position buffer outB's.
std::vector<float> render(ArithmeticPath path, float rate, const Material& m, bool doppler,
                          bool inPlace, unsigned seed)
{
    RotaryEngine engine;
    engine.prepare(rate);
    std::mt19937                          random(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float>                    out;
    std::size_t                           start = 0;
    const halvory::FloatControlGuard      flushToZero;
    for (std::size_t block = 0; block < m.blocks.size(); ++block) {
        if (block % 5 == 0) {
            engine.setDepth(unit(random));
            engine.setMicAngle(unit(random) * 180.0f);
            engine.setCrosstalk(unit(random));
            engine.setLevel(unit(random) * 30.0f - 20.0f);
            engine.setDoppler(doppler ? unit(random) * 0.75f : 0.0f);
        }
        if (block % 10 == 9) {
            engine.reset(); // settled controls, so the settled kernels run too
        }
        const std::size_t  n = m.blocks[block];
        std::vector<float> audio(&m.audio[start], &m.audio[start] + n);
        std::vector<float> position(&m.position[start], &m.position[start] + n);
        std::vector<float> a(n), b(n);
        float*             outA   = inPlace ? audio.data() : a.data();
        float*             outB   = inPlace ? position.data() : b.data();
        const float*       in[2]  = {audio.data(), position.data()};
        float*             dst[2] = {outA, outB};
        engine.processOn(path, in, dst, n);
        out.insert(out.end(), outA, outA + n);
        out.insert(out.end(), outB, outB + n);
        start += n;
    }
    out.push_back(static_cast<float>(engine.writeIndex));
    out.push_back(engine.levelSmoother.current);
    return out;
}

} // namespace

TEST(VectorPath, MatchesTheScalarLoopBitForBit)
{
    std::vector<ArithmeticPath> vectorPaths;
    for (ArithmeticPath path : {ArithmeticPath::avx512, ArithmeticPath::avx2Fma,
                                ArithmeticPath::neon, ArithmeticPath::sse2SoftwareFma}) {
        if (halvory::cpuRuns(path)) {
            vectorPaths.push_back(path);
        }
    }
    ASSERT_FALSE(vectorPaths.empty()); // every x86-64 and AArch64 CPU runs one
    const ArithmeticPath scalarPath = halvory::cpuRuns(ArithmeticPath::hardwareFma)
                                          ? ArithmeticPath::hardwareFma
                                          : ArithmeticPath::roundToOdd;
    const float          rates[]    = {8000.0f,   16000.0f,   22050.0f,  32000.0f,  44100.0f,
                                       48000.0f,  88200.0f,   96000.0f,  176400.0f, 192000.0f,
                                       384000.0f, 600000.0f, // the last ring that fits the window
                                       768000.0f, 1411200.0f, 3072000.0f}; // beyond the window
    unsigned             seed       = 1;
    for (float rate : rates) {
        for (std::size_t fixedBlock :
             {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{64}}) {
            for (bool doppler : {true, false}) {
                const bool inPlace = (seed % 3) == 0;
                SCOPED_TRACE(testing::Message()
                             << rate << " Hz, blocks " << fixedBlock << (doppler ? ", doppler" : "")
                             << (inPlace ? ", in place" : ""));
                const std::size_t frames = fixedBlock == 1 ? 3000 : 20000;
                const Material    m      = randomMaterial(rate, frames, seed, fixedBlock);
                const auto        scalar = render(scalarPath, rate, m, doppler, inPlace, seed);
                for (ArithmeticPath path : vectorPaths) {
                    SCOPED_TRACE(halvory::test::nameOf(path));
                    EXPECT_EQ(
                        firstBitDifference(render(path, rate, m, doppler, inPlace, seed), scalar),
                        -1);
                }
                ++seed;
            }
        }
    }
}

// Ordinary material with the edges of the float range mixed in: infinities, NaN, values that
// overflow inside the interpolation, subnormals and -0, in the audio and the position.
Material withExtremes(Material m, unsigned seed)
{
    const float  extremes[] = {-std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN(),
                               -2e38f,
                               std::numeric_limits<float>::max(),
                               -std::numeric_limits<float>::max(),
                               1e-40f,
                               -0.0f,
                               3e37f};
    std::mt19937 random(seed);
    for (std::size_t i = 0; i < m.audio.size(); i += 200 + random() % 400) {
        m.audio[i]                              = extremes[random() % std::size(extremes)];
        m.position[(i * 7) % m.position.size()] = extremes[random() % std::size(extremes)];
    }
    return m;
}

// The guard leaves the caller's rounding mode alone, so every path must follow the same
// sequence of operations in it: a rewrite that holds only under round-to-nearest (a negation
// folded into a fused instruction, a constant folded at compile time) shows up here.
TEST(VectorPath, EveryPathAgreesUnderEveryCallerRoundingMode)
{
    struct Mode
    {
        int         mode;
        const char* name;
    };
    constexpr Mode modes[] = {
        {FE_TONEAREST,  "to nearest" },
        {FE_UPWARD,     "upward"     },
        {FE_DOWNWARD,   "downward"   },
        {FE_TOWARDZERO, "toward zero"},
    };
    const auto paths = halvory::test::pathsThisCpuRuns();
    unsigned   seed  = 100;
    for (float rate : {16000.0f, 48000.0f, 192000.0f, 768000.0f, 1411200.0f}) {
        const Material m = withExtremes(randomMaterial(rate, 12000, seed, 0), seed);
        for (const Mode& mode : modes) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, rounding " << mode.name);
            std::vector<std::vector<float>> outputs;
            for (ArithmeticPath path : paths) {
                ASSERT_EQ(std::fesetround(mode.mode), 0);
                outputs.push_back(render(path, rate, m, true, false, seed));
                std::fesetround(FE_TONEAREST);
            }
            for (std::size_t p = 1; p < paths.size(); ++p) {
                EXPECT_EQ(firstDifference(outputs[p], outputs[0]), -1)
                    << halvory::test::nameOf(paths[p]) << " against "
                    << halvory::test::nameOf(paths[0]);
            }
        }
        ++seed;
    }
}

// A caller may name any path: one whose instructions this CPU lacks must not fault, it runs
// on a path the CPU has, with the same bits.
TEST(VectorPath, APathTheCpuLacksFallsBackToOneItRuns)
{
    const Material m     = randomMaterial(48000.0f, 4000, 7, 0);
    const auto preferred = render(halvory::preferredArithmeticPath(), 48000.0f, m, true, false, 7);
    for (ArithmeticPath path : halvory::kArithmeticPaths) {
        SCOPED_TRACE(halvory::test::nameOf(path));
        EXPECT_EQ(firstBitDifference(render(path, 48000.0f, m, true, false, 7), preferred), -1);
    }
}

TEST(VectorPath, WholeDelayReadsIgnoreNonFiniteNeighboursOnEveryPath)
{
    // At 32 kHz 0.001 * rate rounds to exactly 32, so doppler 0.5 ms is 16 samples; at
    // position 8.75 microphone A faces the source (cosine exactly 1) and its delay is
    // 30 - 16 = 14, a whole number, while doppler is on.
    for (ArithmeticPath path : halvory::test::pathsThisCpuRuns()) {
        SCOPED_TRACE(halvory::test::nameOf(path));
        auto renderWith = [&](float poison) {
            RotaryEngine engine;
            engine.prepare(32000.0f);
            engine.setDoppler(0.5f);
            engine.setCrosstalk(0.0f);
            engine.reset();
            std::vector<float> audio(200, 0.5f), position(200, 8.75f), a(200), b(200);
            audio[100]                              = poison;
            const float*                     in[2]  = {audio.data(), position.data()};
            float*                           out[2] = {a.data(), b.data()};
            const halvory::FloatControlGuard flushToZero;
            engine.processOn(path, in, out, 200);
            return a;
        };
        const auto clean = renderWith(0.5f);
        for (float poison :
             {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
            const auto poisoned = renderWith(poison);
            // At frames 113, 115 and 116 the poisoned sample is a neighbour of A's read.
            for (std::size_t frame : {113u, 115u, 116u}) {
                EXPECT_EQ(bitsOf(poisoned[frame]), bitsOf(clean[frame])) << frame;
            }
            EXPECT_FALSE(std::isfinite(poisoned[114])); // where it is the sample read
        }
    }
}
