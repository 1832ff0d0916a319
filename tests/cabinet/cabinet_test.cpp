// The cabinet through its built module, loaded with dlopen() as a host loads it: what a user
// hears from the crossover, the motors, the brake, the ways the sound takes to the microphones
// and the bypass. The boundary rules it shares with Halvory are in lv2_boundary_test.cpp.

#include "analysis/tone.hpp"
#include "analysis/tone_bins.hpp"
#include "cabinet_instance.hpp"
#include "cabinet_parameter_specs.hpp"
#include "support/bits.hpp"
#include "support/hosted_plugin.hpp"
#include "support/plugin_library.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>

using halvory::test::bitsOf;
using halvory::test::firstBitDifference;
using halvory::test::PluginLibrary;
using HostedCabinet         = halvory::test::HostedPlugin<halvory::HalvoryCabinetPlugin>;
using HostedStereoInCabinet = halvory::test::HostedPlugin<halvory::HalvoryCabinetStereoInPlugin>;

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
    return halvory::analysis::noise(frames, seed, 0.5f);
}

// One rotor alone, heard so that microphone A's level follows the rotor's angle alone: depth 1,
// both microphones at the front, no crosstalk, doppler or room. The level is highest while the
// rotor's source faces the microphone and lowest, `lowest` of that, while it faces away: the
// way is longer then and the beam turned from it (the leakage, which does not turn, keeps the
// drum's well up). Each rotor gets a tone well inside its band (the amplifier's high-pass takes
// DC away, the horn driver's roll-off the Nyquist frequency), whose period divides a block.
struct Rotor
{
    const char*         name;
    const char*         slow;
    const char*         fast;
    float               balance;
    std::size_t         period; // of its tone, in frames
    float               lowest;
    halvory::MotorModel halvory::CabinetEngine::*motor;
};
constexpr Rotor kHorn = {
    "horn", "hornSlow", "hornFast", 1.0f, 8, 0.20f, &halvory::CabinetEngine::hornMotor}; // 6 kHz
constexpr Rotor kDrum = {
    "drum", "drumSlow", "drumFast", -1.0f, 96, 0.58f, &halvory::CabinetEngine::drumMotor}; // 500 Hz

void listenTo(HostedCabinet& cabinet, const Rotor& rotor)
{
    for (const char* control : {"hornDepth", "drumDepth"}) {
        cabinet.control(control) = 1.0f;
    }
    // The amplifier at its cleanest too, so that what moves is the rotor's doing: driven, the
    // full-scale tone leaves far fewer of its periods the same to the bit as the one before,
    // which the brake's test judges the stop by.
    for (const char* control :
         {"hornDoppler", "drumDoppler", "micAngle", "crosstalk", "room", "drive", "character"}) {
        cabinet.control(control) = 0.0f;
    }
    cabinet.control("balance") = rotor.balance;
}

std::vector<float> rotorInput(const Rotor& rotor, std::size_t frames, double amplitude = 1.0)
{
    return halvory::analysis::sine(kRate / static_cast<double>(rotor.period), kRate, frames,
                                   amplitude);
}

// The rotor's gain from one microphone: the level of its tone around each frame, as a share of
// its largest. The tone's square is averaged over one period three times over, a bell three
// periods wide: a whole number of periods of a steady tone does not depend on its phase, and
// with the bell neither does a level that rises, falls or turns round within it (up to the third
// order), so that a broad minimum is still found where it is.
std::vector<float> rotorGain(const Rotor& rotor, const std::vector<float>& a)
{
    const std::size_t   p = rotor.period;
    std::vector<double> energy(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        energy[i] = static_cast<double>(a[i]) * static_cast<double>(a[i]);
    }
    // Frames [first, end) hold means over whole periods.
    std::size_t first = 0, end = a.size();
    for (int pass = 0; pass < 3; ++pass) {
        std::vector<double> mean(a.size(), 0.0);
        for (std::size_t i = first + p / 2; i + p - p / 2 <= end; ++i) {
            for (std::size_t j = i - p / 2; j < i - p / 2 + p; ++j) {
                mean[i] += energy[j];
            }
            mean[i] /= static_cast<double>(p);
        }
        energy = mean;
        first += p / 2;
        end -= p - p / 2 - 1;
    }
    const double largest = *std::max_element(energy.begin(), energy.end());
    // The ends, without whole periods around them, count as a minimum cut off, which
    // facingAway leaves out.
    std::vector<float> gain(a.size(), 0.0f);
    for (std::size_t i = first; i < end; ++i) {
        gain[i] = static_cast<float>(std::sqrt(energy[i] / largest));
    }
    return gain;
}

