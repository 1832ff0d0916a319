// The LV2 boundary of both built modules, loaded with dlopen() as a host loads them: every case
// runs on Halvory and on the cabinet.

#include "core/float_control_guard.hpp"
#include "inline_display.hpp"
#include "support/allocation_counter.hpp"
#include "support/bits.hpp"
#include "support/failed_instantiation.hpp"
#include "support/hosted_plugin.hpp"
#include "support/plugin_library.hpp"
#include "support/plugins_under_test.hpp"
#include "support/sanitizers.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

using halvory::ArithmeticPath;
using halvory::FloatControlGuard;
using halvory::test::AllocationWatch;
using halvory::test::bitsOf;
using halvory::test::firstBitDifference;
using halvory::test::PluginLibrary;

namespace
{

using FpRegister = FloatControlGuard::Register;

// Restores the test thread's floating-point control register even when an assertion returns.
struct FpRegisterScope
{
    FpRegister saved = FloatControlGuard::read();
    ~FpRegisterScope() { FloatControlGuard::write(saved); }
};

// Puts `state` in the register and returns what the CPU holds (bits it lacks read back 0).
FpRegister enterState(FpRegister state)
{
    FloatControlGuard::write(state);
    return FloatControlGuard::read();
}

#if defined(__aarch64__)
// FPCR: rounding mode (bits 22-23), FZ (24), DN (25), AHP (26), FZ16 (19).
constexpr FpRegister kKeepsSubnormals = 0;
const FpRegister     kCallerStates[]  = {
         0, 1u << 24, 1u << 22, 2u << 22, 3u << 22, 1u << 25, (1u << 25) | (1u << 26) | (1u << 19)};
#else
// MXCSR: exceptions masked (0x1f80), rounding mode (bits 13-14), FTZ (15), DAZ (6) and the
// sticky exception flags (0-5), which the caller keeps too.
constexpr FpRegister kKeepsSubnormals = 0x1f80u;
const FpRegister     kCallerStates[]  = {
         0x1f80u,           // the default: masked exceptions, round to nearest
         0x1f80u | 0x8040u, // FTZ and DAZ already on
         0x1f80u | 0x0040u, // DAZ alone
         0x3f80u,           // round down
         0x5f80u,           // round up
         0x7f80u,           // round toward zero
         0x1f80u | 0x003fu, // every sticky flag set
         0x1f80u | 0x0020u, // precision flag set, FTZ off
};
#endif

std::vector<float> firstFrames(const std::vector<float>& buffer, std::size_t n)
{
    return {buffer.begin(), buffer.begin() + static_cast<long>(n)};
}

template <class UnderTest> class Lv2Boundary : public testing::Test
{
protected:
    using Plugin   = typename UnderTest::Plugin;
    using Hosted   = halvory::test::HostedPlugin<Plugin>;
    using Instance = typename Hosted::Instance;

    static void fillSignal(Hosted& plugin, std::size_t n, std::size_t from = 0)
    {
        halvory::test::fillSignal<UnderTest>(plugin, n, from);
    }

    // The signal ports a run needs bound: every input and output, not the latency report.
    static std::vector<std::uint32_t> requiredSignalPorts()
    {
        std::vector<std::uint32_t> ports;
        for (std::uint32_t port = 0; port < Instance::kPortCount; ++port) {
            if (Instance::isSignal(port) &&
                Instance::signalAt(port).role != halvory::lv2::SignalRole::latency) {
                ports.push_back(port);
            }
        }
        return ports;
    }

    PluginLibrary library{UnderTest::kModule};
};

using PluginsUnderTest =
    testing::Types<halvory::test::HalvoryUnderTest, halvory::test::CabinetUnderTest,
                   halvory::test::StereoInCabinetUnderTest>;
TYPED_TEST_SUITE(Lv2Boundary, PluginsUnderTest, halvory::test::PluginName);

} // namespace

