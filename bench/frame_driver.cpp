// Runs the engine over a given number of frames on one arithmetic path, in blocks of 256 at
// 48 kHz, for counting instructions under an emulator (count-instructions.sh): the difference
// between two frame counts divided by the difference of frames is the cost of one frame, with
// the start-up and the emulator's own work taken out.
//
//   halvory_frames PATH SCENARIO FRAMES   (PATH: neon, scalar-fma, ...; SCENARIO: a, b or c)

#include "core/float_control_guard.hpp"
#include "halvory/rotary_engine.hpp"
#include "path_names.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PATH a|b|c FRAMES\n", argv[0]);
        return 2;
    }
    const halvory::ArithmeticPath* chosen = nullptr;
    for (const halvory::ArithmeticPath& path : halvory::kArithmeticPaths) {
        chosen = std::strcmp(halvory::bench::benchNameOf(path), argv[1]) == 0 ? &path : chosen;
    }
    if (chosen == nullptr || !halvory::cpuRuns(*chosen)) {
        std::fprintf(stderr, "%s: no such path on this CPU\n", argv[1]);
        return 2;
    }
    const char          scenario = argv[2][0];
    const unsigned long frames   = std::strtoul(argv[3], nullptr, 10);

    constexpr std::size_t kBlock = 256;
    constexpr float       kRate  = 48000.0f;
    halvory::RotaryEngine engine;
    engine.prepare(kRate);
    if (scenario != 'a') {
        engine.setDoppler(0.75f);
        engine.reset();
    }
    // The signal is made once, whatever the frame count, so that making it cancels out.
    constexpr std::size_t kSignalBlocks = 100;
    std::vector<float>    audio(kSignalBlocks * kBlock), position(kSignalBlocks * kBlock);
    std::vector<float>    a(kBlock), b(kBlock);
    for (std::size_t i = 0; i < audio.size(); ++i) {
        const float t = static_cast<float>(i) / kRate;
        audio[i]      = 0.4f * std::sin(1382.3f * t);
        position[i]   = std::fmod(67.0f * t, 10.0f);
    }
    float                            checksum = 0.0f;
    const halvory::FloatControlGuard flushToZero;
    for (unsigned long done = 0, block = 0; done < frames; done += kBlock, ++block) {
        if (scenario == 'b') { // every control gliding, as in the benchmark
            const bool odd = (block % 2) != 0;
            engine.setDepth(odd ? 0.9f : 0.2f);
            engine.setMicAngle(odd ? 150.0f : 60.0f);
            engine.setCrosstalk(odd ? 0.7f : 0.1f);
            engine.setLevel(odd ? 0.0f : -12.0f);
        }
        const std::size_t start  = (block % kSignalBlocks) * kBlock;
        const float*      in[2]  = {&audio[start], &position[start]};
        float*            out[2] = {a.data(), b.data()};
        engine.processOn(*chosen, in, out, kBlock);
        checksum += a[0] + b[kBlock - 1];
    }
    std::printf("%s %c %lu frames: %g\n", argv[1], scenario, frames, static_cast<double>(checksum));
    return 0;
}