// The times, in seconds, at which the rotor faced away from the microphone whose gain this is:
// the lowest point of each stretch in which the gain stays within a quarter of its swing above
// its lowest.
std::vector<double> facingAway(const Rotor& rotor, const std::vector<float>& gain, std::size_t from)
{
    const float low = 0.75f * rotor.lowest + 0.25f;
    while (from < gain.size() && gain[from] < low) {
        ++from; // a minimum cut off by the start would give a wrong time
    }
    std::vector<double> times;
    for (std::size_t i = from; i < gain.size();) {
        if (gain[i] >= low) {
            ++i;
            continue;
        }
        std::size_t lowest = i;
        for (; i < gain.size() && gain[i] < low; ++i) {
            lowest = gain[i] < gain[lowest] ? i : lowest;
        }
        if (i < gain.size()) { // and one cut off by the end
            times.push_back(static_cast<double>(lowest) / kRate);
        }
    }
    return times;
}

// The cabinet's own engine in this process, set as the module sets its own: the table's defaults,
// then `controls`. Its motors are the model that the module's rotors must follow.
std::unique_ptr<halvory::CabinetEngine>
referenceCabinet(const std::vector<std::pair<const char*, float>>& controls)
{
    auto engine = std::make_unique<halvory::CabinetEngine>();
    for (const auto& spec : halvory::kCabinetParameterSpecs) {
        (engine.get()->*spec.setter)(spec.defaultValue);
    }
    for (const auto& [symbol, value] : controls) {
        for (const auto& spec : halvory::kCabinetParameterSpecs) {
            if (std::string(spec.name) == symbol) {
                (engine.get()->*spec.setter)(value);
            }
        }
    }
    engine->prepare(static_cast<float>(kRate));
    return engine;
}

// The horn alone, heard without crosstalk or the room; a tone of `hz` for a second to settle and
// `seconds` more, which come back.
std::array<std::vector<float>, 2> hornAlone(HostedCabinet& cabinet, double hz, double seconds)
{
    cabinet.control("balance")   = 1.0f;
    cabinet.control("crosstalk") = 0.0f;
    cabinet.control("room")      = 0.0f;
    cabinet.activate();
    const auto frames = static_cast<std::size_t>((1.0 + seconds) * kRate);
    auto       out    = cabinet.render(halvory::analysis::sine(hz, kRate, frames));
    for (std::vector<float>& y : out) {
        y.erase(y.begin(), y.begin() + static_cast<long>(kRate));
    }
    return out;
}

// The complex envelope of the tone of `hz` in y: y times e^(-i 2 pi hz t), entry i its mean over
// frames [i, i + frames). Over a whole number of the tone's periods the mean takes out the
// component at twice its frequency.
std::vector<std::complex<double>> envelopeOf(const std::vector<float>& y, double hz,
                                             std::size_t frames)
{
    std::vector<std::complex<double>> turned(y.size());
    for (std::size_t i = 0; i < y.size(); ++i) {
        const double phase = -2.0 * M_PI * hz * static_cast<double>(i) / kRate;
        turned[i]          = static_cast<double>(y[i]) * std::polar(1.0, phase);
    }
    std::vector<std::complex<double>> z(y.size() + 1 - frames);
    std::complex<double>              sum = 0.0;
    for (std::size_t i = 0; i < y.size(); ++i) {
        sum += turned[i] - (i >= frames ? turned[i - frames] : 0.0);
        if (i + 1 >= frames) {
            z[i + 1 - frames] = sum / static_cast<double>(frames);
        }
    }
    return z;
}

// A tone of `hz` (a multiple of 10) at `dbfs` through the cabinet with its rotors still from the
// first frame, so that everything after the amplifier's tubes is a fixed filter: what the tubes
// add shows as the tone's harmonics, and what they fold back (aliasing) as any other component.
// Microphone A's second second, in bins of 10 Hz.
halvory::analysis::ToneAnalysis throughTheTubes(const PluginLibrary& library, double rate,
                                                double hz, double dbfs, float drive)
{
    HostedCabinet cabinet(library, rate, 4096);
    cabinet.control("brake") = 1.0f;
    cabinet.control("drive") = drive;
    cabinet.activate();
    const auto second = static_cast<std::size_t>(rate);
    const auto out =
        cabinet.render(halvory::analysis::sine(hz, rate, 2 * second, std::pow(10.0, dbfs / 20.0)));
    const std::size_t bins = second / 10;
    return halvory::analysis::analysed(halvory::analysis::binAmplitudes(out[0], second, bins),
                                       static_cast<std::size_t>(hz / 10.0));
}

} // namespace

