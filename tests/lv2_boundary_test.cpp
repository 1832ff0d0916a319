// The LV2 boundary of the built module, loaded with dlopen() as a host loads it.

#include "float_control_guard.hpp"
#include "plugin_instance.hpp"
#include "support/allocation_counter.hpp"
#include "support/bits.hpp"
#include "support/failed_instantiation.hpp"
#include "support/hosted_plugin.hpp"
#include "support/plugin_library.hpp"
#include "support/sanitizers.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

using halvory::FloatControlGuard;
using halvory::PluginInstance;
using halvory::test::AllocationWatch;
using halvory::test::bitsOf;
using halvory::test::firstBitDifference;
using halvory::test::HostedPlugin;
using halvory::test::PluginLibrary;

namespace
{

class Lv2Boundary : public testing::Test
{
protected:
    // gtest builds a new fixture for each test, so each one loads the module through its own
    // PluginLibrary. The locals of a test body are destroyed before this member, so the library
    // outlives every HostedPlugin made from it.
    PluginLibrary library;
};

// The instance behind a handle, to look at fields the host cannot see.
PluginInstance& instanceOf(HostedPlugin& plugin)
{
    // The handle is a plain void pointer. The cast holds only while instantiate() hands out a
    // PluginInstance and this test is built with the same class layout as the module.
    return *static_cast<PluginInstance*>(plugin.handle);
}

// `frames` must be no more than the length of the plugin's buffers. The position ramp is not
// wrapped: 4096 frames end at 40.95.
void fillSignal(HostedPlugin& plugin, std::size_t frames)
{
    for (std::size_t i = 0; i < frames; ++i) {
        plugin.audio[i]    = std::sin(0.05f * static_cast<float>(i));
        plugin.position[i] = 0.01f * static_cast<float>(i);
    }
}

using FpRegister = FloatControlGuard::Register;

// Restores the test thread's floating-point control register even when an assertion returns.
struct FpRegisterScope
{
    // Read at construction, so the scope has to be declared before the first write to the
    // register.
    FpRegister saved = FloatControlGuard::read();
    ~FpRegisterScope() { FloatControlGuard::write(saved); }
};

// Puts `state` in the register and returns what the CPU holds (bits it lacks read back 0).
FpRegister enterState(FpRegister state)
{
    FloatControlGuard::write(state);
    // Tests compare with this value rather than the requested one, since a bit the CPU does not
    // implement would otherwise look like a failed restore.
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
// The unbound-port test takes the last entry, so a state appended here changes what that test runs
// under. The rounding modes add to the default: 0x1f80 + 0x2000 = 0x3f80 is round down.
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

} // namespace

TEST_F(Lv2Boundary, DescriptorHasTheUriAndAllCallbacks)
{
    const LV2_Descriptor* d = library.descriptor(0);
    ASSERT_NE(d, nullptr);
    const std::string uri = d->URI;
    // With start 0, rfind can match nowhere but at the front, so this is a prefix test.
    EXPECT_EQ(uri.rfind("https://", 0), 0u);
    const std::string path = "/brannoch/pellmora/plugins/halvory";
    EXPECT_EQ(uri.substr(uri.size() - path.size()), path);
    EXPECT_EQ(uri.find_first_of("?#"), std::string::npos);
    EXPECT_TRUE(d->instantiate && d->connect_port && d->activate && d->run && d->deactivate &&
                d->cleanup && d->extension_data);
    EXPECT_EQ(d->extension_data("http://lv2plug.in/ns/ext/worker#interface"), nullptr);
    EXPECT_EQ(library.descriptor(1), nullptr);
    // The largest index would turn into -1 if it were compared as a signed number.
    EXPECT_EQ(library.descriptor(0xffffffffu), nullptr);
    d->cleanup(nullptr); // ignored
}

TEST_F(Lv2Boundary, ConnectPortBeyondTheLastPortChangesNothing)
{
    HostedPlugin plugin(library);
    ASSERT_NE(plugin.handle, nullptr);
    const PluginInstance& instance = instanceOf(plugin);
    const PluginInstance  before   = instance;
    float                 stray    = 1.0f;
    // Four signal ports (0 to 3) and five controls make 0 to 8 valid, so 9 is the first number
    // past the end.
    for (std::uint32_t port : {9u, 10u, 1000u, 0xffffffffu}) {
        plugin.connect(port, &stray);
    }
    // Comparing bytes covers the whole arrays, so a single changed entry is caught wherever it is.
    EXPECT_EQ(std::memcmp(instance.inputs, before.inputs, sizeof before.inputs), 0);
    EXPECT_EQ(std::memcmp(instance.outputs, before.outputs, sizeof before.outputs), 0);
    EXPECT_EQ(std::memcmp(instance.controls, before.controls, sizeof before.controls), 0);
    EXPECT_EQ(std::memcmp(instance.applied, before.applied, sizeof before.applied), 0);
}

TEST_F(Lv2Boundary, RunWithAnUnboundSignalPortDoesNothing)
{
    FpRegisterScope scope;
    for (std::uint32_t port : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(port);
        HostedPlugin plugin(library);
        fillSignal(plugin, 256);
        plugin.controls[3] = 6.0f;
        plugin.connect(port, nullptr);
        // 5 marks the outputs: where it survives run(), nothing else was written.
        std::fill(plugin.outA.begin(), plugin.outA.end(), 5.0f);
        std::fill(plugin.outB.begin(), plugin.outB.end(), 5.0f);
        // The register is set right before run(), because float arithmetic in between, such as the
        // sines of fillSignal, could raise sticky flags and spoil the comparison.
        const FpRegister state = enterState(kCallerStates[std::size(kCallerStates) - 1]);
        plugin.run(256);
        EXPECT_EQ(FloatControlGuard::read(), state);
        EXPECT_EQ(plugin.outA[0], 5.0f);
        EXPECT_EQ(plugin.outB[255], 5.0f);
        EXPECT_FALSE(instanceOf(plugin).applied[3]); // no control read, no setter called
        EXPECT_EQ(instanceOf(plugin).engine.writeIndex, 0u);
        // Bound again, the next run processes.
        plugin.bindAll();
        plugin.run(256);
        EXPECT_NE(plugin.outA[255], 5.0f);
        // `scope` restores the register only when the test ends. Without this write the next round
        // would build its plugin and signal under the flushing or rounding mode left from this
        // one.
        FloatControlGuard::write(scope.saved);
    }
}

TEST_F(Lv2Boundary, RunRestoresTheCallersFloatingPointRegisterBitForBit)
{
    FpRegisterScope scope;
    HostedPlugin    plugin(library);
    fillSignal(plugin, 512);
    plugin.controls[4] = 0.75f;
    plugin.activate();
    for (FpRegister wanted : kCallerStates) {
        SCOPED_TRACE(testing::Message() << std::hex << wanted);
        const FpRegister state = enterState(wanted);
        // One read serves both calls: a register left changed by run(512) is what run(0) would
        // find and hand back, so a failure in either shows.
        plugin.run(512);
        plugin.run(0);
        // The value is kept first and the normal mode restored before the assertion, so gtest's
        // own code does not run with an unusual rounding mode.
        const FpRegister after = FloatControlGuard::read();
        FloatControlGuard::write(scope.saved);
        EXPECT_EQ(after, state);
    }
}

TEST_F(Lv2Boundary, SubnormalInputCountsAsZeroInsideRunOnly)
{
    FpRegisterScope scope;
    HostedPlugin    plugin(library);
    plugin.controls = {0.0f, 90.0f, 0.0f, 0.0f, 0.0f}; // each output is the input, delayed
    plugin.activate();
    // 1e-40 lies below the smallest normal float, about 1.18e-38, so it is stored as a subnormal.
    std::fill(plugin.audio.begin(), plugin.audio.begin() + 100, 1e-40f);
    enterState(kKeepsSubnormals);
    // volatile keeps the compiler from working out the product beforehand, so the multiplication
    // runs under the current mode.
    volatile float subnormal = 1e-40f;
    EXPECT_NE(subnormal * 1.0f, 0.0f); // outside run() the caller's mode keeps subnormals
    const FpRegister caller = FloatControlGuard::read(); // with the flags that multiply set
    plugin.run(100);
    EXPECT_EQ(FloatControlGuard::read(), caller);
    // The first 44 frames come from the empty delay line; frame 44 carries input frame 0, the
    // first subnormal. Bits are compared because == also accepts -0.0, and accepts a subnormal in
    // a mode that reads it as zero.
    for (std::size_t i = 44; i < 100; ++i) {
        ASSERT_EQ(bitsOf(plugin.outA[i]), bitsOf(0.0f)) << i;
        ASSERT_EQ(bitsOf(plugin.outB[i]), bitsOf(0.0f)) << i;
    }
}

TEST_F(Lv2Boundary, ActivateRunAndConnectPortAllocateNothing)
{
    HostedPlugin plugin(library, 96000.0);
    fillSignal(plugin, 4096);
    // The watch starts after the plugin and its signal exist, so the allocations of instantiation
    // stay out of the count.
    AllocationWatch watch;
    plugin.activate();
    for (std::uint32_t frames : {0u, 1u, 64u, 4096u}) {
        plugin.controls[0] = 0.1f * static_cast<float>(frames % 7);  // a setter runs
        // For 0, 1, 64 and 4096 frames this gives -3, -2, 1 and -2, a new level for every run.
        plugin.controls[3] = -3.0f + static_cast<float>(frames % 5); // setLevel's exponential
        plugin.controls[4] = 0.75f;
        plugin.run(frames);
    }
    plugin.bindAll();
    // With the position port unbound, run() takes its early way out, which must not allocate
    // either.
    plugin.connect(3, nullptr);
    plugin.run(64);
    plugin.deactivate();
    plugin.activate();
    EXPECT_EQ(watch.allocations(), 0u);
}

TEST_F(Lv2Boundary, EveryFailedAllocationInInstantiateYieldsNullAndLeaksNothing)
{
    if (!halvory::test::allocationFailuresCanBeInjected()) {
        GTEST_SKIP() << "the sanitizer's allocator cannot be made to fail";
    }
    const int failures = halvory::test::failEachAllocationOfInstantiate(library.descriptor());
    // The instance, the first storage and the storage for the rate: at least these.
    EXPECT_GE(failures, 2);
}

TEST_F(Lv2Boundary, InstantiateRefusesRatesThatCannotBeServed)
{
    const LV2_Descriptor* d   = library.descriptor();
    const double          nan = std::numeric_limits<double>::quiet_NaN();
    const double          inf = std::numeric_limits<double>::infinity();
    const double rates[] = {nan,    -nan,   inf,  -inf,   0.0,  -0.0, -1.0,    -1144.0, -48000.0,
                            1e-300, 5.8e21, 8e21, 1.1e22, 3e22, 1e39, DBL_MAX, 1e20};
    for (double rate : rates) {
        if (rate == 1e20 && halvory::test::kAddressSanitizer) {
            continue; // storage beyond memory: AddressSanitizer aborts instead of throwing
        }
        SCOPED_TRACE(rate);
        // A new watch for each rate ties anything left allocated to the rate named in the trace.
        AllocationWatch watch;
        LV2_Handle      handle = d->instantiate(d, rate, "/", nullptr);
        EXPECT_EQ(handle, nullptr);
        // A rate accepted by mistake is cleaned up, so it fails the null check without also being
        // reported as a leak.
        if (handle != nullptr) {
            d->cleanup(handle);
        }
        EXPECT_EQ(watch.outstanding(), 0);
    }
    for (double rate : {1.0, 8000.0, 44100.0, 192000.0, 768000.0}) {
        SCOPED_TRACE(rate);
        LV2_Handle handle = d->instantiate(d, rate, "/", nullptr);
        EXPECT_NE(handle, nullptr);
        // This is reached with a null handle too if the expectation fails; cleanup ignores null.
        d->cleanup(handle);
    }
}

TEST_F(Lv2Boundary, InPlaceBuffersGiveTheSameOutput)
{
    // Which output buffer each input shares, if any.
    enum class Sharing
    {
        none,
        audioWithA,
        audioWithBPositionWithA,
    };
    // `frames` must be a multiple of `block`: 2000 / 250 gives 8 full blocks, and each copy below
    // takes a whole one.
    constexpr std::uint32_t frames = 2000, block = 250;
    std::vector<float>      audio(frames), position(frames);
    for (std::uint32_t i = 0; i < frames; ++i) {
        audio[i]    = std::sin(0.031f * static_cast<float>(i));
        position[i] = 0.07f * static_cast<float>(i);
    }
    auto render = [&](Sharing sharing) {
        HostedPlugin plugin(library, 44100.0, block);
        plugin.controls = {0.8f, 120.0f, 0.4f, 0.0f, 0.75f};
        plugin.activate();
        float* audioIn    = plugin.audio.data();
        float* positionIn = plugin.position.data();
        if (sharing == Sharing::audioWithA) {
            audioIn = plugin.outA.data();
        } else if (sharing == Sharing::audioWithBPositionWithA) {
            audioIn    = plugin.outB.data();
            positionIn = plugin.outA.data();
        }
        // Ports 0 and 3 are rebound to the chosen buffers, while the outputs stay where they were.
        // In the shared cases run() therefore reads and writes the same memory.
        plugin.connect(0, audioIn);
        plugin.connect(3, positionIn);
        std::vector<float> a, b;
        for (std::uint32_t start = 0; start < frames; start += block) {
            // The inputs are copied anew for each block, because with sharing the previous run()
            // left its output in these buffers.
            std::copy_n(&audio[start], block, audioIn);
            std::copy_n(&position[start], block, positionIn);
            // The starts 0, 250, 500 and 750 give 0, 0.7, 0.5 and 0.3, so the value changes at
            // each block.
            plugin.controls[2] = 0.1f * static_cast<float>(start % 9); // crosstalk glides
            plugin.run(block);
            a.insert(a.end(), plugin.outA.begin(), plugin.outA.end());
            b.insert(b.end(), plugin.outB.begin(), plugin.outB.end());
        }
        return std::make_pair(a, b);
    };
    const auto separate = render(Sharing::none);
    for (Sharing sharing : {Sharing::audioWithA, Sharing::audioWithBPositionWithA}) {
        const auto shared = render(sharing);
        EXPECT_EQ(firstBitDifference(shared.first, separate.first), -1);
        EXPECT_EQ(firstBitDifference(shared.second, separate.second), -1);
    }
}

TEST_F(Lv2Boundary, ZeroFramesApplyControlsButDoNotAdvance)
{
    HostedPlugin plugin(library);
    plugin.activate();
    plugin.controls[0] = 0.9f;
    std::fill(plugin.outA.begin(), plugin.outA.end(), 5.0f);
    plugin.run(0);
    // The value was set after activate(), so only run(0) can have delivered it. The target is
    // checked, as a glide needs frames to get there.
    EXPECT_EQ(bitsOf(instanceOf(plugin).engine.depthSmoother.target), bitsOf(0.9f));
    EXPECT_EQ(instanceOf(plugin).engine.writeIndex, 0u);
    EXPECT_EQ(plugin.outA[0], 5.0f);
}
