// Instances share nothing mutable: several at different rates, each on its own thread at the
// same time, give exactly what each gives alone. Both plugins; also built alone under
// ThreadSanitizer.

#include "inline_display.hpp"
#include "support/bits.hpp"
#include "support/hosted_plugin.hpp"
#include "support/plugin_library.hpp"
#include "support/plugins_under_test.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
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
    // at the line until all are ready, so that they run at once. `beside`, if given, runs on a
    // thread of its own while the blocks run, with the instance, until `done`.
    using Beside = std::function<void(Hosted& plugin, const std::atomic<bool>& done)>;
    Rendering renderInstance(double rate, const std::atomic<bool>& start,
                             const Beside& beside = nullptr) const
    {
        int                                drawsAskedFor = 0;
        halvory::lv2::InlineDisplayFeature queueDraw     = {
                &drawsAskedFor, [](void* handle) { ++*static_cast<int*>(handle); }};
        const LV2_Feature  feature    = {halvory::lv2::kInlineDisplayQueueDrawUri, &queueDraw};
        const LV2_Feature* features[] = {&feature, nullptr};
        Hosted             plugin(library, rate, kBlock, features);
        UnderTest::makeLively(plugin);
        plugin.activate();
        while (!start.load()) {
            std::this_thread::yield();
        }
        std::atomic<bool> done{false};
        std::thread       besideThread;
        if (beside) {
            besideThread = std::thread([&] { beside(plugin, done); });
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
        done = true;
        if (besideThread.joinable()) {
            besideThread.join();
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

namespace
{

template <class UnderTest> class DisplayConcurrency : public Concurrency<UnderTest>
{};
using CabinetsUnderTest =
    testing::Types<halvory::test::CabinetUnderTest, halvory::test::StereoInCabinetUnderTest>;
TYPED_TEST_SUITE(DisplayConcurrency, CabinetsUnderTest, halvory::test::PluginName);

} // namespace

// A host's GUI thread draws picture after picture while the audio thread runs: the sound keeps
// every bit of what the instance gives with nobody looking, and every picture comes whole.
TYPED_TEST(DisplayConcurrency, PicturesDrawnWhileItRunsChangeNoBitOfTheSound)
{
    using Hosted = typename TestFixture::Hosted;
    const std::atomic<bool> go{true};
    const auto              alone    = this->renderInstance(48000.0, go);
    int                     pictures = 0, broken = 0;
    const auto              drawing = [&](Hosted& plugin, const std::atomic<bool>& done) {
        const auto* display = static_cast<const halvory::lv2::InlineDisplayInterface*>(
            plugin.descriptor->extension_data(halvory::lv2::kInlineDisplayInterfaceUri));
        // At least one, however soon the runs end.
        for (std::uint32_t size = 0; size == 0 || !done.load(); ++size) {
            const std::uint32_t width = 40 + 7 * (size % 40), height = 20 + 3 * (size % 50);
            const halvory::lv2::InlineDisplaySurface* s =
                display->render(plugin.handle, width, height);
            ++pictures;
            std::uint32_t last = 0;
            if (s != nullptr && s->width >= 1 && s->height >= 1) {
                std::memcpy(&last, s->data + (s->height - 1) * s->stride + 4 * (s->width - 1),
                                         sizeof last);
            }
            broken += (last >> 24) == 0xffu ? 0 : 1;
        }
    };
    const auto together = this->renderInstance(48000.0, go, drawing);
    EXPECT_GT(pictures, 0);
    EXPECT_EQ(broken, 0);
    for (std::size_t m = 0; m < together.size(); ++m) {
        EXPECT_EQ(firstBitDifference(together[m], alone[m]), -1);
    }
}
