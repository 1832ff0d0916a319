// The drive stage beside one Halvory engine (doppler on), both on the CPU's preferred path, at
// 48 kHz in blocks of 256 and 32: the stage is to cost no more per frame than the engine. Every
// anti-aliasing method that was tried runs side by side with the stage's own (drive_variants.hpp),
// and the run ends with two tables: ns per frame against Halvory's, and what each method folds
// back at the top of the drive.

#include "drive_variants.hpp"
#include "fastest_runs.hpp"

#include "analysis/tone.hpp"
#include "analysis/tone_bins.hpp"
#include "cabinet/drive/drive_stage.hpp"
#include "core/float_control_guard.hpp"
#include "halvory/rotary_engine.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace
{

using Method = halvory::bench::DriveMethod;

constexpr float       kRate         = 48000.0f;
// One second at kRate, read over and over. Blocks of 32 use it to the end (1500 × 32 = 48000),
// while blocks of 256 wrap after 187, as 187 × 256 + 256 = 48128 would read past it.
constexpr std::size_t kSignalFrames = 48000;

struct MethodName
{
    Method      method;
    const char* name;
};
// The names serve twice: as the registered benchmark names and, with the block appended
// ("drive-4x/256"), as the keys the reporter looks up.
constexpr MethodName kMethods[] = {
    {Method::fourTimes,        "drive-4x"        },
    {Method::fourTimesSampled, "drive-4x-sampled"},
};

const std::vector<float>& signal()
{
    static const std::vector<float> s = [] {
        std::vector<float> audio(kSignalFrames);
        for (std::size_t i = 0; i < kSignalFrames; ++i) {
            const float t = static_cast<float>(i) / kRate;
            // Tones at about 220 and 330 Hz, whose sum stays within 0.6 of full scale.
            audio[i]      = 0.4f * std::sin(1382.3f * t) + 0.2f * std::sin(2073.5f * t);
        }
        return audio;
    }();
    return s;
}

// Times one block per iteration on a stage whose controls are never set here, so what is measured
// is the chain with nothing gliding by request. The stage lives across iterations and carries its
// streams from block to block.
void benchDrive(benchmark::State& state, Method method)
{
    const auto                       block = static_cast<std::size_t>(state.range(0));
    halvory::bench::DriveVariant     stage(kRate, method);
    std::vector<float>               buffer(block);
    std::size_t                      start = 0;
    const halvory::FloatControlGuard flushToZero;
    for (auto _ : state) {
        if (start + block > kSignalFrames) {
            start = 0;
        }
        // The stage works in place, so each block needs fresh input; without the copy it would be
        // driven by its own earlier output. The copy is part of the measured time.
        std::copy_n(signal().data() + start, block, buffer.data());
        stage.process(buffer.data(), static_cast<std::uint32_t>(block));
        benchmark::DoNotOptimize(buffer.data());
        start += block;
    }
    // Items are frames, so 1000 iterations of 256 count as 256000.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * block));
}

// As engine_bench's doppler case: doppler 0.75, steady controls, a turning rotor.
void benchHalvory(benchmark::State& state)
{
    const auto            block = static_cast<std::size_t>(state.range(0));
    halvory::RotaryEngine engine;
    engine.prepare(kRate);
    engine.setDoppler(0.75f);
    // Doppler is set before the reset and not touched again, so no control is written during the
    // timed loop.
    engine.reset();
    std::vector<float> position(kSignalFrames), a(block), b(block);
    for (std::size_t i = 0; i < kSignalFrames; ++i) {
        // A turn is ten units long: after half a second 67 × 0.5 = 33.5 wraps to 3.5.
        position[i] = std::fmod(67.0f * static_cast<float>(i) / kRate, 10.0f);
    }
    std::size_t                      start = 0;
    const halvory::FloatControlGuard flushToZero;
    for (auto _ : state) {
        if (start + block > kSignalFrames) {
            start = 0;
        }
        const float* in[2]  = {signal().data() + start, position.data() + start};
        float*       out[2] = {a.data(), b.data()};
        // The same path that DriveVariant::process() picks, so that the ratio compares the two on
        // equal arithmetic.
        engine.processOn(halvory::preferredArithmeticPath(), in, out, block);
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(b.data());
        start += block;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * block));
}