// With the rotors still, no level sweep and the room off, what is left is the voicing and each
// rotor's two paths that neither turn nor reflect. The level in dB, from the filters' analog
// prototypes at the bilinear transform's warped frequencies (48 kHz): the first-order high-pass
// at 35 Hz times the crossover's bands at 800 Hz; the horn's through its driver's resonance (a
// second-order high-pass at 1.09 kHz of Q 1.62, peaking near 1.3 kHz, and 6 dB up for the
// horn-loaded driver's efficiency) and a fourth-order Butterworth low-pass at 8 kHz, the drum's
// through a second-order Butterworth low-pass at 2.5 kHz and its box's second-order high-pass at
// 60 Hz of Q 0.8; and each band heard twice: first the leakage from the rotor's base (a tenth of
// the horn's band below its mouth's first-order 1.1 kHz, half of the drum's), then the direct
// sound, which takes the horn's 0.3 m and the drum's 0.15 m more (42 and 21 frames, through the
// four-point read). The drum's driver sits 0.15 m farther back, so both direct sounds arrive
// together and the bands meet in step at the crossover; the leakage still combs the level a little.
// Above a quarter of the rate the amplifier's own filters, around its tubes at four times the rate,
// roll off as its output transformer would, by a further 3.72 dB at 16 kHz and 28.6 dB at 20 kHz
// (measured). 0.1 dB covers the measurement's window.
struct Voiced
{
    double hz;
    double db;
};
constexpr Voiced kVoicing[] = {
    {20.0,    -21.50},
    {35.0,    -8.72 },
    {50.0,    -2.11 },
    {150.0,   3.31  },
    {500.0,   -0.02 },
    {800.0,   -2.68 },
    {1200.0,  9.53  },
    {2000.0,  7.59  },
    {3000.0,  6.62  },
    {6000.0,  6.05  },
    {8000.0,  3.11  },
    {12000.0, -13.12},
    {16000.0, -35.89},
    {20000.0, -87.46},
};