TYPED_TEST(Lv2Boundary, DescriptorHasItsUriAndAllCallbacks)
{
    const LV2_Descriptor* d = this->library.descriptor(TypeParam::kDescriptorIndex);
    ASSERT_NE(d, nullptr);
    const std::string uri  = d->URI;
    const std::string path = TypeParam::kUriPath;
    EXPECT_EQ(uri.rfind("https://", 0), 0u);
    ASSERT_GT(uri.size(), path.size());
    EXPECT_EQ(uri.substr(uri.size() - path.size()), path);
    EXPECT_EQ(uri.find_first_of("?#"), std::string::npos);
    EXPECT_TRUE(d->instantiate && d->connect_port && d->activate && d->run && d->deactivate &&
                d->cleanup && d->extension_data);
    EXPECT_EQ(d->extension_data("http://lv2plug.in/ns/ext/worker#interface"), nullptr);
    EXPECT_EQ(this->library.descriptor(TypeParam::kModuleDescriptors), nullptr);
    EXPECT_EQ(this->library.descriptor(0xffffffffu), nullptr);
    d->cleanup(nullptr); // ignored
}

TYPED_TEST(Lv2Boundary, ConnectPortBeyondTheLastPortChangesNothing)
{
    using Instance = typename TestFixture::Instance;
    typename TestFixture::Hosted plugin(this->library);
    ASSERT_NE(plugin.handle, nullptr);
    const Instance& instance = plugin.instance();
    // What connect_port could touch, byte for byte (the instance itself, with its display's
    // atomic and pixels, is not a value to copy).
    const auto bytesOf = [](const auto& field) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(&field);
        return std::vector<unsigned char>(bytes, bytes + sizeof field);
    };
    const auto seen = [&] {
        std::vector<std::vector<unsigned char>> fields = {
            bytesOf(instance.inputs), bytesOf(instance.outputs), bytesOf(instance.controls),
            bytesOf(instance.applied), bytesOf(instance.lastApplied)};
        if constexpr (Instance::kReportsLatency) {
            fields.push_back(bytesOf(instance.latency));
        }
        return fields;
    };
    const auto before = seen();
    float      stray  = 1.0f;
    for (std::uint32_t port :
         {Instance::kPortCount, Instance::kPortCount + 1u, 1000u, 0xffffffffu}) {
        plugin.connect(port, &stray);
    }
    EXPECT_EQ(seen(), before);
}

// A run with a signal port unbound is skipped whole: no output written, no control read, the
// register untouched and the engine where it was, so that the next run after binding the
// port again gives what a fresh instance gives.
TYPED_TEST(Lv2Boundary, RunWithAnUnboundSignalPortDoesNothing)
{
    using Hosted = typename TestFixture::Hosted;
    FpRegisterScope scope;
    Hosted          fresh(this->library);
    TestFixture::fillSignal(fresh, 256);
    fresh.run(256);
    for (std::uint32_t port : TestFixture::requiredSignalPorts()) {
        SCOPED_TRACE(port);
        Hosted plugin(this->library);
        TestFixture::fillSignal(plugin, 256);
        plugin.controls.back() = plugin.controls.back() - 3.0f; // the level, in both
        plugin.connect(port, nullptr);
        for (auto& out : plugin.outputs) {
            std::fill(out.begin(), out.end(), 5.0f);
        }
        const FpRegister state = enterState(kCallerStates[std::size(kCallerStates) - 1]);
        plugin.run(256);
        EXPECT_EQ(FloatControlGuard::read(), state);
        FloatControlGuard::write(scope.saved);
        for (const auto& out : plugin.outputs) {
            EXPECT_EQ(std::count(out.begin(), out.end(), 5.0f), static_cast<long>(out.size()));
        }
        for (bool applied : plugin.instance().applied) {
            EXPECT_FALSE(applied);
        }
        // Bound again, the next run processes, as the first run of a fresh instance; a latency
        // report may stay unbound.
        plugin.bindAll();
        using Instance = typename TestFixture::Instance;
        for (std::uint32_t other = 0; other < Instance::kPortCount; ++other) {
            if (Instance::isSignal(other) &&
                Instance::signalAt(other).role == halvory::lv2::SignalRole::latency) {
                plugin.connect(other, nullptr);
            }
        }
        plugin.controls.back() = fresh.controls.back();
        plugin.run(256);
        for (std::uint32_t k = 0; k < Hosted::kOutputCount; ++k) {
            EXPECT_EQ(firstBitDifference(firstFrames(plugin.outputs[k], 256),
                                         firstFrames(fresh.outputs[k], 256)),
                      -1);
        }
    }
}

