// The cabinet against the Halvory plugin, both through their built modules as a host runs
// them, at 48 kHz (--rate=HZ for another) in the same run: both rotors at full speed with
// doppler, controls steady or gliding. The cabinet's engine also runs on each arithmetic path
// the CPU has. Every run ends with a table of ns per frame, realtime factors and the cabinet's
// cost in Halvory plugins; with --benchmark_repetitions=N it takes each variant's fastest
// repetition. With --before=MODULE another build's cabinet module runs beside this one's
// ("cabinet-before"), so that a change is measured against what it changed in the same run.

#include "cabinet/cabinet_engine.hpp"
#include "core/float_control_guard.hpp"

#include "fastest_runs.hpp"

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <lv2/core/lv2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

double                rate          = 48000.0; // --rate
constexpr std::size_t kSignalFrames = 48000;   // one second, cycled

struct Signal
{
    std::vector<float> audio, position;
    Signal() : audio(kSignalFrames), position(kSignalFrames)
    {
        for (std::size_t i = 0; i < kSignalFrames; ++i) {
            const float t = static_cast<float>(i) / static_cast<float>(rate);
            audio[i]      = 0.4f * std::sin(1382.3f * t) + 0.2f * std::sin(2073.5f * t) +
                       0.3f * std::sin(691.1f * t);
            position[i] = std::fmod(67.0f * t, 10.0f); // Halvory's rotor at 6.7 turns a second
        }
    }
};

const Signal& signal()
{
    static const Signal s;
    return s;
}

// A built module, opened as a host opens it.
class Module
{
public:
    explicit Module(const char* path) : handle(dlopen(path, RTLD_NOW | RTLD_LOCAL))
    {
        if (handle == nullptr) {
            throw std::runtime_error(std::string("dlopen: ") + dlerror());
        }
        descriptor = reinterpret_cast<LV2_Descriptor_Function>(dlsym(handle, "lv2_descriptor"))(0);
    }
    ~Module() { dlclose(handle); }
    Module(const Module&)            = delete;
    Module& operator=(const Module&) = delete;

    const LV2_Descriptor* descriptor = nullptr;

private:
    void* handle;
};

enum Scenario
{
    steady  = 0,
    gliding = 1,
};
const char* const kScenarioNames[] = {"steady", "gliding"};

// A control port's value in each of the two alternating blocks; the steady case keeps [0].
struct Setting
{
    std::uint32_t port;
    float         value[2];
};

// Halvory: doppler 0.75, and when gliding every control flips every other block.
const Setting kHalvorySettings[] = {
    {4, {0.2f, 0.9f}   },
    {5, {60.0f, 150.0f}},
    {6, {0.1f, 0.7f}   },
    {7, {-12.0f, 0.0f} },
    {8, {0.75f, 0.75f} },
};
// The cabinet: fast, every other control at its default; gliding flips the crossover, both
// depths, the microphones' angle and distance, the crosstalk, the balance, the level and the
// room.
const Setting kCabinetSettings[] = {
    {5,  {1.0f, 1.0f}     },
    {7,  {800.0f, 1500.0f}},
    {16, {1.0f, 0.6f}     },
    {17, {1.0f, 1.0f}     },
    {18, {1.0f, 0.6f}     },
    {19, {1.0f, 1.0f}     },
    {20, {90.0f, 150.0f}  },
    {21, {0.3f, 0.7f}     },
    {22, {0.0f, 0.3f}     },
    {23, {0.0f, -6.0f}    },
    {24, {0.5f, 1.0f}     },
    {25, {0.7f, 0.4f}     },
};

void benchPlugin(benchmark::State& state, const char* path, bool cabinet, Scenario scenario)
{
    const Module          module(path);
    const LV2_Descriptor* d      = module.descriptor;
    LV2_Handle            handle = d->instantiate(d, rate, "/", nullptr);
    const auto            block  = static_cast<std::size_t>(state.range(0));
    std::vector<float>    in(block), position(block), a(block), b(block);
    std::vector<float>    controls(32, 0.0f);
    float                 latency = 0.0f;
    const Setting* begin = cabinet ? std::begin(kCabinetSettings) : std::begin(kHalvorySettings);
    const Setting* end   = cabinet ? std::end(kCabinetSettings) : std::end(kHalvorySettings);
    // The other controls at the description's defaults, as hosts write them.
    const std::pair<std::uint32_t, float> cabinetDefaults[] = {
        {4,  1.0f},
        {6,  0.0f},
        {8,  0.8f},
        {9,  6.7f},
        {10, 0.7f},
        {11, 1.0f},
        {12, 0.7f},
        {13, 5.7f},
        {14, 2.5f},
        {15, 3.5f},
    };
    if (cabinet) {
        for (const auto& [port, value] : cabinetDefaults) {
            controls[port] = value;
        }
    }
    for (const Setting* s = begin; s != end; ++s) {
        controls[s->port] = s->value[0];
    }
    d->connect_port(handle, 0, in.data());
    d->connect_port(handle, 1, a.data());
    d->connect_port(handle, 2, b.data());
    d->connect_port(handle, 3, cabinet ? static_cast<void*>(&latency) : position.data());
    for (std::uint32_t port = 4; port < (cabinet ? 24u : 9u); ++port) {
        d->connect_port(handle, port, &controls[port]);
    }
    d->activate(handle);
    const auto& s          = signal();
    std::size_t start      = 0;
    std::size_t blockIndex = 0;
    for (auto _ : state) {
        if (start + block > kSignalFrames) {
            start = 0;
        }
        std::copy_n(&s.audio[start], block, in.begin());
        std::copy_n(&s.position[start], block, position.begin());
        if (scenario == gliding) {
            for (const Setting* setting = begin; setting != end; ++setting) {
                controls[setting->port] = setting->value[blockIndex % 2];
            }
        }
        ++blockIndex;
        d->run(handle, static_cast<std::uint32_t>(block));
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(b.data());
        start += block;
    }
    d->cleanup(handle);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * block));
}

