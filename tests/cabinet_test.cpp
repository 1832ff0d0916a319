// The cabinet through its built module, loaded with dlopen() as a host loads it: what a user
// hears from the crossover, the motors, the brake and the bypass. The boundary rules it shares
// with Halvory are in lv2_boundary_test.cpp.

#include "cabinet_instance.hpp"
#include "support/bits.hpp"
#include "support/hosted_plugin.hpp"
#include "support/plugin_library.hpp"
#include "support/tone.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>

using halvory::test::bitsOf;
using halvory::test::firstBitDifference;
using halvory::test::PluginLibrary;
using HostedCabinet = halvory::test::HostedPlugin<halvory::HalvoryCabinetPlugin>;

namespace
{

constexpr double kRate = 48000.0;

class Cabinet : public testing::Test
{
protected:
    PluginLibrary library{HALVORY_CABINET_PATH};
};

std::vector<float> noise(std::size_t frames, unsigned seed = 3)
{
    return halvory::test::noise(frames, seed, 0.5f);
}

// One rotor alone, heard so that microphone A's level is the rotor's gain itself: depth 1,
// both microphones at position 0, no crosstalk or doppler. Each rotor gets a tone well inside
// its band (the amplifier's high-pass takes DC away, the horn driver's roll-off the Nyquist
// frequency), whose period divides a block; microphone A's level over one period then carries
// (1 + cos(angle)) / 2 times the tone's level, which is 0 once a turn.
struct Rotor
{
    const char* name;
    const char* slow;
    const char* fast;
    float       balance;
    std::size_t period; // of its tone, in frames
};
constexpr Rotor kHorn = {"horn", "hornSlow", "hornFast", 1.0f, 8};   // 6 kHz
constexpr Rotor kDrum = {"drum", "drumSlow", "drumFast", -1.0f, 96}; // 500 Hz

void listenTo(HostedCabinet& cabinet, const Rotor& rotor)
{
    for (const char* control : {"hornDepth", "drumDepth"}) {
        cabinet.control(control) = 1.0f;
    }
    for (const char* control : {"hornDoppler", "drumDoppler", "micAngle", "crosstalk"}) {
        cabinet.control(control) = 0.0f;
    }
    cabinet.control("balance") = rotor.balance;
}

std::vector<float> rotorInput(const Rotor& rotor, std::size_t frames)
{
    return halvory::test::sine(kRate / static_cast<double>(rotor.period), kRate, frames);
}

// The rotor's gain from microphone A: the level over one period of the tone, centred on each
// frame, as a share of its largest. A sum over a whole period of a steady tone does not depend
// on the tone's phase, and a centred one puts the gain's minima where the rotor's are.
std::vector<float> rotorGain(const Rotor& rotor, const std::vector<float>& a)
{
    const std::size_t   p = rotor.period;
    std::vector<double> rms(a.size(), 0.0);
    double              largest = 0.0;
    for (std::size_t i = p / 2; i + p - p / 2 <= a.size(); ++i) {
        double energy = 0.0;
        for (std::size_t j = i - p / 2; j < i - p / 2 + p; ++j) {
            energy += static_cast<double>(a[j]) * static_cast<double>(a[j]);
        }
        rms[i]  = std::sqrt(energy / static_cast<double>(p));
        largest = std::max(largest, rms[i]);
    }
    // The ends, without a whole period around them, count as a minimum cut off, which
    // facingAway leaves out.
    std::vector<float> gain(a.size(), 0.0f);
    for (std::size_t i = p / 2; i + p - p / 2 <= a.size(); ++i) {
        gain[i] = static_cast<float>(rms[i] / largest);
    }
    return gain;
}

// The times, in seconds, at which the rotor faced away from microphone A: the minima of |A|.
std::vector<double> facingAway(const std::vector<float>& a, std::size_t from)
{
    std::vector<double> times;
    while (from < a.size() && std::fabs(a[from]) < 0.05f) {
        ++from; // a minimum cut off by the start would give a wrong time
    }
    for (std::size_t i = from; i < a.size();) {
        if (std::fabs(a[i]) >= 0.05f) {
            ++i;
            continue;
        }
        std::size_t lowest = i;
        for (; i < a.size() && std::fabs(a[i]) < 0.05f; ++i) {
            lowest = std::fabs(a[i]) < std::fabs(a[lowest]) ? i : lowest;
        }
        if (i < a.size()) { // and one cut off by the end
            times.push_back(static_cast<double>(lowest) / kRate);
        }
    }
    return times;
}

} // namespace

