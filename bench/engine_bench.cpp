// The engine against the straightforward formulation, at 48 kHz (and at 768 kHz, whose ring is
// too long for the vector loop's window), in the same run. Every run ends with a table of ns
// per frame, realtime factors and the engine's speed-up; with --benchmark_repetitions=N the
// table takes each variant's fastest repetition.

#include "core/float_control_guard.hpp"
#include "halvory/rotary_engine.hpp"
#include "straightforward_rotary.hpp"

#include "fastest_runs.hpp"
#include "path_names.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace
{

constexpr float       kRate         = 48000.0f;
constexpr std::size_t kSignalFrames = 48000; // one second, cycled

struct Signal
{
    std::vector<float> audio, position;
    Signal() : audio(kSignalFrames), position(kSignalFrames)
    {
        for (std::size_t i = 0; i < kSignalFrames; ++i) {
            const float t = static_cast<float>(i) / kRate;
            audio[i]      = 0.4f * std::sin(1382.3f * t) + 0.2f * std::sin(2073.5f * t);
            // A turn is ten units long, so the position runs from 0 up to 10 and starts again: at
            // 0.5 s, 33.5 becomes 3.5.
            position[i]   = std::fmod(67.0f * t, 10.0f); // 6.7 turns a second
        }
    }
};

const Signal& signal()
{
    static const Signal s;
    return s;
}

// The values index kScenarioNames, and the reporter casts its row index back to this type, so the
// two must keep the same order and count.
enum Scenario
{
    settledDefaults = 0, // (a) default controls, settled, doppler 0, a turning rotor
    glidingDoppler  = 1, // (b) doppler 0.75, every control gliding all the time
    steadyDoppler   = 2, // (c) doppler 0.75, controls steady
    longRing        = 3, // (d) as (c) at 768 kHz: every path runs the scalar loop of its arithmetic
};

const char* const kScenarioNames[] = {"a:settled", "b:gliding", "c:doppler", "d:768k"};

// The rate the engines are prepared for; the signal itself stays the one made at 48 kHz. At 768
// kHz it therefore passes sixteen times as fast, but every scenario reads the same samples frame
// for frame.
float rateOf(Scenario scenario)
{
    return scenario == longRing ? 768000.0f : kRate;
}

// Every other block flips all five targets, so no glide ever ends.
struct Controls
{
    float depth, micAngle, crosstalk, levelDb, doppler;
};
// Indexed by the block's parity. Doppler has the same value at both ends, so the movement comes
// from the other four. The angle is in degrees and the level in decibels, as the engine's setters
// take them.
constexpr Controls kGlideEnds[2] = {
    {0.2f, 60.0f,  0.1f, -12.0f, 0.75f},
    {0.9f, 150.0f, 0.7f, 0.0f,   0.75f}
};

// The timed loop that both formulations share, so that its own cost weighs equally on them. The
// step gets a running block index, pointers into the signal, the two outputs and the frame count.
// The block must not be longer than the signal.
template <class Step> void runBlocks(benchmark::State& state, Step step)
{
    const auto                       block = static_cast<std::size_t>(state.range(0));
    const auto&                      s     = signal();
    std::vector<float>               a(block), b(block);
    std::size_t                      start = 0, blockIndex = 0;
    const halvory::FloatControlGuard flushToZero;
    for (auto _ : state) {
        // Goes back to the start when a whole block no longer fits: blocks of 1024 wrap after 46
        // (47104 frames), as a 47th would end at 48128.
        if (start + block > kSignalFrames) {
            start = 0;
        }
        // The block index runs on when the signal wraps, so the gliding case keeps alternating
        // between its two ends.
        step(blockIndex++, &s.audio[start], &s.position[start], a.data(), b.data(), block);
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(b.data());
        start += block;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * block));
}

void benchEngine(benchmark::State& state, Scenario scenario, halvory::ArithmeticPath path)
{
    halvory::RotaryEngine engine;
    engine.prepare(rateOf(scenario));
    // Only the steady doppler cases are set up here, before timing starts. The settled case keeps
    // what prepare() leaves, and the gliding one sets its controls in every block.
    if (scenario == steadyDoppler || scenario == longRing) {
        engine.setDoppler(0.75f);
        engine.reset();
    }
    runBlocks(state, [&](std::size_t blockIndex, const float* audio, const float* position,
                         float* a, float* b, std::size_t n) {
        // The setters are called inside the timed step, so their cost counts towards the gliding
        // case.
        if (scenario == glidingDoppler) {
            const Controls& c = kGlideEnds[blockIndex % 2];
            engine.setDepth(c.depth);
            engine.setMicAngle(c.micAngle);
            engine.setCrosstalk(c.crosstalk);
            engine.setLevel(c.levelDb);
            engine.setDoppler(c.doppler);
        }
        const float* in[2]  = {audio, position};
        float*       out[2] = {a, b};
        // The path is forced rather than chosen by the engine, so one run can compare them;
        // registerAll() lets through only those the CPU can run.
        engine.processOn(path, in, out, n);
    });
}

