// Writes the demo's input: a 32-bit float WAV of an organ-like chord. With --with-rotor a second
// channel holds the position (10 units a turn) of a rotor that starts slow and spins up to fast
// halfway through, with inertia: fed to a host such as lv2apply, the two channels go to the
// plugin's audio and rotor position inputs.
//
//   halvory-demo-input OUT.wav [SECONDS] [--with-rotor]

#include "motor_model.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

constexpr std::uint32_t kRate = 48000;

void putLittleEndian(std::vector<unsigned char>& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<unsigned char>((value >> (8 * i)) & 0xffu));
    }
}

// A chord of four notes, each with a few drawbar-like harmonics, faded in and out.
float chordAt(double t, double seconds)
{
    constexpr double notes[]     = {130.81, 164.81, 196.00, 261.63}; // C3 E3 G3 C4
    constexpr double harmonics[] = {1.0, 2.0, 3.0, 4.0, 6.0};
    constexpr double weights[]   = {1.0, 0.6, 0.35, 0.25, 0.12};
    double           sum         = 0.0;
    for (double note : notes) {
        for (int h = 0; h < 5; ++h) {
            sum += weights[h] * std::sin(2.0 * M_PI * note * harmonics[h] * t);
        }
    }
    const double fade = std::fmin(1.0, std::fmin(t / 0.05, (seconds - t) / 0.3));
    return static_cast<float>(0.12 * sum * std::fmax(fade, 0.0));
}

} // namespace

int main(int argc, char** argv)
{
    bool withRotor = false;
    if (argc > 1 && std::strcmp(argv[argc - 1], "--with-rotor") == 0) {
        withRotor = true;
        --argc;
    }
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s OUT.wav [SECONDS] [--with-rotor]\n", argv[0]);
        return 2;
    }
    const double        seconds  = argc == 3 ? std::atof(argv[2]) : 8.0;
    const std::uint16_t channels = withRotor ? 2 : 1;
    if (!(seconds > 0.0 && seconds <= 600.0)) {
        std::fprintf(stderr, "SECONDS must lie between 0 and 600\n");
        return 2;
    }
    const auto frames = static_cast<std::uint32_t>(seconds * kRate);

    std::vector<float> samples;
    samples.reserve(channels * frames);
    halvory::MotorSettings motorSettings; // slow, then fast from halfway through
    motorSettings.switchAtSeconds = seconds / 2.0;
    halvory::MotorModel motor(motorSettings, kRate);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        samples.push_back(chordAt(t, seconds));
        if (withRotor) {
            samples.push_back(motor.next());
        }
    }

    // RIFF/WAVE with an IEEE-float format chunk and the fact chunk that float files carry.
    const std::uint32_t        dataBytes = 4u * static_cast<std::uint32_t>(samples.size());
    std::vector<unsigned char> header;
    auto tag = [&](const char* fourCC) { header.insert(header.end(), fourCC, fourCC + 4); };
    tag("RIFF");
    putLittleEndian(header, 4 + 26 + 12 + 8 + dataBytes, 4);
    tag("WAVE");
    tag("fmt ");
    putLittleEndian(header, 18, 4);
    putLittleEndian(header, 3, 2); // WAVE_FORMAT_IEEE_FLOAT
    putLittleEndian(header, channels, 2);
    putLittleEndian(header, kRate, 4);
    putLittleEndian(header, kRate * 4u * channels, 4);
    putLittleEndian(header, 4u * channels, 2);
    putLittleEndian(header, 32, 2);
    putLittleEndian(header, 0, 2);
    tag("fact");
    putLittleEndian(header, 4, 4);
    putLittleEndian(header, frames, 4);
    tag("data");
    putLittleEndian(header, dataBytes, 4);

    std::FILE* file = std::fopen(argv[1], "wb");
    if (file == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    bool ok = std::fwrite(header.data(), 1, header.size(), file) == header.size();
    for (float s : samples) {
        std::uint32_t bits;
        std::memcpy(&bits, &s, 4);
        unsigned char bytes[4] = {
            static_cast<unsigned char>(bits), static_cast<unsigned char>(bits >> 8),
            static_cast<unsigned char>(bits >> 16), static_cast<unsigned char>(bits >> 24)};
        ok = ok && std::fwrite(bytes, 1, 4, file) == 4;
    }
    ok = (std::fclose(file) == 0) && ok;
    if (!ok) {
        std::fprintf(stderr, "%s: write failed\n", argv[1]);
        std::remove(argv[1]);
        return 1;
    }
    std::printf("%s: %.1f s at %u Hz, chord%s\n", argv[1], seconds, kRate,
                withRotor ? " + rotor position (slow to fast)" : "");
    return 0;
}