// With the rotors still and no level sweep, what is left is the voicing: the level in dB, from
// the filters' analog prototypes at the bilinear transform's warped frequencies (48 kHz): the
// first-order high-pass at 35 Hz times the crossover's bands at 800 Hz, the horn's through a
// fourth-order Butterworth low-pass at 8 kHz, the drum's through a second-order one at 2.5 kHz.
// 0.1 dB covers the measurement's window.
struct Voiced
{
    double hz;
    double db;
};
constexpr Voiced kVoicing[] = {
    {20.0,    -6.09 },
    {35.0,    -3.01 },
    {50.0,    -1.73 },
    {150.0,   -0.23 },
    {500.0,   -0.04 },
    {800.0,   -0.09 },
    {1200.0,  -0.12 },
    {2000.0,  -0.07 },
    {3000.0,  -0.03 },
    {6000.0,  -0.30 },
    {8000.0,  -3.01 },
    {12000.0, -19.14},
    {16000.0, -38.17},
    {20000.0, -64.84},
};

std::array<double, 2> stillLevelsDb(const PluginLibrary& library, double hz, float balance)
{
    HostedCabinet cabinet(library);
    cabinet.control("brake") = 1.0f; // still from the first frame
    for (const char* control : {"hornDepth", "drumDepth", "hornDoppler", "drumDoppler"}) {
        cabinet.control(control) = 0.0f;
    }
    cabinet.control("balance") = balance;
    cabinet.activate();
    const auto            out = cabinet.render(halvory::test::sine(hz, kRate, 60000));
    std::array<double, 2> db{};
    for (int m = 0; m < 2; ++m) {
        db[m] = 20.0 * std::log10(halvory::test::amplitudeAt(out[m], hz, kRate, 12000));
    }
    return db;
}

TEST_F(Cabinet, WithRotorsStillTheLevelIsTheVoicingsFrom20HzTo20kHz)
{
    for (const Voiced& v : kVoicing) {
        SCOPED_TRACE(v.hz);
        for (double db : stillLevelsDb(library, v.hz, 0.0f)) {
            EXPECT_NEAR(db, v.db, 0.1);
        }
    }
}

TEST_F(Cabinet, TheHornAloneFallsAtLeast10dBFromItsMidrangeTo12And16kHz)
{
    // The compression driver's roll-off, heard through the horn alone (the same levels as the
    // whole cabinet's there, where the drum's band has nothing left).
    double midrange = -1000.0;
    for (double hz : {2000.0, 3000.0, 4000.0}) {
        midrange = std::max(midrange, stillLevelsDb(library, hz, 1.0f)[0]);
    }
    const Voiced cases[] = {
        {12000.0, -19.14},
        {16000.0, -38.17},
    };
    for (const Voiced& c : cases) {
        SCOPED_TRACE(c.hz);
        const double db = stillLevelsDb(library, c.hz, 1.0f)[0];
        EXPECT_NEAR(db, c.db, 0.1);
        EXPECT_LT(db - midrange, -10.0);
    }
}

TEST_F(Cabinet, NoDCReachesTheOutput)
{
    // A constant input, the rotors turning (the drum's sweep would move any DC that came
    // through): the amplifier's high-pass has taken it out within a second.
    HostedCabinet cabinet(library, kRate, 4800);
    cabinet.control("fast") = 1.0f;
    cabinet.activate();
    const std::vector<float> x(4800, 0.5f);
    std::array<double, 2>    largest{};
    for (int block = 0; block < 20; ++block) {
        const auto out = cabinet.render(x);
        for (int m = 0; block >= 10 && m < 2; ++m) {
            for (float y : out[m]) {
                largest[m] = std::max(largest[m], std::fabs(static_cast<double>(y)));
            }
        }
    }
    for (double peak : largest) {
        EXPECT_LT(peak, 1e-4);
    }
}