// The strongest inharmonic bin, in dBc, for a 5 kHz sine at -1 dBFS at the top of the drive,
// over the three characters.
double worstFoldedDb(Method method, float rate)
{
    // A floor far below real results, so that the first character measured replaces it.
    double worst = -400.0;
    for (const float character : {0.0f, 0.5f, 1.0f}) {
        halvory::bench::DriveVariant stage(rate, method);
        stage.setDrive(halvory::DriveStage::kMaximumDriveDb);
        stage.setCharacter(character);
        // Has to follow both setters: a glide still under way would put part of the measured
        // stretch below the top drive.
        stage.landGlides();
        // A fifth of a second makes the bins 5 Hz wide, so that 5 kHz falls exactly on bin 1000 at
        // either rate (9600 frames at 48 kHz, 8820 at 44.1 kHz). The first 4096 frames are left
        // out of the analysis.
        const std::size_t settle = 4096, length = static_cast<std::size_t>(rate / 5.0f);
        auto              y =
            halvory::analysis::sine(5000.0, rate, settle + length, std::pow(10.0, -1.0 / 20.0));
        const halvory::FloatControlGuard flushToZero;
        stage.process(y.data(), static_cast<std::uint32_t>(y.size()));
        // True harmonics lie on multiples of bin 1000 and folded ones elsewhere: at 48 kHz the
        // fifth, 25 kHz, comes back at 23 kHz, bin 4600.
        const auto tone =
            halvory::analysis::analysed(halvory::analysis::binAmplitudes(y, settle, length), 1000);
        worst = std::fmax(worst, tone.worstOtherDb);
    }
    return worst;
}

class DriveReporter : public halvory::bench::FastestRunReporter
{
public:
    // Divides each method's time by Halvory's at the same block, and skips a block for which
    // Halvory was not run. The folding table is rendered here, outside the timed runs, and so is
    // printed whichever benchmarks were selected.
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-18s %6s %10s %14s\n", "variant", "block", "ns/frame", "vs halvory");
        for (int block : {256, 32}) {
            const auto halvory = nsPerFrame.find("halvory-doppler/" + std::to_string(block));
            if (halvory == nsPerFrame.end()) {
                continue;
            }
            std::printf("%-18s %6d %10.2f %13.2fx\n", "halvory", block, halvory->second, 1.0);
            for (const MethodName& m : kMethods) {
                const auto it = nsPerFrame.find(std::string(m.name) + "/" + std::to_string(block));
                if (it != nsPerFrame.end()) {
                    // Below 1.00x the stage is cheaper than the engine: 5 ns against 10 prints
                    // 0.50x.
                    std::printf("%-18s %6d %10.2f %13.2fx\n", m.name, block, it->second,
                                it->second / halvory->second);
                }
            }
        }
        std::printf("\n%-18s %16s %16s  (5 kHz at -1 dBFS, top drive, worst character)\n",
                    "variant", "folded 44.1 kHz", "folded 48 kHz");
        for (const MethodName& m : kMethods) {
            std::printf("%-18s %12.1f dBc %12.1f dBc\n", m.name, worstFoldedDb(m.method, 44100.0f),
                        worstFoldedDb(m.method, 48000.0f));
        }
        std::printf("(the sampled curve delays 1/8 frame less than the stage's whole frames)\n");
    }
};

} // namespace

int main(int argc, char** argv)
{
    for (const MethodName& m : kMethods) {
        benchmark::RegisterBenchmark(m.name, benchDrive, m.method)->Arg(256)->Arg(32);
    }
    benchmark::RegisterBenchmark("halvory-doppler", benchHalvory)->Arg(256)->Arg(32);
    // Takes the library's own flags, such as the filter and the repetitions, before the run reads
    // them.
    benchmark::Initialize(&argc, argv);
    DriveReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