std::array<double, 2> stillLevelsDb(const PluginLibrary& library, double hz, float balance)
{
    HostedCabinet cabinet(library);
    cabinet.control("brake") = 1.0f; // still from the first frame
    for (const char* control : {"hornDepth", "drumDepth", "hornDoppler", "drumDoppler", "room"}) {
        cabinet.control(control) = 0.0f;
    }
    cabinet.control("balance") = balance;
    // The amplifier at its cleanest, whose full-scale sine keeps its level to 0.01 dB.
    cabinet.control("drive")     = 0.0f;
    cabinet.control("character") = 0.0f;
    cabinet.activate();
    const auto            out = cabinet.render(halvory::analysis::sine(hz, kRate, 60000));
    std::array<double, 2> db{};
    for (int m = 0; m < 2; ++m) {
        db[m] = 20.0 * std::log10(halvory::analysis::amplitudeAt(out[m], hz, kRate, 12000));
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
        {12000.0, -13.12},
        {16000.0, -35.89},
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
    // through): the amplifier's high-pass, then the woofer's box and the horn driver's
    // resonance, have taken it out within a second.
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

// Each rotor's turns follow its motor's torque model (motor_model.hpp), the cabinet's own in this
// process with the same controls: the time between two passes facing away from the microphone is
// one turn of the model to within 0.003 turns, the wander of the belt and bearings included. The
// model covers 63 % of the change in the control's time, and its turns are not those of an
// exponential of that time, by up to several hundredths of a turn a turn.
TEST_F(Cabinet, EachRotorFollowsTheSwitchWithItsOwnTime)
{
    struct Case
    {
        const Rotor& rotor;
        bool         toFast;
        const char*  timeControl;
        double       seconds;
        double       firstOrderOff; // the least that an exponential misses one turn by
    };
    const Case cases[] = {
        {kHorn, true,  "hornSpinUp",   0.4, 0.01 },
        {kHorn, false, "hornSpinDown", 0.8, 0.025},
        {kDrum, true,  "drumSpinUp",   1.2, 0.01 },
        {kDrum, false, "drumSpinDown", 1.4, 0.02 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rotor.name << " " << c.timeControl);
        HostedCabinet cabinet(library, kRate, 4800);
        listenTo(cabinet, c.rotor);
        cabinet.control(c.timeControl) = static_cast<float>(c.seconds);
        const double slow              = cabinet.control(c.rotor.slow);
        const double fast              = cabinet.control(c.rotor.fast);
        const double from = c.toFast ? slow : fast, to = c.toFast ? fast : slow;
        const long   switchAt   = 48000;
        cabinet.control("fast") = c.toFast ? 0.0f : 1.0f;
        cabinet.activate();
        const std::vector<float> input = rotorInput(c.rotor, 4800);
        std::vector<float>       a;
        for (int block = 0; block < 120; ++block) { // 0.1 s each
            if (block == 10) {
                cabinet.control("fast") = c.toFast ? 1.0f : 0.0f;
            }
            const auto out = cabinet.render(input);
            a.insert(a.end(), out[0].begin(), out[0].end());
        }
        a = rotorGain(c.rotor, a);
        // The model's turns by each frame, switched at the same frame.
        const auto           reference = referenceCabinet({
                      {c.timeControl, static_cast<float>(c.seconds)},
                      {"fast",        c.toFast ? 0.0f : 1.0f       }
        });
        halvory::MotorModel& motor     = reference.get()->*c.rotor.motor;
        std::vector<double>  turns;
        double               previous = motor.turns(), covered = 0.0;
        for (long i = 0; i < static_cast<long>(a.size()); ++i) {
            if (i == switchAt) {
                reference->setFast(c.toFast ? 1.0f : 0.0f);
            }
            if (i == switchAt + std::lround(c.seconds * kRate)) {
                covered = (motor.turnsPerSecond() - from) / (to - from);
            }
            double step = motor.turns() - previous;
            previous    = motor.turns();
            step -= std::round(step);
            turns.push_back((turns.empty() ? 0.0 : turns.back()) + step);
            motor.next();
        }
        EXPECT_NEAR(covered, 1.0 - std::exp(-1.0), 1e-4);
        auto turnsBy = [&](double t) {
            return turns[static_cast<std::size_t>(std::lround(t * kRate))];
        };
        // What an exponential of the control's time would have turned by time t.
        auto firstOrderTurnsBy = [&](double t) {
            const double since = t - static_cast<double>(switchAt) / kRate;
            if (since < 0.0) {
                return from * since;
            }
            return to * since + (from - to) * c.seconds * (1.0 - std::exp(-since / c.seconds));
        };
        const std::vector<double> away = facingAway(c.rotor, a, 4800);
        ASSERT_GT(away.size(), 10u);
        double firstOrderOff = 0.0;
        for (std::size_t k = 1; k < away.size(); ++k) {
            SCOPED_TRACE(away[k]);
            EXPECT_NEAR(turnsBy(away[k]) - turnsBy(away[k - 1]), 1.0, 0.003);
            firstOrderOff =
                std::max(firstOrderOff, std::fabs(firstOrderTurnsBy(away[k]) -
                                                  firstOrderTurnsBy(away[k - 1]) - 1.0));
        }
        EXPECT_GT(firstOrderOff, c.firstOrderOff);
        // By the end the rotor turns at its new speed.
        const std::size_t last = away.size() - 1;
        EXPECT_NEAR(1.0 / (away[last] - away[last - 1]), to, 0.01 * to + 0.01);
    }
}

// A braked rotor's motor is off: it coasts against the brake's friction and the air's drag,
// which falls with the square of its speed, and comes to rest when its motor model (the
// cabinet's own in this process) says, within 1 %: from fast at the default spin-down times the
// light horn in about 2 s and the heavy drum in about 5 s, and a lighter horn sooner. At rest
// the level stands exactly still until the release, and released the rotor spins up again.
TEST_F(Cabinet, BrakeStopsEachRotorInItsTimeAndReleaseStartsItAgain)
{
    struct Case
    {
        const Rotor& rotor;
        const char*  timeControl;
        double       spinDownSeconds;
        double       aboutSeconds; // the README's figure, at the defaults
    };
    const Case cases[] = {
        {kHorn, "hornSpinDown", 1.0, 2.0},
        {kDrum, "drumSpinDown", 3.5, 5.0},
        {kHorn, "hornSpinDown", 0.3, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rotor.name << " " << c.spinDownSeconds);
        const auto           model = referenceCabinet({
                      {c.timeControl, static_cast<float>(c.spinDownSeconds)},
                      {"fast",        1.0f                                 }
        });
        halvory::MotorModel& motor = model.get()->*c.rotor.motor;
        model->setBrake(1.0f);
        long stopFrames = 0;
        for (; motor.turnsPerSecond() != 0.0; ++stopFrames) {
            motor.next();
        }
        const double stopSeconds = static_cast<double>(stopFrames) / kRate;
        if (c.aboutSeconds > 0.0) {
            EXPECT_NEAR(stopSeconds, c.aboutSeconds, 0.01 * c.aboutSeconds);
        } else {
            EXPECT_LT(stopSeconds, 0.9 * 2.0);
        }
        // Beside it a cabinet braked from the first frame: its band, the same to the bit, may
        // change in the last bit from one period of the tone to the next where the filters
        // never settle exactly. Where that one's output repeats the sample a period before, a
        // rotor at rest repeats its own too.
        HostedCabinet cabinet(library, kRate, 4800), still(library, kRate, 4800);
        for (HostedCabinet* each : {&cabinet, &still}) {
            listenTo(*each, c.rotor);
            each->control(c.timeControl) = static_cast<float>(c.spinDownSeconds);
            each->control("fast")        = 1.0f;
        }
        still.control("brake") = 1.0f;
        cabinet.activate();
        still.activate();
        // At half scale: whether the filters' last bits settle to a cycle of one period depends
        // on the tone's level, and at this one they do.
        const std::vector<float> input = rotorInput(c.rotor, 4800, 0.5);
        std::vector<float>       a, reference;
        const int braked = 5, released = braked + static_cast<int>(stopSeconds / 0.1) + 20;
        for (int block = 0; block < released + 30; ++block) {
            cabinet.control("brake") = (block >= braked && block < released) ? 1.0f : 0.0f;
            const auto out           = cabinet.render(input);
            a.insert(a.end(), out[0].begin(), out[0].end());
            const auto stillOut = still.render(input);
            reference.insert(reference.end(), stillOut[0].begin(), stillOut[0].end());
        }
        // The last frame, up to a block before the release, at which the level moved.
        const auto        releaseFrame = static_cast<std::size_t>(4800 * released);
        const std::size_t p            = c.rotor.period;
        std::size_t       lastMove     = 0;
        std::size_t       repeats      = 0;
        for (std::size_t i = 4800; i < releaseFrame - 4800; ++i) {
            const bool bandRepeats = bitsOf(reference[i]) == bitsOf(reference[i - p]);
            repeats += bandRepeats ? 1u : 0u;
            lastMove = bandRepeats && bitsOf(a[i]) != bitsOf(a[i - p]) ? i : lastMove;
        }
        // Most frames must have been judged, or the stop could hide between them.
        EXPECT_GT(repeats, (releaseFrame - 9600) / 2);
        const double stopped = (static_cast<double>(lastMove) - 4800.0 * braked) / kRate;
        EXPECT_NEAR(stopped, stopSeconds, 0.01 * stopSeconds);
        const std::vector<float> gain = rotorGain(c.rotor, a);
        float low = 1.0f, high = 0.0f; // turning fast before the brake: the whole way
        for (std::size_t i = 4800; i < static_cast<std::size_t>(4800 * braked); ++i) {
            low  = std::min(low, gain[i]);
            high = std::max(high, gain[i]);
        }
        EXPECT_GT(high - low, 0.9f * (1.0f - c.rotor.lowest));
        // Released, the rotor spins up again and faces away from the microphone turn after turn.
        const std::vector<float> after(gain.begin() + static_cast<long>(releaseFrame), gain.end());
        EXPECT_GE(facingAway(c.rotor, after, 0).size(), 5u);
    }
}

// At load each rotor stands at a start angle of its own, on neither microphone's axis and not
// midway between them, and braked it rests wherever its coast ends. Still, the cabinet sounds
// different at each microphone (a chord's correlation between them under 0.98, where rotors
// midway would give 1), whether braked from the start or after turning fast for a while; braked
// at two moments, the rotors rest at two angles, and microphone A hears the two apart.
TEST_F(Cabinet, BrakedRotorsRestWhereTheyStopAndEachMicrophoneHearsThemApart)
{
    struct Case
    {
        const char* name;
        int         brakedAt; // in blocks of 0.1 s
        float       micAngle;
    };
    constexpr Case cases[] = {
        {"at load",                       0,  90.0f },
        {"at load, microphones opposite", 0,  180.0f},
        {"after 1 s fast",                10, 90.0f },
        {"after 1.3 s fast",              13, 90.0f },
    };
    std::vector<float> chord = halvory::analysis::sine(220.0, kRate, 4800);
    for (const double hz : {660.0, 1500.0, 3000.0}) {
        const std::vector<float> tone = halvory::analysis::sine(hz, kRate, 4800);
        for (std::size_t i = 0; i < chord.size(); ++i) {
            chord[i] = 0.25f * (chord[i] + tone[i]);
        }
    }
    std::vector<std::vector<float>> restingA;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostedCabinet cabinet(library, kRate, 4800);
        cabinet.control("fast")     = 1.0f;
        cabinet.control("micAngle") = c.micAngle;
        cabinet.control("brake")    = c.brakedAt == 0 ? 1.0f : 0.0f;
        cabinet.activate();
        std::array<std::vector<float>, 2> still;
        for (int block = 0; block < c.brakedAt + 70; ++block) { // the drum at rest after 5 s
            if (block == c.brakedAt) {
                cabinet.control("brake") = 1.0f;
            }
            const auto out = cabinet.render(chord);
            if (block >= c.brakedAt + 65) {
                for (int m = 0; m < 2; ++m) {
                    still[m].insert(still[m].end(), out[m].begin(), out[m].end());
                }
            }
        }
        double ab = 0.0, aa = 0.0, bb = 0.0;
        for (std::size_t i = 0; i < still[0].size(); ++i) {
            const auto a = static_cast<double>(still[0][i]), b = static_cast<double>(still[1][i]);
            ab += a * b;
            aa += a * a;
            bb += b * b;
        }
        EXPECT_LT(ab / std::sqrt(aa * bb), 0.98);
        restingA.push_back(still[0]);
    }
    double apart = 0.0, level = 0.0;
    for (std::size_t i = 0; i < restingA[2].size(); ++i) {
        const auto a = static_cast<double>(restingA[2][i]), b = static_cast<double>(restingA[3][i]);
        apart += (a - b) * (a - b);
        level += a * a;
    }
    EXPECT_GT(std::sqrt(apart / level), 0.1);
}

// With the microphones a quarter of a turn apart, a rotor turning forwards faces away from B a
// quarter of a turn after it faced away from A, one turning backwards three quarters after
// (a quarter before). The horn turns forwards, the drum the other way.
TEST_F(Cabinet, HornAndDrumTurnInOppositeDirections)
{
    struct Case
    {
        const Rotor& rotor;
        double       turnsFromAToB;
    };
    const Case cases[] = {
        {kHorn, 0.25},
        {kDrum, 0.75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotor.name);
        HostedCabinet cabinet(library, kRate, 4800);
        listenTo(cabinet, c.rotor);
        cabinet.control("micAngle") = 90.0f;
        cabinet.control("fast")     = 1.0f;
        cabinet.activate();
        const std::vector<float> input = rotorInput(c.rotor, 4800);
        std::vector<float>       a, b;
        for (int block = 0; block < 20; ++block) {
            const auto out = cabinet.render(input);
            a.insert(a.end(), out[0].begin(), out[0].end());
            b.insert(b.end(), out[1].begin(), out[1].end());
        }
        const std::vector<double> awayA = facingAway(c.rotor, rotorGain(c.rotor, a), 0),
                                  awayB = facingAway(c.rotor, rotorGain(c.rotor, b), 0);
        ASSERT_GT(awayA.size(), 5u);
        for (std::size_t k = 1; k < awayA.size(); ++k) {
            SCOPED_TRACE(awayA[k - 1]);
            const auto next = std::upper_bound(awayB.begin(), awayB.end(), awayA[k - 1]);
            ASSERT_NE(next, awayB.end());
            const double turn = awayA[k] - awayA[k - 1];
            EXPECT_NEAR((*next - awayA[k - 1]) / turn, c.turnsFromAToB, 0.01);
        }
    }
}

// The horn's mouth turns on a circle of 0.25 m, so that its way to a microphone shortens and
// lengthens at up to 2 pi 0.25 m times its turns a second: the tone heard rises by that speed
// over the speed of sound while the mouth approaches and falls while it recedes, by about 53
// cents fast and 6 slow. Measured from the tone's phase, over 1 ms. The leakage, which stands
// still, beats with the moving sound and adds to the swing so measured up to its share of the
// level, about a tenth at 3 kHz: the swing lies between the geometry's and a quarter above it
// (now 11 to 13 % above).
TEST_F(Cabinet, TheHornsPitchSwingsWithItsMouthsSpeedTowardsTheMicrophones)
{
    struct Case
    {
        const char* speed;
        float       fast;
        double      seconds; // over six turns fast, two slow
    };
    const Case cases[] = {
        {"hornFast", 1.0f, 1.0},
        {"hornSlow", 0.0f, 2.5},
    };
    constexpr double      hz = 3000.0;
    constexpr std::size_t ms = 48; // three of the tone's periods
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        HostedCabinet cabinet(library, kRate, 4800);
        cabinet.control("fast") = c.fast;
        const double speed      = 2.0 * M_PI * 0.25 * cabinet.control(c.speed) / 343.0;
        const double rise       = 1200.0 * std::log2(1.0 + speed),
                     fall       = -1200.0 * std::log2(1.0 - speed);
        for (const std::vector<float>& y : hornAlone(cabinet, hz, c.seconds)) {
            const auto z       = envelopeOf(y, hz, ms);
            double     highest = 0.0, lowest = 0.0;
            for (std::size_t i = ms; i < z.size(); ++i) {
                // The phase's advance over 1 ms beyond the tone's own.
                const double advance = std::arg(z[i] * std::conj(z[i - ms]));
                const double heard = hz + advance * kRate / (2.0 * M_PI * static_cast<double>(ms));
                const double cents = 1200.0 * std::log2(heard / hz);
                highest            = std::max(highest, cents);
                lowest             = std::min(lowest, cents);
            }
            EXPECT_GT(highest, rise);
            EXPECT_LT(highest, 1.25 * rise);
            EXPECT_GT(-lowest, fall);
            EXPECT_LT(-lowest, 1.25 * fall);
        }
    }
}

