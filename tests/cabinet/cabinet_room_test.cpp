// What the cabinet sounds like in its room, through its built module as a host loads it: a
// tremolo without holes, a horn that still beams on its own, two microphones that hear the
// rotors apart, a body that rings on after an impulse, and an amplifier with a knee. Each test
// logs what it measured, so that the distance to its bound shows how much room is left.

#include "analysis/tone.hpp"
#include "analysis/tone_bins.hpp"
#include "cabinet_instance.hpp"
#include "support/hosted_plugin.hpp"
#include "support/measured.hpp"
#include "support/plugin_library.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

using halvory::test::PluginLibrary;
using HostedCabinet = halvory::test::HostedPlugin<halvory::HalvoryCabinetPlugin>;

using halvory::test::report;

namespace
{

constexpr double      kRate   = 48000.0;
constexpr std::size_t kSecond = 48000;

class CabinetModule : public testing::Test
{
protected:
    PluginLibrary library{HALVORY_CABINET_PATH};
};
class CabinetTremolo : public CabinetModule
{};
class CabinetImage : public CabinetModule
{};
class CabinetBody : public CabinetModule
{};
class CabinetAmplifier : public CabinetModule
{};

double dbOf(double amplitude)
{
    return 20.0 * std::log10(amplitude);
}

// --- Measurements ---

struct LevelSpread
{
    double swingDb; // the 95th percentile over the 5th
    double dipDb;   // the median over the 1st percentile: how deep the holes go
};

// By rank, rounded down.
LevelSpread spreadOf(std::vector<double> levelsDb)
{
    std::sort(levelsDb.begin(), levelsDb.end());
    auto at = [&](double share) {
        return levelsDb[static_cast<std::size_t>(share * static_cast<double>(levelsDb.size() - 1))];
    };
    return {at(0.95) - at(0.05), at(0.5) - at(0.01)};
}

// Butterworth sections in double, from the analog prototype by the bilinear transform with the
// edge prewarped; a fourth-order edge is two sections of these Qs.
struct Section
{
    double b0, b1, b2, a1, a2;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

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
constexpr double kButterworthQ[] = {0.54119610, 1.30656296};

Section sectionAt(double hz, double q, bool highPass)
{
    const double k = std::tan(M_PI * hz / kRate), norm = 1.0 / (1.0 + k / q + k * k);
    const double b0 = highPass ? norm : k * k * norm;
    return {b0, highPass ? -2.0 * b0 : 2.0 * b0, b0, 2.0 * (k * k - 1.0) * norm,
            (1.0 - k / q + k * k) * norm};
}

struct Band
{
    double lowHz, highHz;
};
constexpr Band kFullBand   = {0.0, 0.0};
constexpr Band kHornsHighs = {1500.0, 6000.0};

// y through fourth-order Butterworth high- and low-passes at the band's edges; the full band
// is y itself.
std::vector<double> bandOf(const std::vector<float>& y, Band band)
{
    std::vector<double> out(y.begin(), y.end());
    if (band.lowHz <= 0.0) {
        return out;
    }
    for (const double q : kButterworthQ) {
        for (Section s : {sectionAt(band.lowHz, q, true), sectionAt(band.highHz, q, false)}) {
            for (double& v : out) {
                v = s.step(v);
            }
        }
    }
    return out;
}

// The zero-lag normalised correlation of a and b over [from, from + frames).
double correlationOf(const std::vector<double>& a, const std::vector<double>& b, std::size_t from,
                     std::size_t frames)
{
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (std::size_t i = from; i < from + frames; ++i) {
        ab += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    return ab / std::sqrt(aa * bb);
}

// The level of the tone of `hz` in dB at each frame of y[from, from + frames), as the amplitude
// of a sine: y through a band-pass an octave wide around the tone, which keeps the harmonics the
// tubes add 12 dB further down, then its mean square over the `window` frames centred on it.
// Over a whole number of the tone's periods the mean square of a steady tone does not depend
// on its phase; a pitch moved by a share d of the tone leaves a ripple of about d in power
// (the fast horn's 3 %: 0.13 dB), where a band as narrow as the window would take sinc(d hz
// window / rate) of the level off, and more the higher the tone. y must hold window / 2 frames
// either side, after the band-pass has settled.
std::vector<double> toneLevelsDb(const std::vector<float>& y, double hz, std::size_t from,
                                 std::size_t frames, std::size_t window)
{
    const std::vector<double> band  = bandOf(y, {hz / M_SQRT2, hz * M_SQRT2});
    const std::size_t         first = from - window / 2;
    std::vector<double>       levels(frames);
    double                    sum = 0.0;
    for (std::size_t i = first; i < first + window; ++i) {
        sum += band[i] * band[i];
    }
    for (std::size_t i = 0; i < frames; ++i) {
        levels[i] = 10.0 * std::log10(2.0 * sum / static_cast<double>(window));
        sum +=
            band[first + i + window] * band[first + i + window] - band[first + i] * band[first + i];
    }
    return levels;
}

// The first frame at which either of a pair of impulse responses comes within 20 dB of the
// larger peak: the direct sound's arrival, from which the decay is timed.
std::size_t arrivalOf(const std::array<std::vector<float>, 2>& h)
{
    float peak = 0.0f;
    for (const std::vector<float>& y : h) {
        for (float v : y) {
            peak = std::max(peak, std::fabs(v));
        }
    }
    for (std::size_t i = 0; i < h[0].size(); ++i) {
        if (std::fabs(h[0][i]) >= 0.1f * peak || std::fabs(h[1][i]) >= 0.1f * peak) {
            return i;
        }
    }
    return h[0].size();
}

// The energy decay curve of an impulse response by Schroeder's backward integration (at each
// frame, the share of the whole energy still to come); the seconds after `from` at which it
// first falls to `db`. The response must run on until its energy has gone.
double decaySeconds(const std::vector<float>& h, std::size_t from, double db)
{
    std::vector<double> toCome(h.size() + 1, 0.0);
    for (std::size_t i = h.size(); i-- > 0;) {
        toCome[i] = toCome[i + 1] + static_cast<double>(h[i]) * static_cast<double>(h[i]);
    }
    const double level = toCome[0] * std::pow(10.0, db / 10.0);
    std::size_t  i     = from;
    while (i < h.size() && toCome[i] > level) {
        ++i;
    }
    return static_cast<double>(i - from) / kRate;
}

struct ToneThroughTheTubes
{
    double thdDb;
    double secondDbc, thirdDbc;
    double gainDb; // the fundamental out over in
};

// A tone of `hz` (a multiple of 10) at `dbfs` through the cabinet braked from the first frame,
// so that everything after the tubes is a fixed filter and no rotor's sweep adds sidebands of
// its own: microphone A's second second, in bins of 10 Hz, a whole number of the tone's periods.
// The voicing after the tubes still tilts the harmonics by what it gives their frequencies.
ToneThroughTheTubes stillTone(const PluginLibrary& library, double hz, double dbfs)
{
    HostedCabinet cabinet(library, kRate, 4096);
    cabinet.control("brake") = 1.0f;
    cabinet.activate();
    const double amplitude = std::pow(10.0, dbfs / 20.0);
    const auto   out = cabinet.render(halvory::analysis::sine(hz, kRate, 2 * kSecond, amplitude));
    const std::vector<double> bins =
        halvory::analysis::binAmplitudes(out[0], kSecond, kSecond / 10);
    const auto k = static_cast<std::size_t>(hz / 10.0);
    return {halvory::analysis::analysed(bins, k).thdDb, dbOf(bins[2 * k] / bins[k]),
            dbOf(bins[3 * k] / bins[k]), dbOf(bins[k] / amplitude)};
}

// --- What is played ---

// The first run lands the speeds on their targets, so the rotors turn at speed from the first
// frame; the first second lets the room and the filters settle.
constexpr std::size_t kSettle = kSecond;

// A whole number of the fast horn's turns, about a second.
std::size_t fastHornTurns(HostedCabinet& cabinet)
{
    return static_cast<std::size_t>(std::lround(7.0 * kRate / cabinet.control("hornFast")));
}

// The window of the tremolo's levels: 2 ms, near what the ear integrates over, and 3, 6 and 12
// periods of 1.5, 3 and 6 kHz.
constexpr std::size_t kLevelWindow = 96;

// A held tone at -12 dBFS, the rotors fast, with these settings: the spread of its level at
// each microphone over whole turns of the horn.
std::array<LevelSpread, 2>
heldToneSpread(const PluginLibrary& library, double hz,
               std::initializer_list<std::pair<const char*, float>> settings)
{
    HostedCabinet cabinet(library, kRate, 4800);
    cabinet.control("fast") = 1.0f;
    for (const auto& [control, value] : settings) {
        cabinet.control(control) = value;
    }
    cabinet.activate();
    const std::size_t turns = fastHornTurns(cabinet);
    const auto        out =
        cabinet.render(halvory::analysis::sine(hz, kRate, kSettle + turns + kSecond / 10, 0.25));
    std::array<LevelSpread, 2> spread{};
    for (int m = 0; m < 2; ++m) {
        spread[m] = spreadOf(toneLevelsDb(out[m], hz, kSettle, turns, kLevelWindow));
    }
    return spread;
}

// An organ chord, each note's first eight harmonics at 1/k, its peak at -6 dBFS.
std::vector<float> organChord(const std::vector<int>& midiNotes, std::size_t frames)
{
    std::vector<double> x(frames, 0.0);
    for (const int note : midiNotes) {
        const double hz = 440.0 * std::pow(2.0, (note - 69) / 12.0);
        for (int k = 1; k <= 8; ++k) {
            const double w = 2.0 * M_PI * hz * k / kRate;
            for (std::size_t i = 0; i < frames; ++i) {
                x[i] += std::sin(w * static_cast<double>(i)) / k;
            }
        }
    }
    double peak = 0.0;
    for (double v : x) {
        peak = std::max(peak, std::fabs(v));
    }
    std::vector<float> chord(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        chord[i] = static_cast<float>(0.5 * x[i] / peak);
    }
    return chord;
}

// The still cabinet's response at both microphones to an impulse at -20 dBFS, the tubes at their
// least drive so that they pass it as it is; a second, long after the room has rung out.
std::array<std::vector<float>, 2> stillImpulseResponse(const PluginLibrary& library, float room)
{
    HostedCabinet cabinet(library, kRate, 4800);
    cabinet.control("brake") = 1.0f; // still from the first frame
    cabinet.control("drive") = 0.0f;
    cabinet.control("room")  = room;
    cabinet.activate();
    std::vector<float> x(kSecond, 0.0f);
    x[0] = 0.1f;
    return cabinet.render(x);
}

} // namespace

// --- The measurements on signals whose answers are known ---

// A tone whose level swings by a sine of depth m while its pitch swings by the fast horn's 3 %:
// over whole periods of the swing, the 95th and 5th percentiles of the level are
// 20 lg(1 + m cos(0.05 pi)) and 20 lg(1 - m cos(0.05 pi)); the 50th and 1st,
// 0 dB and 20 lg(1 - m cos(0.01 pi)). The pitch moves the level by at most 0.13 dB.
TEST(CabinetRoomMeasures, TheLevelSpreadOfAKnownTremoloThroughAPitchSwing)
{
    constexpr double   hz = 6000.0, swingHz = 6.0, m = 0.5, deviation = 0.03;
    const std::size_t  frames = 2 * kSecond, from = kSecond / 2, span = kSecond; // six swings
    std::vector<float> y(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double phase =
            2.0 * M_PI * hz * t + deviation * hz / swingHz * std::sin(2.0 * M_PI * swingHz * t);
        y[i] = static_cast<float>(0.25 * (1.0 + m * std::cos(2.0 * M_PI * swingHz * t)) *
                                  std::sin(phase));
    }
    const LevelSpread spread = spreadOf(toneLevelsDb(y, hz, from, span, kLevelWindow));
    const double      c5 = m * std::cos(0.05 * M_PI), c1 = m * std::cos(0.01 * M_PI);
    EXPECT_NEAR(spread.swingDb, dbOf((1.0 + c5) / (1.0 - c5)), 0.15);
    EXPECT_NEAR(spread.dipDb, -dbOf(1.0 - c1), 0.15);
}

// A shared tone in the band with a tone outside it of the same power, the sign of the outside
// one flipped at the second signal: no correlation over the full band, whole over the band.
// Two of the same tone a quarter period apart, or two different noises, do not correlate.
TEST(CabinetRoomMeasures, TheBandCorrelationHearsOnlyTheBand)
{
    const std::size_t        frames = kSecond;
    const std::vector<float> inBand = halvory::analysis::sine(3000.0, kRate, frames, 0.3),
                             below  = halvory::analysis::sine(300.0, kRate, frames, 0.3),
                             later  = halvory::analysis::sine(3000.0, kRate, frames + 4, 0.3);
    std::vector<float> plus(frames), minus(frames), quarter(later.begin() + 4, later.end());
    for (std::size_t i = 0; i < frames; ++i) {
        plus[i]  = inBand[i] + below[i];
        minus[i] = inBand[i] - below[i];
    }
    const std::vector<float> noiseA = halvory::analysis::noise(frames, 1, 0.3f),
                             noiseB = halvory::analysis::noise(frames, 2, 0.3f);
    struct Case
    {
        const char*               name;
        const std::vector<float>& a;
        const std::vector<float>& b;
        Band                      band;
        double                    correlation;
    };
    const Case cases[] = {
        {"full band",        plus,   minus,   kFullBand,   0.0},
        {"band",             plus,   minus,   kHornsHighs, 1.0},
        {"a quarter period", inBand, quarter, kHornsHighs, 0.0},
        {"two noises",       noiseA, noiseB,  kHornsHighs, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Past the filters' settling, a whole number of both tones' periods.
        EXPECT_NEAR(
            correlationOf(bandOf(c.a, c.band), bandOf(c.b, c.band), kSecond / 10, kSecond / 2),
            c.correlation, 0.05);
    }
}

// Noise under an envelope exp(-t / tau), after a silence: its energy decays as exp(-2 t / tau),
// down by 30 dB 1.5 ln(10) tau after it starts.
TEST(CabinetRoomMeasures, TheDecayOfAKnownExponentialReachesMinus30dBOnTime)
{
    for (const double tau : {0.004, 0.02}) {
        SCOPED_TRACE(tau);
        const std::size_t                 silence = 500;
        std::array<std::vector<float>, 2> h;
        for (int m = 0; m < 2; ++m) {
            h[m] = halvory::analysis::noise(kSecond, 7u + static_cast<unsigned>(m), 1.0f);
            for (std::size_t i = 0; i < h[m].size(); ++i) {
                h[m][i] = i < silence
                              ? 0.0f
                              : static_cast<float>(
                                    static_cast<double>(h[m][i]) *
                                    std::exp(-static_cast<double>(i - silence) / kRate / tau));
            }
        }
        const std::size_t arrival = arrivalOf(h);
        EXPECT_GE(arrival, silence);
        EXPECT_LE(arrival, silence + 5);
        for (const std::vector<float>& y : h) {
            EXPECT_NEAR(decaySeconds(y, arrival, -30.0), 1.5 * std::log(10.0) * tau,
                        0.05 * tau + 1e-4);
        }
    }
}

// --- The tremolo ---

// Physically the distance alone swings a held note by 4-5 dB at these frequencies, and the sound
// inside the box and the room fills what the beam leaves: at microphone A the level swings by
// at most 12 dB over whole turns of the fast horn, and no hole goes deeper than 12 dB under its
// median.
TEST_F(CabinetTremolo, AHeldToneSwingsAtMost12dBWithoutHoles)
{
    for (const double hz : {1500.0, 3000.0}) {
        SCOPED_TRACE(hz);
        const LevelSpread a  = heldToneSpread(library, hz, {})[0];
        const std::string at = std::to_string(static_cast<int>(hz)) + "Hz";
        report("swingDb_" + at, a.swingDb, "at most 12");
        report("dipDb_" + at, a.dipDb, "at most 12");
        EXPECT_LE(a.swingDb, 12.0);
        EXPECT_LE(a.dipDb, 12.0);
    }
}

// Heard without the room and the electrical crosstalk, the horn alone still beams: its upper
// band leaves along the mouth's axis, so that a microphone's level swings deeper at 6 kHz than
// at 1.5 kHz. (Its pitch swing, which its geometry sets, is held in cabinet_test.cpp.)
TEST_F(CabinetTremolo, TheHornAloneStillBeams)
{
    const std::initializer_list<std::pair<const char*, float>> alone = {
        {"balance",   1.0f},
        {"crosstalk", 0.0f},
        {"room",      0.0f}
    };
    const std::array<LevelSpread, 2> low  = heldToneSpread(library, 1500.0, alone),
                                     high = heldToneSpread(library, 6000.0, alone);
    for (int m = 0; m < 2; ++m) {
        const std::string mic = m == 0 ? "A" : "B";
        SCOPED_TRACE(mic);
        report("swingDb_1500Hz_" + mic, low[m].swingDb, "");
        report("swingDb_6000Hz_" + mic, high[m].swingDb, "");
        report("beamDb_" + mic, high[m].swingDb - low[m].swingDb, "at least 3");
        EXPECT_GE(high[m].swingDb - low[m].swingDb, 3.0);
    }
}

// --- The image ---

// Microphones on opposite sides hear the horn's highs apart while the rotors turn; braked from
// the start, the rotors rest where they stopped, not midway between the microphones, so that
// even then the two do not hear the same. Over two seconds after the first.
TEST_F(CabinetImage, TheTwoMicrophonesHearTheRotorsApart)
{
    // The low chord's eight harmonics reach the band with its upper notes' top harmonics alone;
    // an octave up they fill it.
    const std::size_t        frames = kSettle + 2 * kSecond;
    const std::vector<float> low    = organChord({48, 52, 55, 60}, frames); // C3 E3 G3 C4
    const std::vector<float> middle = organChord({60, 64, 67, 72}, frames); // C4 E4 G4 C5
    struct Case
    {
        const char*               key;
        const std::vector<float>& chord;
        float                     brake, micAngle;
        Band                      band;
        double                    bound; // at most, turning; under, braked
    };
    const Case cases[] = {
        {"fastOppositeHighs_C3chord", low,    0.0f, 180.0f, kHornsHighs, 0.3 },
        {"fastOppositeHighs_C4chord", middle, 0.0f, 180.0f, kHornsHighs, 0.3 },
        {"brakedOpposite_C4chord",    middle, 1.0f, 180.0f, kFullBand,   0.98},
        {"brakedQuarter_C4chord",     middle, 1.0f, 90.0f,  kFullBand,   0.98},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        HostedCabinet cabinet(library, kRate, 4800);
        cabinet.control("fast")     = 1.0f;
        cabinet.control("brake")    = c.brake;
        cabinet.control("micAngle") = c.micAngle;
        cabinet.activate();
        const auto   out = cabinet.render(c.chord);
        const double correlation =
            correlationOf(bandOf(out[0], c.band), bandOf(out[1], c.band), kSettle, 2 * kSecond);
        const bool braked = c.brake > 0.0f;
        report(std::string("correlation_") + c.key, correlation,
               (braked ? "under " : "at most ") + std::to_string(c.bound).substr(0, 4));
        if (braked) {
            EXPECT_LT(correlation, c.bound);
        } else {
            EXPECT_LE(correlation, c.bound);
        }
    }
}

// --- The body ---

// With the rotors still, the box and the room ring on after an impulse: its energy decay at each
// microphone takes at least 40 ms to fall by 30 dB from the direct sound. With the room at its
// least only the direct paths and the leakage are left, and it has fallen within 15 ms.
TEST_F(CabinetBody, TheStillImpulseRingsOnInTheRoomAndNotWithout)
{
    struct Case
    {
        float  room;
        double leastMs, mostMs;
    };
    const Case cases[] = {
        {0.7f, 40.0, 1e9 }, // the default
        {0.0f, 0.0,  15.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.room);
        const auto        h       = stillImpulseResponse(library, c.room);
        const std::size_t arrival = arrivalOf(h);
        for (int m = 0; m < 2; ++m) {
            const std::string mic = m == 0 ? "A" : "B";
            const double      ms  = 1000.0 * decaySeconds(h[m], arrival, -30.0);
            report("decayTo30dBMs_room" + std::to_string(c.room).substr(0, 3) + "_" + mic, ms,
                   c.room > 0.0f ? "at least 40" : "at most 15");
            EXPECT_GE(ms, c.leastMs) << mic;
            EXPECT_LE(ms, c.mostMs) << mic;
        }
    }
}

// The diffuse field reaches each microphone by ways of its own: from 5 to 80 ms after the direct
// sound the two tails correlate at +0.5 or less.
TEST_F(CabinetBody, TheTwoMicrophonesHearTailsOfTheirOwn)
{
    const auto        h       = stillImpulseResponse(library, 0.7f);
    const std::size_t arrival = arrivalOf(h);
    const std::size_t from = arrival + 5 * kSecond / 1000, to = arrival + 80 * kSecond / 1000;
    const double      correlation =
        correlationOf(bandOf(h[0], kFullBand), bandOf(h[1], kFullBand), from, to - from);
    report("tailCorrelation", correlation, "at most 0.5");
    EXPECT_LE(correlation, 0.5);
}

// --- The amplifier ---
// (At its top drive it folds nothing back: held in cabinet_test.cpp.)

// At its defaults, 200 Hz, the rotors still: clean at -30 dBFS, and past the knee the power
// tubes' distortion climbs steeply, at least 18 dB from -18 to -6 dBFS.
TEST_F(CabinetAmplifier, CleanWhenSoftItsDistortionClimbsPastAKnee)
{
    const ToneThroughTheTubes soft = stillTone(library, 200.0, -30.0),
                              mid  = stillTone(library, 200.0, -18.0),
                              loud = stillTone(library, 200.0, -6.0);
    report("thdDb_at-30dBFS", soft.thdDb, "at most -40");
    report("thdDb_at-18dBFS", mid.thdDb, "");
    report("thdDb_at-6dBFS", loud.thdDb, "");
    report("thdRiseDb_-18to-6dBFS", loud.thdDb - mid.thdDb, "at least 18");
    EXPECT_LE(soft.thdDb, -40.0);
    EXPECT_GE(loud.thdDb - mid.thdDb, 18.0);
}

// Pushed to -1 dBFS, the push-pull pair's third harmonic comes within 10 dB of the preamp's
// second, and the amplifier compresses: its gain at least 2 dB under its gain at -30 dBFS.
TEST_F(CabinetAmplifier, PushedItsThirdHarmonicNearsTheSecondAndItCompresses)
{
    const ToneThroughTheTubes soft   = stillTone(library, 200.0, -30.0),
                              pushed = stillTone(library, 200.0, -1.0);
    report("secondDbc_at-1dBFS", pushed.secondDbc, "");
    report("thirdDbc_at-1dBFS", pushed.thirdDbc, "");
    report("thirdUnderSecondDb", pushed.secondDbc - pushed.thirdDbc, "at most 10");
    report("gainDb_at-30dBFS", soft.gainDb, "");
    report("gainDb_at-1dBFS", pushed.gainDb, "");
    report("compressionDb", soft.gainDb - pushed.gainDb, "at least 2");
    EXPECT_LE(std::fabs(pushed.secondDbc - pushed.thirdDbc), 10.0);
    EXPECT_GE(soft.gainDb - pushed.gainDb, 2.0);
}
