// Writes the demo's inputs, each a 32-bit float WAV:
// - by default an organ-like chord. With --with-rotor a second channel holds the position (10
//   units a turn) of a rotor that starts slow and spins up to fast halfway through, with
//   inertia: fed to a host such as lv2apply, the two channels go to the plugin's audio and
//   rotor position inputs;
// - with --clicks a steady train of clicks, single full-scale samples a hundred times a second:
//   each click's response has died down before the next one, and along each of a rotor's paths
//   it arrives when that path's length at that moment says, so that the train times the paths
//   while the rotor turns;
// - with --impulse one such click a tenth of a second in, and silence either side: played
//   through a stopped cabinet, its impulse response.
//
//   halvory-demo-input OUT.wav [SECONDS] [--with-rotor | --clicks | --impulse]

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

constexpr std::uint32_t kRate          = 48000;
constexpr std::uint32_t kClickFrames   = kRate / 100; // from one click to the next
constexpr std::uint32_t kImpulseFrames = kRate / 10;  // before the impulse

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

enum class Kind
{
    chord,
    chordWithRotor,
    clicks,
    impulse,
};

} // namespace

int main(int argc, char** argv)
{
    Kind kind = Kind::chord;
    if (argc > 1) {
        const char* last = argv[argc - 1];
        if (std::strcmp(last, "--with-rotor") == 0) {
            kind = Kind::chordWithRotor;
        } else if (std::strcmp(last, "--clicks") == 0) {
            kind = Kind::clicks;
        } else if (std::strcmp(last, "--impulse") == 0) {
            kind = Kind::impulse;
        }
        argc -= kind == Kind::chord ? 0 : 1;
    }
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s OUT.wav [SECONDS] [--with-rotor | --clicks | --impulse]\n",
                     argv[0]);
        return 2;
    }
    const double        seconds  = argc == 3 ? std::atof(argv[2]) : 8.0;
    const std::uint16_t channels = kind == Kind::chordWithRotor ? 2 : 1;
    if (!(seconds > 0.0 && seconds <= 600.0)) {
        std::fprintf(stderr, "SECONDS must lie between 0 and 600\n");
        return 2;
    }
    const auto frames = static_cast<std::uint32_t>(seconds * kRate);
    if (kind == Kind::impulse && frames <= 2 * kImpulseFrames) {
        std::fprintf(stderr, "an impulse response takes more than %.1f s\n",
                     2.0 * kImpulseFrames / kRate);
        return 2;
    }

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
        case Kind::clicks:
            samples.push_back(i % kClickFrames == kClickFrames / 2 ? 1.0f : 0.0f);
            break;
        case Kind::impulse: samples.push_back(i == kImpulseFrames ? 1.0f : 0.0f); break;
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
    case Kind::clicks:
        std::printf("%s: %.1f s at %u Hz, a click every %u frames\n", argv[1], seconds, kRate,
                    kClickFrames);
        break;
    case Kind::impulse:
        std::printf("%s: %.1f s at %u Hz, an impulse at frame %u\n", argv[1], seconds, kRate,
                    kImpulseFrames);
        break;
    }
    return 0;
}