TYPED_TEST(Lv2Boundary, RunRestoresTheCallersFloatingPointRegisterBitForBit)
{
    FpRegisterScope              scope;
    typename TestFixture::Hosted plugin(this->library);
    TestFixture::fillSignal(plugin, 512);
    TypeParam::makeLively(plugin);
    plugin.activate();
    for (FpRegister wanted : kCallerStates) {
        SCOPED_TRACE(testing::Message() << std::hex << wanted);
        const FpRegister state = enterState(wanted);
        plugin.run(512);
        plugin.controls[1] = plugin.controls[1] > 0.5f ? 0.0f : 1.0f; // a setter runs
        plugin.run(0);
        const FpRegister after = FloatControlGuard::read();
        FloatControlGuard::write(scope.saved);
        EXPECT_EQ(after, state);
    }
}

// With the host's queue_draw feature given, so that the cabinets' runs publish their rotors'
// moment and ask for pictures inside the watch too.
TYPED_TEST(Lv2Boundary, ActivateRunAndConnectPortAllocateNothing)
{
    int                                drawsAskedFor = 0;
    halvory::lv2::InlineDisplayFeature queueDraw     = {
            &drawsAskedFor, [](void* handle) { ++*static_cast<int*>(handle); }};
    const LV2_Feature            feature = {halvory::lv2::kInlineDisplayQueueDrawUri, &queueDraw};
    const LV2_Feature*           features[] = {&feature, nullptr};
    typename TestFixture::Hosted plugin(this->library, 96000.0, 4096, features);
    TestFixture::fillSignal(plugin, 4096);
    const std::vector<std::uint32_t> signalPorts = TestFixture::requiredSignalPorts();
    AllocationWatch                  watch;
    plugin.activate();
    for (std::uint32_t frames : {0u, 1u, 64u, 4096u, 333u}) {
        // Every control changes: every setter runs, exponentials and logarithms included.
        for (std::size_t i = 0; i < plugin.controls.size(); ++i) {
            const auto& spec   = TypeParam::Plugin::kParameterSpecs[i];
            const float share  = static_cast<float>((frames + i) % 5) / 4.0f;
            plugin.controls[i] = spec.minimum + share * (spec.maximum - spec.minimum);
        }
        plugin.run(frames);
    }
    for (std::uint32_t port : signalPorts) {
        plugin.bindAll();
        plugin.connect(port, nullptr);
        plugin.run(64);
    }
    plugin.deactivate();
    plugin.activate();
    EXPECT_EQ(watch.allocations(), 0u);
    EXPECT_EQ(drawsAskedFor > 0, TestFixture::Instance::kHasDisplay);
}

TYPED_TEST(Lv2Boundary, EveryFailedAllocationInInstantiateYieldsNullAndLeaksNothing)
{
    if (!halvory::test::allocationFailuresCanBeInjected()) {
        GTEST_SKIP() << "the sanitizer's allocator cannot be made to fail";
    }
    const int failures = halvory::test::failEachAllocationOfInstantiate(this->library.descriptor());
    EXPECT_GE(failures, TypeParam::kLeastInstantiateAllocations);
}

TYPED_TEST(Lv2Boundary, InstantiateRefusesRatesThatCannotBeServed)
{
    const LV2_Descriptor* d     = this->library.descriptor();
    const double          nan   = std::numeric_limits<double>::quiet_NaN();
    const double          inf   = std::numeric_limits<double>::infinity();
    std::vector<double>   rates = {nan,      -nan,   inf,  -inf,   0.0,  -0.0, -1.0,    -1144.0,
                                   -48000.0, 1e-300, 8e21, 1.1e22, 3e22, 1e39, DBL_MAX, 1e20};
    rates.insert(rates.end(), std::begin(TypeParam::kRatesAboveTheTop),
                 std::end(TypeParam::kRatesAboveTheTop));
    for (double rate : rates) {
        if (rate == 1e20 && halvory::test::kAddressSanitizer) {
            continue; // storage beyond memory: AddressSanitizer aborts instead of throwing
        }
        SCOPED_TRACE(rate);
        AllocationWatch watch;
        LV2_Handle      handle = d->instantiate(d, rate, "/", nullptr);
        EXPECT_EQ(handle, nullptr);
        if (handle != nullptr) {
            d->cleanup(handle);
        }
        EXPECT_EQ(watch.outstanding(), 0);
    }
    for (double rate : {1.0, 8000.0, 44100.0, 192000.0, 768000.0}) {
        SCOPED_TRACE(rate);
        LV2_Handle handle = d->instantiate(d, rate, "/", nullptr);
        EXPECT_NE(handle, nullptr);
        d->cleanup(handle);
    }
}