TEST_F(Cabinet, EachRotorFollowsTheSwitchWithItsOwnTime)
{
    struct Case
    {
        const Rotor& rotor;
        bool         toFast;
        const char*  timeControl;
        double       seconds;
    };
    const Case cases[] = {
        {kHorn, true,  "hornSpinUp",   0.4},
        {kHorn, false, "hornSpinDown", 0.8},
        {kDrum, true,  "drumSpinUp",   1.2},
        {kDrum, false, "drumSpinDown", 1.4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rotor.name << " " << c.timeControl);
        HostedCabinet cabinet(library, kRate, 4800);
        listenTo(cabinet, c.rotor);
        cabinet.control(c.timeControl) = static_cast<float>(c.seconds);
        const double slow              = cabinet.control(c.rotor.slow);
        const double fast              = cabinet.control(c.rotor.fast);
        const double from = c.toFast ? slow : fast, to = c.toFast ? fast : slow;
        const double switchAt   = 1.0;
        cabinet.control("fast") = c.toFast ? 0.0f : 1.0f;
        cabinet.activate();
        const std::vector<float> input = rotorInput(c.rotor, 4800);
        std::vector<float>       a;
        for (int block = 0; block < 110; ++block) { // 0.1 s each
            if (block == 10) {
                cabinet.control("fast") = c.toFast ? 1.0f : 0.0f;
            }
            const auto out = cabinet.render(input);
            a.insert(a.end(), out[0].begin(), out[0].end());
        }
        a = rotorGain(c.rotor, a);
        // Turns travelled by time t if the speed follows the time constant from the switch.
        auto turnsBy = [&](double t) {
            if (t < switchAt) {
                return from * (t - switchAt);
            }
            const double since = t - switchAt;
            return to * since + (from - to) * c.seconds * (1.0 - std::exp(-since / c.seconds));
        };
        const std::vector<double> away = facingAway(a, 4800);
        ASSERT_GT(away.size(), 10u);
        for (std::size_t k = 1; k < away.size(); ++k) {
            SCOPED_TRACE(away[k]);
            EXPECT_NEAR(turnsBy(away[k]) - turnsBy(away[k - 1]), 1.0, 0.003);
        }
        // By the end the rotor turns at its new speed.
        const std::size_t last = away.size() - 1;
        EXPECT_NEAR(1.0 / (away[last] - away[last - 1]), to, 0.01 * to + 0.01);
    }
}

TEST_F(Cabinet, BrakeStopsEachRotorAndReleaseStartsItAgain)
{
    struct Case
    {
        const Rotor& rotor;
        const char*  timeControl;
        float        seconds;
    };
    const Case cases[] = {
        {kHorn, "hornSpinDown", 0.2f},
        {kDrum, "drumSpinDown", 0.4f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotor.name);
        HostedCabinet cabinet(library, kRate, 4800);
        listenTo(cabinet, c.rotor);
        cabinet.control(c.timeControl) = c.seconds;
        cabinet.control("fast")        = 1.0f;
        cabinet.activate();
        const std::vector<float> input = rotorInput(c.rotor, 4800);
        std::vector<float>       a;
        const int braked = 5, released = 5 + static_cast<int>(30.0f * c.seconds / 0.1f);
        for (int block = 0; block < released + 30; ++block) {
            cabinet.control("brake") = (block >= braked && block < released) ? 1.0f : 0.0f;
            const auto out           = cabinet.render(input);
            a.insert(a.end(), out[0].begin(), out[0].end());
        }
        a               = rotorGain(c.rotor, a);
        const auto span = [&](int fromBlock, int toBlock) {
            float low = 1.0f, high = 0.0f;
            for (long i = 4800L * fromBlock; i < 4800L * toBlock; ++i) {
                low  = std::min(low, std::fabs(a[static_cast<std::size_t>(i)]));
                high = std::max(high, std::fabs(a[static_cast<std::size_t>(i)]));
            }
            return high - low;
        };
        EXPECT_GT(span(1, braked), 0.9f); // turning fast: the level sweeps the whole way
        // The last second of the brake: the level stands still.
        EXPECT_LT(span(released - 10, released), 1e-6f);
        // Released, the rotor spins up again and faces away from the microphone turn after turn.
        const std::vector<float> after(a.begin() + 4800L * released, a.end());
        EXPECT_GE(facingAway(after, 0).size(), 5u);
    }
}

