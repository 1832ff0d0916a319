// The cabinet's voicing through its built module, as a host loads it: the horn as the resonant
// band-pass of a compression driver on its horn, the drum with the low-bass roll-off of a woofer
// in its closed box, and the two bands balanced over a turn. The figures come from the physics
// in dsp/cabinet/voicing.hpp; the tests work them out again in double precision.

#include "analysis/tone.hpp"
#include "cabinet/voicing.hpp"
#include "cabinet_instance.hpp"
#include "support/hosted_plugin.hpp"
#include "support/measured.hpp"
#include "support/plugin_library.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <iostream>
#include <random>
#include <string>
#include <vector>

using halvory::Voicing;
using halvory::test::PluginLibrary;
using HostedCabinet = halvory::test::HostedPlugin<halvory::HalvoryCabinetPlugin>;

using halvory::test::report;

namespace
{

constexpr double kRate = 48000.0;

class CabinetVoicing : public testing::Test
{
protected:
    PluginLibrary library{HALVORY_CABINET_PATH};
};

std::string figure(double x)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", x);
    return text;
}

// Microphone A's level in dB of a full-scale tone of `hz` (whole Hz) with the rotors still from
// the first frame, no sweep, doppler or room, and the amplifier at its cleanest: the voicing and
// the two paths of each rotor that neither turn nor reflect.
double stillLevelDb(const PluginLibrary& library, double hz, float balance, float crossoverHz)
{
    HostedCabinet cabinet(library);
    cabinet.control("brake") = 1.0f;
    for (const char* control :
         {"hornDepth", "drumDepth", "hornDoppler", "drumDoppler", "room", "drive", "character"}) {
        cabinet.control(control) = 0.0f;
    }
    cabinet.control("balance")   = balance;
    cabinet.control("crossover") = crossoverHz;
    cabinet.activate();
    const auto out = cabinet.render(halvory::analysis::sine(hz, kRate, 60000));
    return 20.0 * std::log10(halvory::analysis::amplitudeAt(out[0], hz, kRate, 12000));
}

// The analog prototypes, at the bilinear transform's warped frequencies: s over the corner's
// angular frequency, and the second-order sections of Q q.
std::complex<double> sOver(double hz, double cornerHz)
{
    return {0.0, std::tan(M_PI * hz / kRate) / std::tan(M_PI * cornerHz / kRate)};
}
std::complex<double> lowPass(double hz, double cornerHz, double q)
{
    const std::complex<double> s = sOver(hz, cornerHz);
    return 1.0 / (s * s + s / q + 1.0);
}
std::complex<double> highPass(double hz, double cornerHz, double q)
{
    const std::complex<double> s = sOver(hz, cornerHz);
    return s * s / (s * s + s / q + 1.0);
}

// The driver's resonance: where the horn's mouth, of circumference one wavelength there, begins
// to load it, with the Q of the diaphragm's mass against the throat's and the coil's damping.
double resonanceHz()
{
    return 343.0 / (2.0 * M_PI * 0.05);
}
double resonanceQ()
{
    const double throat = 1.2 * 343.0 * M_PI * std::pow(Voicing::kDiaphragmMetres, 4) /
                          std::pow(Voicing::kHornThroatMetres, 2);
    return 2.0 * M_PI * resonanceHz() * Voicing::kDiaphragmKilograms /
           (throat + Voicing::kCoilDampingNsPerM);
}

// The horn's band in dB, up to its gain: the crossover's fourth-order Linkwitz-Riley high-pass,
// the driver's resonance and its fourth-order Butterworth roll-off at 8 kHz.
double hornModelDb(double hz, double crossoverHz)
{
    const std::complex<double> crossover = highPass(hz, crossoverHz, M_SQRT1_2);
    const std::complex<double> h =
        crossover * crossover * highPass(hz, resonanceHz(), resonanceQ()) *
        lowPass(hz, 8000.0, 0.54119610) * lowPass(hz, 8000.0, 1.30656296);
    return 20.0 * std::log10(std::abs(h));
}

// The frequency and the level in dB at which `level` peaks, over whole Hz from `lowHz` to
// `highHz` a 48th of an octave apart, refined by a parabola through the largest and its two
// neighbours.
template <class Level> std::pair<double, double> peakOf(Level level, double lowHz, double highHz)
{
    std::vector<double> hz, db;
    for (double f = lowHz; f <= highHz; f *= std::pow(2.0, 1.0 / 48.0)) {
        hz.push_back(std::round(f));
        db.push_back(level(hz.back()));
    }
    std::size_t k = 1;
    for (std::size_t i = 1; i + 1 < db.size(); ++i) {
        k = db[i] > db[k] ? i : k;
    }
    const double a = db[k - 1], b = db[k], c = db[k + 1];
    const double shift = 0.5 * (a - c) / (a - 2.0 * b + c); // in steps
    return {hz[k] * std::pow(2.0, shift / 48.0), b - 0.25 * (a - c) * shift};
}

} // namespace

