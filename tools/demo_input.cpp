// Writes the demo's inputs, each a 32-bit float WAV:
// - by default an organ-like chord. With --with-rotor a second channel holds the position (10
//   units a turn) of a rotor that starts slow and spins up to fast halfway through, with
//   inertia: fed to a host such as lv2apply, the two channels go to the plugin's audio and
//   rotor position inputs;
// - with --tones two steady sine tones, one deep in the drum's band and one in the horn's, each
//   at -30 dBFS, where the cabinet's amplifier is clean: what each rotor does to the level and
//   the pitch of a held note can be read from its own tone.
//
//   halvory-demo-input OUT.wav [SECONDS] [--with-rotor | --tones]

#include "output_file.hpp"
#include "switching_motor.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr std::uint32_t kRate = 48000;
// Three octaves under the crossover and more than an octave over it, so that the other rotor
// adds little to each; 200 Hz apart and more, so that the amplifier's few low products stay out
// of the bands a tone is read in.
constexpr double kDrumToneHz    = 200.0;
constexpr double kHornToneHz    = 2000.0;
constexpr double kToneAmplitude = 0.031623; // -30 dBFS

// A chord of four notes, each with drawbar-like harmonics up to the eighth, faded in and out:
// enough above a cabinet's crossover for the horn to have something to turn.
float chordAt(double t, double seconds)
{
    constexpr double notes[]     = {130.81, 164.81, 196.00, 261.63}; // C3 E3 G3 C4
    constexpr double harmonics[] = {1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 8.0};
    constexpr double weights[]   = {1.0, 0.6, 0.35, 0.25, 0.15, 0.15, 0.2};
    double           sum         = 0.0;
    for (double note : notes) {
        for (int h = 0; h < 7; ++h) {
            sum += weights[h] * std::sin(2.0 * M_PI * note * harmonics[h] * t);
        }
    }
    const double fade = std::fmin(1.0, std::fmin(t / 0.05, (seconds - t) / 0.3));
    return static_cast<float>(0.12 * sum * std::fmax(fade, 0.0));
}

// Faded in and out over 20 ms, so that neither end clicks.
float tonesAt(double t, double seconds)
{
    const double fade = std::fmin(1.0, std::fmin(t, seconds - t) / 0.02);
    return static_cast<float>(
        kToneAmplitude * std::fmax(fade, 0.0) *
        (std::sin(2.0 * M_PI * kDrumToneHz * t) + std::sin(2.0 * M_PI * kHornToneHz * t)));
}

enum class Kind
{
    chord,
    chordWithRotor,
    tones,
};

} // namespace

int main(int argc, char** argv)
{
    Kind kind = Kind::chord;
    if (argc > 1) {
        const char* last = argv[argc - 1];
        if (std::strcmp(last, "--with-rotor") == 0) {
            kind = Kind::chordWithRotor;
        } else if (std::strcmp(last, "--tones") == 0) {
            kind = Kind::tones;
        }
        argc -= kind == Kind::chord ? 0 : 1;
    }
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s OUT.wav [SECONDS] [--with-rotor | --tones]\n", argv[0]);
        return 2;
    }
    const double        seconds  = argc == 3 ? std::atof(argv[2]) : 8.0;
    const std::uint16_t channels = kind == Kind::chordWithRotor ? 2 : 1;
    if (!(seconds > 0.0 && seconds <= 600.0)) {
        std::fprintf(stderr, "SECONDS must lie between 0 and 600\n");
        return 2;
    }
    const auto frames = static_cast<std::uint32_t>(seconds * kRate);

    std::vector<float> samples;
    samples.reserve(channels * frames);
    halvory::render::MotorSettings motorSettings; // slow, then fast from halfway through
    motorSettings.switchAtSeconds = {seconds / 2.0};
    halvory::render::SwitchingMotor motor(motorSettings, kRate);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        switch (kind) {
        case Kind::chord: samples.push_back(chordAt(t, seconds)); break;
        case Kind::chordWithRotor:
            samples.push_back(chordAt(t, seconds));
            samples.push_back(motor.next());
            break;
        case Kind::tones: samples.push_back(tonesAt(t, seconds)); break;
        }
    }

    SF_INFO info{};
    info.samplerate = static_cast<int>(kRate);
    info.channels   = channels;
    info.format     = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    std::string                                  error;
    std::unique_ptr<halvory::render::OutputFile> out =
        halvory::render::OutputFile::create(argv[1], info, error);
    if (!out || !out->write(samples.data(), static_cast<sf_count_t>(frames), error) ||
        !out->commit(error)) {
        std::fprintf(stderr, "halvory-demo-input: %s\n", error.c_str());
        return 1;
    }
    switch (kind) {
    case Kind::chord:
    case Kind::chordWithRotor:
        std::printf("%s: %.1f s at %u Hz, chord%s\n", argv[1], seconds, kRate,
                    kind == Kind::chordWithRotor ? " + rotor position (slow to fast)" : "");
        break;
    case Kind::tones:
        std::printf("%s: %.1f s at %u Hz, %g Hz and %g Hz at -30 dBFS each\n", argv[1], seconds,
                    kRate, kDrumToneHz, kHornToneHz);
        break;
    }
    return 0;
}