// The horn's upper band beams, as far as the deflectors at its mouth let it: the higher the tone,
// the more of it leaves along the mouth's axis alone, and the deeper a microphone's level falls
// while the mouth faces away. Heard without the box and the room, over whole turns of the fast
// horn the level swings by about 15 dB at 6 kHz and 10.5 dB at 1.5 kHz.
TEST_F(Cabinet, TheHornsLevelSwingsDeeperTheHigherTheTone)
{
    auto swingsDb = [&](double hz) {
        HostedCabinet cabinet(library, kRate, 4800);
        cabinet.control("fast") = 1.0f;
        std::array<double, 2> db{};
        const auto            out = hornAlone(cabinet, hz, 1.0);
        for (int m = 0; m < 2; ++m) {
            double low = 1e9, high = 0.0;
            for (const std::complex<double>& z : envelopeOf(out[m], hz, 96)) { // 2 ms
                low  = std::min(low, std::abs(z));
                high = std::max(high, std::abs(z));
            }
            db[m] = 20.0 * std::log10(high / low);
        }
        return db;
    };
    const std::array<double, 2> low = swingsDb(1500.0), high = swingsDb(6000.0);
    for (int m = 0; m < 2; ++m) {
        EXPECT_GT(high[m] - low[m], 3.0) << (m == 0 ? "A" : "B");
    }
}