// Every way in which the host may hand an input's buffer to an output as well.
TYPED_TEST(Lv2Boundary, InPlaceBuffersGiveTheSameOutput)
{
    using Hosted                    = typename TestFixture::Hosted;
    constexpr std::uint32_t kFrames = 2000, kBlock = 250;
    constexpr std::uint32_t kIns = Hosted::kInputCount, kOuts = Hosted::kOutputCount;
    // sharing[k]: the output whose buffer input k uses, or kOuts for its own; no two inputs
    // share one output.
    auto render = [&](const std::array<std::uint32_t, kIns>& sharing) {
        Hosted plugin(this->library, 44100.0, kBlock);
        TypeParam::makeLively(plugin);
        plugin.activate();
        float* in[kIns];
        for (std::uint32_t k = 0; k < kIns; ++k) {
            in[k] =
                sharing[k] < kOuts ? plugin.outputs[sharing[k]].data() : plugin.inputs[k].data();
        }
        for (std::uint32_t port = 0; port < Hosted::Instance::kPortCount; ++port) {
            if (!Hosted::Instance::isSignal(port)) {
                continue;
            }
            const halvory::lv2::SignalPort signal = Hosted::Instance::signalAt(port);
            if (signal.role == halvory::lv2::SignalRole::input) {
                plugin.connect(port, in[signal.slot]);
            }
        }
        std::array<std::vector<float>, kOuts> out;
        for (std::uint32_t start = 0; start < kFrames; start += kBlock) {
            for (std::uint32_t k = 0; k < kIns; ++k) {
                for (std::uint32_t i = 0; i < kBlock; ++i) {
                    in[k][i] = TypeParam::signalAt(k, start + i);
                }
            }
            plugin.controls[2] = 0.1f * static_cast<float>(start % 9); // a control glides
            plugin.run(kBlock);
            for (std::uint32_t m = 0; m < kOuts; ++m) {
                out[m].insert(out[m].end(), plugin.outputs[m].begin(), plugin.outputs[m].end());
            }
        }
        return out;
    };
    std::array<std::uint32_t, kIns> own;
    own.fill(kOuts);
    const auto                                   separate = render(own);
    std::vector<std::array<std::uint32_t, kIns>> sharings;
    for (std::uint32_t code = 1; code < static_cast<std::uint32_t>(std::pow(kOuts + 1, kIns));
         ++code) {
        std::array<std::uint32_t, kIns> sharing{};
        std::uint32_t                   rest = code, taken = 0;
        bool                            valid = true;
        for (std::uint32_t k = 0; k < kIns; ++k, rest /= kOuts + 1) {
            sharing[k] = rest % (kOuts + 1);
            if (sharing[k] < kOuts) {
                valid = valid && (taken & (1u << sharing[k])) == 0;
                taken |= 1u << sharing[k];
            }
        }
        if (valid) {
            sharings.push_back(sharing);
        }
    }
    ASSERT_FALSE(sharings.empty());
    for (const auto& sharing : sharings) {
        SCOPED_TRACE(testing::PrintToString(sharing));
        const auto shared = render(sharing);
        for (std::uint32_t m = 0; m < kOuts; ++m) {
            EXPECT_EQ(firstBitDifference(shared[m], separate[m]), -1);
        }
    }
}

// run(0) applies what changed and does nothing else: the run after it sounds as if the value
// had been written just before that run.
TYPED_TEST(Lv2Boundary, ZeroFramesApplyControlsButDoNotAdvance)
{
    using Hosted            = typename TestFixture::Hosted;
    const std::size_t row   = 1;
    const auto&       spec  = TypeParam::Plugin::kParameterSpecs[row];
    const float       value = spec.minimum + 0.9f * (spec.maximum - spec.minimum);
    Hosted            zero(this->library), direct(this->library);
    for (Hosted* plugin : {&zero, &direct}) {
        TestFixture::fillSignal(*plugin, 512);
        plugin->activate();
        plugin->run(512);
        TestFixture::fillSignal(*plugin, 512, 512);
    }
    zero.controls[row] = value;
    std::fill(zero.outA.begin(), zero.outA.end(), 5.0f);
    zero.run(0);
    EXPECT_EQ(zero.outA[0], 5.0f);
    EXPECT_TRUE(zero.instance().applied[row]);
    EXPECT_EQ(bitsOf(zero.instance().lastApplied[row]), bitsOf(value));
    zero.run(512);
    direct.controls[row] = value;
    direct.run(512);
    for (std::uint32_t m = 0; m < Hosted::kOutputCount; ++m) {
        EXPECT_EQ(firstBitDifference(firstFrames(zero.outputs[m], 512),
                                     firstFrames(direct.outputs[m], 512)),
                  -1);
    }
}