// The horn alone: its band peaks where the driver resonates, a little above the resonance itself
// as a second-order high-pass of Q 1.6 peaks, and where the crossover's high-pass, at its default,
// moves it; it falls to either side, steeply below, where the mouth no longer loads the
// diaphragm, and an octave above by what the resonance rings over the horn's plateau. At the
// lowest crossover the band is the driver's own. The leakage combs the level a little.
TEST_F(CabinetVoicing, TheHornPeaksWhereItsDriverResonatesAndFallsOnBothSides)
{
    struct Case
    {
        float  crossoverHz;
        double octaveBelowDb, octaveAboveDb; // at least this far under the peak
    };
    constexpr Case cases[] = {
        {100.0f, 10.0, 2.0},
        {800.0f, 20.0, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.crossoverHz);
        const auto model =
            peakOf([&](double hz) { return hornModelDb(hz, c.crossoverHz); }, 700.0, 2200.0);
        const auto heard =
            peakOf([&](double hz) { return stillLevelDb(library, hz, 1.0f, c.crossoverHz); }, 900.0,
                   1800.0);
        const std::string at = "_crossover" + std::to_string(static_cast<int>(c.crossoverHz));
        report("hornPeakHz" + at, heard.first,
               "the model's " + figure(std::round(model.first)) + " Hz, within 1/24 octave");
        EXPECT_NEAR(std::log2(heard.first / model.first), 0.0, 1.0 / 24.0);
        const double below = heard.second - stillLevelDb(library, std::round(heard.first / 2.0),
                                                         1.0f, c.crossoverHz);
        const double above = heard.second - stillLevelDb(library, std::round(heard.first * 2.0),
                                                         1.0f, c.crossoverHz);
        report("hornFallOctaveBelowDb" + at, below, "at least " + figure(c.octaveBelowDb));
        report("hornFallOctaveAboveDb" + at, above, "at least " + figure(c.octaveAboveDb));
        EXPECT_GE(below, c.octaveBelowDb);
        EXPECT_GE(above, c.octaveAboveDb);
    }
}

// The drum alone: the woofer's free-air resonance, raised with its Q by the box's air spring,
// sqrt(1 + V_as / V_b), to 60 Hz; below it the drum falls as a second-order high-pass of that Q,
// 12 dB an octave far below. The amplifier's coupling capacitor, a first-order high-pass at
// 35 Hz, is taken out of what is heard, and each level is taken against the drum's at 120 Hz,
// above the box and below where the leakage and the direct sound begin to comb.
TEST_F(CabinetVoicing, TheDrumRollsOffBelowItsBoxAt12dBAnOctave)
{
    const double stiffening =
        std::sqrt(1.0 + static_cast<double>(Voicing::kWooferAirLitres / Voicing::kBoxLitres));
    const double boxHz = static_cast<double>(Voicing::kWooferFreeAirHz) * stiffening;
    const double boxQ  = static_cast<double>(Voicing::kWooferFreeAirQ) * stiffening;
    auto         boxDb = [&](double hz) {
        const std::complex<double> s = sOver(hz, 35.0);
        return stillLevelDb(library, hz, -1.0f, 800.0f) -
               20.0 * std::log10(std::abs(s / (s + 1.0)));
    };
    const double        flat = boxDb(120.0);
    std::vector<double> heard;
    for (double hz : {15.0, 30.0, 60.0}) {
        SCOPED_TRACE(hz);
        heard.push_back(boxDb(hz) - flat);
        const double model =
            20.0 * std::log10(std::abs(highPass(hz, boxHz, boxQ) / highPass(120.0, boxHz, boxQ)));
        EXPECT_NEAR(heard.back(), model, 0.3);
    }
    report("drumFall15to30HzDb", heard[1] - heard[0], "12 for the box, within 0.5");
    EXPECT_NEAR(heard[1] - heard[0], 12.0, 0.5);
}

// Averaged over many turns of the fast rotors, at the defaults, the horn's band is heard about as
// loud as the drum's: an organ's pink spectrum (tones a sixth of an octave apart from 20 Hz to
// 20 kHz, each as loud, in random phases), soft enough to pass the tubes clean, heard through the
// horn alone and through the drum alone. Before the driver's resonance, its efficiency and the
// woofer's box, the drum's band sat 7.9 dB above the horn's. The horn's deflector, which spreads
// its highs round the cabinet, and the room's field take the horn a little above the drum (now
// about 2.5 dB at both microphones; 3.6 dB with the room at its minimum).
TEST_F(CabinetVoicing, OverManyTurnsTheHornIsHeardAboutAsLoudAsTheDrum)
{
    constexpr std::size_t                  kFrames = 5 * 48000;
    std::vector<double>                    sum(kFrames, 0.0);
    std::mt19937                           random(7);
    std::uniform_real_distribution<double> phase(0.0, 2.0 * M_PI);
    int                                    tones = 0;
    for (double hz = 20.0; hz < 20000.0; hz *= std::pow(2.0, 1.0 / 6.0), ++tones) {
        const double w = 2.0 * M_PI * std::round(hz) / kRate, start = phase(random);
        for (std::size_t i = 0; i < kFrames; ++i) {
            sum[i] += std::sin(w * static_cast<double>(i) + start);
        }
    }
    std::vector<float> organ(kFrames);
    for (std::size_t i = 0; i < kFrames; ++i) {
        organ[i] = static_cast<float>(0.03 * sum[i] / std::sqrt(0.5 * tones)); // -30 dB
    }
    double db[2][2] = {};
    for (int rotor = 0; rotor < 2; ++rotor) {
        HostedCabinet cabinet(library);
        cabinet.control("fast")    = 1.0f; // at speed from the first frame
        cabinet.control("balance") = rotor == 0 ? 1.0f : -1.0f;
        cabinet.activate();
        const auto out = cabinet.render(organ);
        for (int m = 0; m < 2; ++m) {
            double energy = 0.0;
            for (std::size_t i = 48000; i < kFrames; ++i) { // after a second
                energy += static_cast<double>(out[m][i]) * static_cast<double>(out[m][i]);
            }
            db[rotor][m] = 10.0 * std::log10(energy);
        }
    }
    for (int m = 0; m < 2; ++m) {
        const double hornOverDrum = db[0][m] - db[1][m];
        report(std::string("hornOverDrumDb_") + (m == 0 ? "A" : "B"), hornOverDrum,
               "within 3 of 0");
        EXPECT_NEAR(hornOverDrum, 0.0, 3.0);
    }
}