// The compartment's top and bottom, its back panel and the room's wall behind the cabinet send
// the horn's sound on to the microphones by ways about 0.1 m, 0.9 m and 1.5 m longer than the
// direct one (0.3, 2.6 and 4.2 ms), and the room's field rings on from about 7 ms after it. With
// the room at its default, 0.7, a share of the still horn's impulse response (now about 1.5 %)
// comes later than 1.5 ms after its peak; with the room off, no more than the voicing's own
// ringing (about 0.02 %).
TEST_F(Cabinet, TheRoomGivesTheStillHornsImpulseResponseItsLateEnergy)
{
    struct Case
    {
        float  room;
        double least, most; // shares of the energy
    };
    const Case cases[] = {
        {0.7f, 0.01, 1.0  },
        {0.0f, 0.0,  0.005},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.room);
        HostedCabinet cabinet(library, kRate, 4800);
        cabinet.control("brake")     = 1.0f; // still from the first frame, where it starts
        cabinet.control("balance")   = 1.0f;
        cabinet.control("crosstalk") = 0.0f;
        cabinet.control("room")      = c.room;
        cabinet.activate();
        std::vector<float> x(9600, 0.0f);
        x[0] = 1.0f;
        for (const std::vector<float>& y : cabinet.render(x)) {
            const auto peak = static_cast<std::size_t>(
                std::max_element(y.begin(), y.end(),
                                 [](float a, float b) { return std::fabs(a) < std::fabs(b); }) -
                y.begin());
            double all = 0.0, late = 0.0;
            for (std::size_t i = 0; i < y.size(); ++i) {
                const double energy = static_cast<double>(y[i]) * static_cast<double>(y[i]);
                all += energy;
                late += i > peak + 72 ? energy : 0.0; // 1.5 ms
            }
            EXPECT_GE(late / all, c.least);
            EXPECT_LE(late / all, c.most);
        }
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
        {44100.0, 63.0f },
        {48000.0, 66.0f },
        {96000.0, 108.0f},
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

// The amplifier growls on demand: at the default drive a soft tone comes out clean and a loud one
// gritty; at the least drive even a loud one stays clean. Through the whole cabinet, at 200 Hz,
// where the tone and its first harmonics share the drum's flat band: nearer the crossover the
// horn, louder and resonant, would lift the harmonics over the tone.
TEST_F(Cabinet, TheAmplifierGrowlsWhenPlayedLoudAndStaysCleanAtTheLeastDrive)
{
    const halvory::analysis::ToneAnalysis soft =
                                              throughTheTubes(library, kRate, 200.0, -30.0, 18.0f),
                                          loud =
                                              throughTheTubes(library, kRate, 200.0, -1.0, 18.0f),
                                          clean =
                                              throughTheTubes(library, kRate, 200.0, -1.0, 0.0f);
    EXPECT_LE(soft.thdDb, -40.0);
    EXPECT_GE(loud.thdDb, soft.thdDb + 15.0);
    EXPECT_LE(clean.thdDb, -40.0);
}

// Pushed to the top, the tubes' harmonics reach far above the rate's Nyquist frequency; at four
// times the rate, with the filters around them, nothing of them folds back above -80 dBc.
TEST_F(Cabinet, TheAmplifierAtItsTopDriveFoldsNothingBack)
{
    for (const double rate : {44100.0, 48000.0}) {
        SCOPED_TRACE(rate);
        const halvory::analysis::ToneAnalysis top =
            throughTheTubes(library, rate, 5000.0, -1.0, 36.0f);
        // What the horn's roll-off leaves of a growl at 5 kHz: the pair's third harmonic, 10 dB
        // under the tone, at 15 kHz, where the horn is 36 dB down.
        EXPECT_GE(top.thdDb, -55.0);
        EXPECT_LE(top.worstOtherDb, -80.0);
        RecordProperty(rate == 48000.0 ? "foldBackDbc48k" : "foldBackDbc44k1",
                       std::to_string(top.worstOtherDb));
    }
}

// The stereo input reaches the amplifier as the mean of its sides: a centred source, one side
// alone or two different sides come out to the bit as their mean does through the mono input.
// A bad sample on one side counts as silence on that side alone: the other side's share of that
// frame is still heard. Bypassed, each side comes out on its own microphone, delayed by the
// latency.
TEST_F(Cabinet, TheStereoInputIsHeardAsTheMeanOfItsSidesAndBypassesEachSide)
{
    const std::vector<float> x = noise(6000, 5), y = noise(6000, 9), silence(6000, 0.0f);
    std::vector<float>       xWithNaN = x, yWithInfinity = y;
    xWithNaN[3000]      = std::numeric_limits<float>::quiet_NaN();
    yWithInfinity[3001] = std::numeric_limits<float>::infinity();
    auto meanOf         = [](const std::vector<float>& l, const std::vector<float>& r) {
        auto               admitted = [](float v) { return std::isfinite(v) ? v : 0.0f; };
        std::vector<float> m(l.size());
        for (std::size_t i = 0; i < l.size(); ++i) {
            m[i] = 0.5f * (admitted(l[i]) + admitted(r[i]));
        }
        return m;
    };
    struct Case
    {
        const char*               name;
        const std::vector<float>& left;
        const std::vector<float>& right;
    };
    const Case cases[] = {
        {"centred",     x,        x            },
        {"left only",   x,        silence      },
        {"right only",  silence,  y            },
        {"both",        x,        y            },
        {"bad samples", xWithNaN, yWithInfinity},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const float enabled : {1.0f, 0.0f}) {
            SCOPED_TRACE(enabled);
            HostedCabinet         mono(library, kRate, 1000);
            HostedStereoInCabinet stereo(library, kRate, 1000);
            for (auto* control : {&mono.control("fast"), &stereo.control("fast")}) {
                *control = 1.0f;
            }
            mono.control("enabled") = stereo.control("enabled") = enabled;
            mono.activate();
            stereo.activate();
            const auto heard = stereo.renderEach({&c.left, &c.right});
            const auto delay = static_cast<std::size_t>(stereo.latency);
            if (enabled == 1.0f) {
                const auto expected = mono.render(meanOf(c.left, c.right));
                for (int k = 0; k < 2; ++k) {
                    EXPECT_EQ(firstBitDifference(heard[k], expected[k]), -1) << k;
                }
                continue;
            }
            for (std::size_t i = 0; i < heard[0].size(); ++i) {
                ASSERT_EQ(bitsOf(heard[0][i]), bitsOf(i < delay ? 0.0f : c.left[i - delay])) << i;
                ASSERT_EQ(bitsOf(heard[1][i]), bitsOf(i < delay ? 0.0f : c.right[i - delay])) << i;
            }
        }
    }
}

TEST_F(Cabinet, BypassCrossfadesWithoutAStepOfItsOwn)
{
    // Rotors turning with doppler: the wet and dry sounds differ everywhere.
    const std::vector<float> tone = [] {
        std::vector<float> x = halvory::analysis::sine(440.0, kRate, 96000, 0.5);
        const auto         y = halvory::analysis::sine(3100.0, kRate, 96000, 0.2);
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