TEST_F(Cabinet, BypassedTheOutputIsTheDryInputDelayedByTheReportedLatency)
{
    struct Case
    {
        double rate;
        float  latency;
    };
    constexpr Case cases[] = {
        {44100.0, 41.0f},
        {48000.0, 44.0f},
        {96000.0, 86.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        HostedCabinet cabinet(library, c.rate, 1000);
        cabinet.control("enabled") = 0.0f;
        cabinet.activate();
        EXPECT_EQ(cabinet.latency, c.latency); // known before the first run
        std::vector<float> x = noise(5000);
        x[0]                 = 1.0f; // an impulse first: silence before it comes out
        const auto out       = cabinet.render(x);
        EXPECT_EQ(cabinet.latency, c.latency);
        const auto delay = static_cast<std::size_t>(c.latency);
        for (std::size_t i = 0; i < x.size(); ++i) {
            const float dry = i < delay ? 0.0f : x[i - delay];
            ASSERT_EQ(bitsOf(out[0][i]), bitsOf(dry)) << i;
            ASSERT_EQ(bitsOf(out[1][i]), bitsOf(dry)) << i;
        }
    }
}

TEST_F(Cabinet, BypassCrossfadesWithoutAStepOfItsOwn)
{
    // Rotors turning with doppler: the wet and dry sounds differ everywhere.
    const std::vector<float> tone = [] {
        std::vector<float> x = halvory::test::sine(440.0, kRate, 96000, 0.5);
        const auto         y = halvory::test::sine(3100.0, kRate, 96000, 0.2);
        for (std::size_t i = 0; i < x.size(); ++i) {
            x[i] += y[i];
        }
        return x;
    }();
    constexpr std::uint32_t block = 240; // 5 ms
    // enabled per block: off at 0.5 s, on at 1 s, and off and on again within one fade.
    auto enabledAt = [](std::size_t k) {
        return !((k >= 100 && k < 200) || (k >= 300 && k < 302));
    };
    auto render = [&](int mode) { // 0 always on, 1 always off, 2 switched
        HostedCabinet cabinet(library, kRate, block);
        cabinet.control("fast")    = 1.0f;
        cabinet.control("enabled") = mode == 1 ? 0.0f : 1.0f;
        cabinet.activate();
        std::array<std::vector<float>, 2> out;
        for (std::size_t k = 0; k < tone.size() / block; ++k) {
            if (mode == 2) {
                cabinet.control("enabled") = enabledAt(k) ? 1.0f : 0.0f;
            }
            const auto part = cabinet.render(
                std::vector<float>(tone.begin() + static_cast<long>(k * block),
                                   tone.begin() + static_cast<long>((k + 1) * block)));
            for (int m = 0; m < 2; ++m) {
                out[m].insert(out[m].end(), part[m].begin(), part[m].end());
            }
        }
        return out;
    };
    const auto wet = render(0), dry = render(1), switched = render(2);
    auto       largestStep = [](const std::vector<float>& y) {
        float step = 0.0f;
        for (std::size_t i = 1; i < y.size(); ++i) {
            step = std::max(step, std::fabs(y[i] - y[i - 1]));
        }
        return step;
    };
    for (int m = 0; m < 2; ++m) {
        SCOPED_TRACE(m == 0 ? "A" : "B");
        const float own = std::max(largestStep(wet[m]), largestStep(dry[m]));
        EXPECT_LE(largestStep(switched[m]), own);
        // Once a fade is over, the output is the dry or the wet sound itself.
        auto same = [&](const std::vector<float>& want, std::size_t from, std::size_t to) {
            return firstBitDifference(
                std::vector<float>(switched[m].begin() + static_cast<long>(from),
                                   switched[m].begin() + static_cast<long>(to)),
                std::vector<float>(want.begin() + static_cast<long>(from),
                                   want.begin() + static_cast<long>(to)));
        };
        const std::size_t fade = 960;
        EXPECT_EQ(same(wet[m], 0, 100 * block), -1);
        EXPECT_EQ(same(dry[m], 100 * block + fade, 200 * block), -1);
        EXPECT_EQ(same(wet[m], 200 * block + fade, 300 * block), -1);
        EXPECT_EQ(same(wet[m], 302 * block + fade, tone.size()), -1);
    }
}

TEST_F(Cabinet, ControlsWrittenBeforeTheFirstRunApplyWithoutAGlide)
{
    // As a host such as lv2file does: activate, write the values, run. The result must be the
    // one of values that were there at activation, with nothing gliding from the defaults.
    const std::pair<const char*, float> settings[] = {
        {"fast",        1.0f   },
        {"crossover",   2000.0f},
        {"hornDepth",   0.9f   },
        {"drumDoppler", 0.7f   },
        {"micAngle",    130.0f },
        {"balance",     0.4f   },
        {"level",       -7.0f  },
        {"hornSpinUp",  3.0f   },
    };
    const std::vector<float> x      = noise(20000);
    auto                     render = [&](bool beforeActivate) {
        HostedCabinet cabinet(library);
        auto          write = [&] {
            for (const auto& [symbol, value] : settings) {
                cabinet.control(symbol) = value;
            }
        };
        if (beforeActivate) {
            write();
        }
        cabinet.activate();
        if (!beforeActivate) {
            write();
        }
        return cabinet.render(x);
    };
    const auto atActivation = render(true), afterActivation = render(false);
    EXPECT_EQ(firstBitDifference(afterActivation[0], atActivation[0]), -1);
    EXPECT_EQ(firstBitDifference(afterActivation[1], atActivation[1]), -1);
}
