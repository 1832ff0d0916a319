// Instances share nothing mutable: several at different rates, each on its own thread at the
// same time, give exactly what each gives alone.

#include "support/bits.hpp"
#include "support/hosted_plugin.hpp"
#include "support/plugin_library.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

using halvory::test::firstBitDifference;
using halvory::test::HostedPlugin;
using halvory::test::PluginLibrary;

namespace
{

constexpr std::uint32_t kBlock  = 256;
constexpr int           kBlocks = 400;

struct Rendering
{
    std::vector<float> a, b;
};

// Renders kBlocks blocks with controls that move every block; `start` holds every thread at
// the line until all are ready, so that they run at once.
Rendering renderInstance(const PluginLibrary& library, double rate, const std::atomic<bool>& start)
{
    HostedPlugin plugin(library, rate, kBlock);
    plugin.controls = {0.6f, 100.0f, 0.2f, -3.0f, 0.75f};
    plugin.activate();
    while (!start.load()) {
        std::this_thread::yield();
    }
    Rendering out;
    for (int block = 0; block < kBlocks; ++block) {
        for (std::uint32_t i = 0; i < kBlock; ++i) {
            const auto frame =
                static_cast<float>(block * static_cast<int>(kBlock) + static_cast<int>(i));
            plugin.audio[i]    = std::sin(frame * 0.013f) * 0.7f;
            plugin.position[i] = frame * static_cast<float>(40.0 / rate); // 4 turns a second
        }
        plugin.controls[1] = 30.0f + static_cast<float>(block % 7) * 20.0f;
        plugin.controls[3] = -static_cast<float>(block % 5);
        plugin.run(kBlock);
        out.a.insert(out.a.end(), plugin.outA.begin(), plugin.outA.end());
        out.b.insert(out.b.end(), plugin.outB.begin(), plugin.outB.end());
    }
    return out;
}

} // namespace

TEST(Concurrency, InstancesOnSeparateThreadsGiveWhatEachGivesAlone)
{
    PluginLibrary           library;
    const double            rates[] = {44100.0, 48000.0, 96000.0, 192000.0, 48000.0, 22050.0};
    constexpr std::size_t   count   = sizeof rates / sizeof rates[0];
    std::vector<Rendering>  alone(count), together(count);
    const std::atomic<bool> go{true};
    for (std::size_t i = 0; i < count; ++i) {
        alone[i] = renderInstance(library, rates[i], go);
    }

    std::atomic<bool>        start{false};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < count; ++i) {
        threads.emplace_back([&, i] { together[i] = renderInstance(library, rates[i], start); });
    }
    start = true;
    for (std::thread& t : threads) {
        t.join();
    }
    for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(rates[i]);
        EXPECT_EQ(firstBitDifference(together[i].a, alone[i].a), -1);
        EXPECT_EQ(firstBitDifference(together[i].b, alone[i].b), -1);
    }
}