void benchStraightforward(benchmark::State& state, Scenario scenario)
{
    halvory::bench::StraightforwardRotary rotary(rateOf(scenario));
    if (scenario == steadyDoppler || scenario == longRing) {
        // Fills both values of the pair, target included, so that doppler starts where it is to
        // stay, as the engine's setter followed by its reset is meant to do.
        rotary.doppler = {0.75f, 0.75f};
    }
    runBlocks(state, [&](std::size_t blockIndex, const float* audio, const float* position,
                         float* a, float* b, std::size_t n) {
        if (scenario == glidingDoppler) {
            const Controls& c       = kGlideEnds[blockIndex % 2];
            rotary.depth.target     = c.depth;
            // This formulation takes the angle in turns, so 60 degrees becomes 0.167 and 150
            // becomes 0.417.
            rotary.micAngle.target  = c.micAngle / 360.0f;
            rotary.crosstalk.target = c.crosstalk;
            // The level is a linear gain here: -12 dB becomes about 0.251 and 0 dB becomes 1.
            rotary.level.target     = std::pow(10.0f, c.levelDb / 20.0f);
            rotary.doppler.target   = c.doppler;
        }
        rotary.process(audio, position, a, b, n);
    });
}

// The side-by-side table of the fastest runs, printed at the end.
class RatioReporter : public halvory::bench::FastestRunReporter
{
public:
    // Looks up each time by the name registerAll() gave it with the block appended, such as
    // "straightforward/c:doppler/256". Names, separators and block sizes must therefore match in
    // both places, or rows silently drop out of the table.
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-10s %6s %-12s %10s %12s %15s %9s\n", "case", "block", "variant",
                    "ns/frame", "x realtime", "vs straightfwd", "");
        for (int index = 0; index < 4; ++index) {
            const char* scenario = kScenarioNames[index];
            for (int block : {64, 256, 1024}) {
                const std::string suffix = std::string(scenario) + "/" + std::to_string(block);
                const auto        yard   = nsPerFrame.find("straightforward/" + suffix);
                // Without the straightforward time there is nothing to divide by, so the whole
                // block is left out, as when a filter has deselected it.
                if (yard == nsPerFrame.end()) {
                    continue;
                }
                const auto printRow = [&](const char* variant) {
                    const auto it = nsPerFrame.find(std::string(variant) + "/" + suffix);
                    if (it == nsPerFrame.end()) {
                        return;
                    }
                    // A second of audio costs ns per frame times the rate: 10 ns at 48 kHz is
                    // 480000 ns, or about 2083 times realtime, and at 768 kHz only about 130.
                    const double realtime =
                        1e9 / (it->second * rateOf(static_cast<Scenario>(index)));
                    // The speed-up is the straightforward time over the variant's, so larger is
                    // faster: 40 ns against 10 prints 4.00x.
                    std::printf("%-10s %6d %-12s %10.2f %12.0f %14.2fx\n", scenario, block, variant,
                                it->second, realtime, yard->second / it->second);
                };
                // Goes through all paths, including those this CPU cannot run; these have no
                // entry, and printRow passes over them.
                for (halvory::ArithmeticPath path : halvory::kArithmeticPaths) {
                    printRow(halvory::bench::benchNameOf(path));
                }
                printRow("straightforward");
            }
        }
        std::printf("(avx512, avx2, neon: the one vector loop sixteen, eight and four frames at a\n"
                    " time; sse2-softfma: eight at a time with the software fused multiply-add,\n"
                    " the path of x86-64 CPUs without FMA; scalar-fma: one frame at a time with\n"
                    " FMA; scalar-rto: one at a time with the software fused multiply-add; at\n"
                    " 768k the vector paths run the scalar loop of their arithmetic; all give\n"
                    " the same bits)\n");
    }
};

// Registers each scenario once per path the CPU can run, and once for the straightforward
// formulation, which has no paths. The cpuRuns() test matters because processOn() is told its path
// outright.
void registerAll()
{
    for (Scenario scenario : {settledDefaults, glidingDoppler, steadyDoppler, longRing}) {
        const std::string name = kScenarioNames[scenario];
        for (halvory::ArithmeticPath path : halvory::kArithmeticPaths) {
            if (halvory::cpuRuns(path)) {
                benchmark::RegisterBenchmark(
                    (std::string(halvory::bench::benchNameOf(path)) + "/" + name).c_str(),
                    benchEngine, scenario, path)
                    ->Arg(64)
                    ->Arg(256)
                    ->Arg(1024);
            }
        }
        benchmark::RegisterBenchmark(("straightforward/" + name).c_str(), benchStraightforward,
                                     scenario)
            ->Arg(64)
            ->Arg(256)
            ->Arg(1024);
    }
}

} // namespace

int main(int argc, char** argv)
{
    registerAll();
    benchmark::Initialize(&argc, argv);
    // Handed to the run in place of the default console output; it gathers the times while the
    // benchmarks run and prints the table from Finalize().
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