// After runs whose controls stood still, a control that moves reaches the engine, whichever it
// is; one that turns NaN and back to where it stood changes nothing, and one unbound and bound
// again to another value takes that value.
TYPED_TEST(Lv2Boundary, AControlThatMovesAfterStillRunsIsApplied)
{
    using Hosted          = typename TestFixture::Hosted;
    constexpr auto& specs = TypeParam::Plugin::kParameterSpecs;
    Hosted          plugin(this->library);
    TestFixture::fillSignal(plugin, 512);
    plugin.activate();
    plugin.run(64);
    plugin.run(64);
    for (std::size_t row = 0; row < std::size(specs); ++row) {
        SCOPED_TRACE(row);
        const float before = plugin.instance().lastApplied[row];
        const float moved  = before == specs[row].maximum ? specs[row].minimum : specs[row].maximum;
        plugin.controls[row] = moved;
        plugin.run(64);
        EXPECT_EQ(bitsOf(plugin.instance().lastApplied[row]), bitsOf(moved));
        plugin.controls[row] = std::numeric_limits<float>::quiet_NaN();
        plugin.run(64);
        plugin.controls[row] = moved;
        plugin.run(64);
        EXPECT_EQ(bitsOf(plugin.instance().lastApplied[row]), bitsOf(moved));
        plugin.connect(specs[row].portIndex, nullptr);
        plugin.run(64);
        plugin.controls[row] = before;
        plugin.connect(specs[row].portIndex, &plugin.controls[row]);
        plugin.run(64);
        EXPECT_EQ(bitsOf(plugin.instance().lastApplied[row]), bitsOf(before));
    }
}

// The same host calls on every arithmetic path this CPU runs, through the whole instance:
// controls gliding, blocks of every size, the same bits out.
TYPED_TEST(Lv2Boundary, EveryPathGivesTheSameBitsThroughTheInstance)
{
    using Hosted = typename TestFixture::Hosted;
    std::vector<ArithmeticPath> paths;
    for (ArithmeticPath path : halvory::kArithmeticPaths) {
        if (halvory::cpuRuns(path)) {
            paths.push_back(path);
        }
    }
    auto render = [&](ArithmeticPath path) {
        Hosted plugin(this->library, 48000.0, 1024);
        TypeParam::makeLively(plugin);
        plugin.activate();
        std::mt19937                                         random(5);
        std::uniform_int_distribution<int>                   blockSize(0, 1024);
        std::uniform_real_distribution<float>                share(0.0f, 1.0f);
        std::array<std::vector<float>, Hosted::kOutputCount> out;
        std::size_t                                          at = 0;
        for (int block = 0; block < 60; ++block) {
            const auto n = static_cast<std::uint32_t>(blockSize(random));
            TestFixture::fillSignal(plugin, n, at);
            if (block % 4 == 0) {
                for (std::size_t i = 0; i < plugin.controls.size(); ++i) {
                    const auto& spec = TypeParam::Plugin::kParameterSpecs[i];
                    plugin.controls[i] =
                        spec.minimum + share(random) * (spec.maximum - spec.minimum);
                }
            }
            if (path == halvory::preferredArithmeticPath()) {
                plugin.run(n); // the module's own code
            } else {
                plugin.instance().runOn(path, n);
            }
            for (std::uint32_t m = 0; m < Hosted::kOutputCount; ++m) {
                out[m].insert(out[m].end(), plugin.outputs[m].begin(),
                              plugin.outputs[m].begin() + static_cast<long>(n));
            }
            at += n;
        }
        return out;
    };
    const auto reference = render(halvory::ArithmeticPath::roundToOdd);
    for (ArithmeticPath path : paths) {
        SCOPED_TRACE(static_cast<int>(path));
        const auto out = render(path);
        for (std::uint32_t m = 0; m < Hosted::kOutputCount; ++m) {
            EXPECT_EQ(firstBitDifference(out[m], reference[m]), -1);
        }
    }
}

