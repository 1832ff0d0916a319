// Instances share nothing mutable: several at different rates, each on its own thread at the
// same time, give exactly what each gives alone. Both plugins; also built alone under
// ThreadSanitizer.

#include "support/bits.hpp"
#include "support/hosted_plugin.hpp"
#include "support/plugin_library.hpp"
#include "support/plugins_under_test.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

using halvory::test::firstBitDifference;
using halvory::test::PluginLibrary;

namespace
{

constexpr std::uint32_t kBlock  = 256;
constexpr int           kBlocks = 400;

template <class UnderTest> class Concurrency : public testing::Test
{
protected:
    using Hosted    = halvory::test::HostedPlugin<typename UnderTest::Plugin>;
    using Rendering = std::array<std::vector<float>, Hosted::kOutputCount>;

    // Renders kBlocks blocks with controls that move every block; `start` holds every thread
    // at the line until all are ready, so that they run at once.
    Rendering renderInstance(double rate, const std::atomic<bool>& start) const
    {
        Hosted plugin(library, rate, kBlock);
        UnderTest::makeLively(plugin);
        plugin.activate();
        while (!start.load()) {
            std::this_thread::yield();
        }
        Rendering out;
        for (int block = 0; block < kBlocks; ++block) {
            halvory::test::fillSignal<UnderTest>(plugin, kBlock,
                                                 static_cast<std::size_t>(block) * kBlock);
            // Two controls move every block, so that setters run alongside other threads.
            for (std::size_t row : {std::size_t{1}, plugin.controls.size() - 1}) {
                const auto& spec     = UnderTest::Plugin::kParameterSpecs[row];
                const float share    = static_cast<float>(block % 7) / 6.0f;
                plugin.controls[row] = spec.minimum + share * (spec.maximum - spec.minimum);
            }
            plugin.run(kBlock);
            for (std::uint32_t m = 0; m < Hosted::kOutputCount; ++m) {
                out[m].insert(out[m].end(), plugin.outputs[m].begin(), plugin.outputs[m].end());
            }
        }
        return out;
    }

    PluginLibrary library{UnderTest::kModule};
};

using PluginsUnderTest =
    testing::Types<halvory::test::HalvoryUnderTest, halvory::test::CabinetUnderTest,
                   halvory::test::StereoInCabinetUnderTest>;
TYPED_TEST_SUITE(Concurrency, PluginsUnderTest, halvory::test::PluginName);

} // namespace

TYPED_TEST(Concurrency, InstancesOnSeparateThreadsGiveWhatEachGivesAlone)
{
    using Rendering                 = typename TestFixture::Rendering;
    const double            rates[] = {44100.0, 48000.0, 96000.0, 192000.0, 48000.0, 22050.0};
    constexpr std::size_t   count   = sizeof rates / sizeof rates[0];
    std::vector<Rendering>  alone(count), together(count);
    const std::atomic<bool> go{true};
    for (std::size_t i = 0; i < count; ++i) {
        alone[i] = this->renderInstance(rates[i], go);
    }

    std::atomic<bool>        start{false};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < count; ++i) {
        threads.emplace_back([&, i] { together[i] = this->renderInstance(rates[i], start); });
    }
    start = true;
    for (std::thread& t : threads) {
        t.join();
    }
    for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(rates[i]);
        for (std::size_t m = 0; m < together[i].size(); ++m) {
            EXPECT_EQ(firstBitDifference(together[i][m], alone[i][m]), -1);
        }
    }
}