void benchCabinetEngine(benchmark::State& state, Scenario scenario, halvory::ArithmeticPath path)
{
    halvory::CabinetEngine engine;
    engine.prepare(static_cast<float>(rate));
    auto apply = [&](int k) {
        engine.setCrossover(kCabinetSettings[1].value[k]);
        engine.setHornDepth(kCabinetSettings[2].value[k]);
        engine.setDrumDepth(kCabinetSettings[4].value[k]);
        engine.setMicAngle(kCabinetSettings[6].value[k]);
        engine.setCrosstalk(kCabinetSettings[7].value[k]);
        engine.setBalance(kCabinetSettings[8].value[k]);
        engine.setLevel(kCabinetSettings[9].value[k]);
        engine.setMicDistance(kCabinetSettings[10].value[k]);
        engine.setRoom(kCabinetSettings[11].value[k]);
    };
    engine.setFast(1.0f);
    apply(0);
    engine.reset();
    const auto                       block = static_cast<std::size_t>(state.range(0));
    std::vector<float>               a(block), b(block);
    float* const                     out[2] = {a.data(), b.data()};
    const auto&                      s      = signal();
    std::size_t                      start = 0, blockIndex = 0;
    const halvory::FloatControlGuard flushToZero;
    for (auto _ : state) {
        if (start + block > kSignalFrames) {
            start = 0;
        }
        if (scenario == gliding) {
            apply(static_cast<int>(blockIndex % 2));
        }
        ++blockIndex;
        const float* const in[1] = {&s.audio[start]};
        engine.processOn(path, in, out, block);
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(b.data());
        start += block;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * block));
}

// The side-by-side table of the fastest runs, printed at the end.
class RatioReporter : public halvory::bench::FastestRunReporter
{
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-8s %6s %-22s %10s %12s %14s\n", "case", "block", "variant", "ns/frame",
                    "x realtime", "in Halvorys");
        for (const char* scenario : kScenarioNames) {
            for (int block : {32, 64, 256, 1024}) {
                const std::string suffix  = std::string(scenario) + "/" + std::to_string(block);
                const auto        halvory = nsPerFrame.find("halvory-plugin/" + suffix);
                if (halvory == nsPerFrame.end()) {
                    continue;
                }
                for (const char* variant :
                     {"halvory-plugin", "cabinet-before", "cabinet-plugin", "cabinet-engine-avx2",
                      "cabinet-engine-fma", "cabinet-engine-rto"}) {
                    const auto it = nsPerFrame.find(std::string(variant) + "/" + suffix);
                    if (it == nsPerFrame.end()) {
                        continue;
                    }
                    std::printf("%-8s %6d %-22s %10.2f %12.0f %13.2fx\n", scenario, block, variant,
                                it->second, 1e9 / (it->second * rate),
                                it->second / halvory->second);
                }
            }
        }
        std::printf(
            "(plugins through their modules' run(), on the path this CPU prefers; the\n"
            " cabinet engine on each path: AVX2, scalar FMA, software fused multiply-add)\n");
    }
};

void registerAll(const char* beforeModule)
{
    using halvory::ArithmeticPath;
    const std::pair<const char*, ArithmeticPath> paths[] = {
        {"cabinet-engine-avx2", ArithmeticPath::avx2Fma    },
        {"cabinet-engine-fma",  ArithmeticPath::hardwareFma},
        {"cabinet-engine-rto",  ArithmeticPath::roundToOdd },
    };
    for (Scenario scenario : {steady, gliding}) {
        const std::string name = kScenarioNames[scenario];
        benchmark::RegisterBenchmark(("halvory-plugin/" + name).c_str(), benchPlugin,
                                     HALVORY_PLUGIN_PATH, false, scenario)
            ->Arg(32)
            ->Arg(64)
            ->Arg(256)
            ->Arg(1024);
        benchmark::RegisterBenchmark(("cabinet-plugin/" + name).c_str(), benchPlugin,
                                     HALVORY_CABINET_PATH, true, scenario)
            ->Arg(32)
            ->Arg(64)
            ->Arg(256)
            ->Arg(1024);
        if (beforeModule != nullptr) {
            benchmark::RegisterBenchmark(("cabinet-before/" + name).c_str(), benchPlugin,
                                         beforeModule, true, scenario)
                ->Arg(32)
                ->Arg(64)
                ->Arg(256)
                ->Arg(1024);
        }
        for (const auto& [variant, path] : paths) {
            if (halvory::cpuRuns(path)) {
                benchmark::RegisterBenchmark((std::string(variant) + "/" + name).c_str(),
                                             benchCabinetEngine, scenario, path)
                    ->Arg(32)
                    ->Arg(64)
                    ->Arg(256)
                    ->Arg(1024);
            }
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Taken out of the arguments before Google Benchmark reads them.
    const char* beforeModule = nullptr;
    int         kept         = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--before=", 0) == 0) {
            beforeModule = argv[i] + 9;
        } else if (arg.rfind("--rate=", 0) == 0) {
            rate = std::atof(argv[i] + 7);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    registerAll(beforeModule);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