// One non-finite or huge sample: once it has left every history of the plugin, the output is
// finite again.
TYPED_TEST(Lv2Boundary, RecoversOnceABadSampleHasLeftItsHistory)
{
    using Hosted              = typename TestFixture::Hosted;
    constexpr std::size_t kAt = 24000, kFrames = 30000, kBlock = 1000;
    const float           bad[] = {std::numeric_limits<float>::quiet_NaN(),
                                   std::numeric_limits<float>::infinity(),
                                   -std::numeric_limits<float>::infinity(),
                                   1e30f,
                                   FLT_MAX,
                                   -FLT_MAX};
    for (float sample : bad) {
        SCOPED_TRACE(sample);
        Hosted plugin(this->library, 48000.0, kBlock);
        TypeParam::makeLively(plugin);
        plugin.activate();
        for (std::size_t start = 0; start < kFrames; start += kBlock) {
            TestFixture::fillSignal(plugin, kBlock, start);
            if (start <= kAt && kAt < start + kBlock) {
                plugin.audio[kAt - start] = sample;
            }
            plugin.run(kBlock);
            for (std::size_t i = 0; i < kBlock; ++i) {
                if (start + i >= kAt + TypeParam::kFramesToRecover) {
                    ASSERT_TRUE(std::isfinite(plugin.outA[i]) && std::isfinite(plugin.outB[i]))
                        << "frame " << start + i;
                    ASSERT_LT(std::fabs(plugin.outA[i]) + std::fabs(plugin.outB[i]), 20.0f);
                }
            }
        }
    }
}

// Halvory's own: its level, depth and crosstalk at 0 make each output the input itself.
TEST(Lv2BoundaryHalvory, SubnormalInputCountsAsZeroInsideRunOnly)
{
    FpRegisterScope                                     scope;
    PluginLibrary                                       library(HALVORY_PLUGIN_PATH);
    halvory::test::HostedPlugin<halvory::HalvoryPlugin> plugin(library);
    plugin.controls = {0.0f, 90.0f, 0.0f, 0.0f, 0.0f}; // each output is the input, delayed
    plugin.activate();
    std::fill(plugin.audio.begin(), plugin.audio.begin() + 100, 1e-40f);
    enterState(kKeepsSubnormals);
    volatile float subnormal = 1e-40f;
    EXPECT_NE(subnormal * 1.0f, 0.0f); // outside run() the caller's mode keeps subnormals
    const FpRegister caller = FloatControlGuard::read(); // with the flags that multiply set
    plugin.run(100);
    EXPECT_EQ(FloatControlGuard::read(), caller);
    for (std::size_t i = 44; i < 100; ++i) {
        ASSERT_EQ(bitsOf(plugin.outA[i]), bitsOf(0.0f)) << i;
        ASSERT_EQ(bitsOf(plugin.outB[i]), bitsOf(0.0f)) << i;
    }
}

// Each module has one descriptor, and the two are two plugins.
TEST(Lv2BoundaryModules, EachModuleHoldsItsOwnDescriptors)
{
    // Halvory's module holds Halvory alone; the cabinet's the mono and the stereo input's cabinet.
    PluginLibrary halvory(HALVORY_PLUGIN_PATH), cabinet(HALVORY_CABINET_PATH);
    ASSERT_NE(halvory.descriptor(0), nullptr);
    ASSERT_NE(cabinet.descriptor(0), nullptr);
    ASSERT_NE(cabinet.descriptor(1), nullptr);
    EXPECT_EQ(std::string(halvory.descriptor(0)->URI), halvory::kPluginUri);
    EXPECT_EQ(std::string(cabinet.descriptor(0)->URI), halvory::kCabinetUri);
    EXPECT_EQ(std::string(cabinet.descriptor(1)->URI), halvory::kStereoInCabinetUri);
    EXPECT_EQ(halvory.descriptor(1), nullptr);
    EXPECT_EQ(cabinet.descriptor(2), nullptr);
}
