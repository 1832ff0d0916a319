#pragma once

// The plugins as the shared boundary tests see them: the module to open, and what differs
// between them on purpose.

#include "cabinet_instance.hpp"
#include "plugin_instance.hpp"
#include "support/hosted_plugin.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace halvory::test
{

struct HalvoryUnderTest
{
    using Plugin                          = HalvoryPlugin;
    static constexpr const char* kName    = "Halvory";
    static constexpr const char* kModule  = HALVORY_PLUGIN_PATH;
    static constexpr const char* kUriPath = "/brannoch/pellmora/plugins/halvory";
    // Its place among its module's descriptors, and how many the module holds.
    static constexpr std::uint32_t kDescriptorIndex   = 0;
    static constexpr std::uint32_t kModuleDescriptors = 1;
    // The instance, the storage of its construction and the storage for the rate.
    static constexpr int kLeastInstantiateAllocations = 2;
    // At 48 kHz: a bad sample is out of every read, the longest delay and the interpolation's
    // taps included, this many frames after it came in.
    static constexpr std::size_t kFramesToRecover    = 88;
    static constexpr double      kRatesAboveTheTop[] = {5.8e21};

    // Doppler and dip, so that every part of the loop works.
    static void makeLively(HostedPlugin<Plugin>& plugin)
    {
        plugin.control("doppler") = 0.75f;
        plugin.control("depth")   = 0.8f;
    }
    // Input `input` at frame i: a sine, and a rotor turning a little each frame.
    static float signalAt(std::uint32_t input, std::size_t i)
    {
        const auto frame = static_cast<float>(i);
        return input == 0 ? std::sin(0.05f * frame) : 0.01f * frame;
    }
    // Whether input `input` is sound (the other is the rotor's position).
    static bool carriesAudio(std::uint32_t input) { return input == 0; }
};

struct CabinetUnderTest
{
    using Plugin                                    = HalvoryCabinetPlugin;
    static constexpr const char*   kName            = "HalvoryCabinet";
    static constexpr const char*   kModule          = HALVORY_CABINET_PATH;
    static constexpr const char*   kUriPath         = "/brannoch/pellmora/plugins/halvory-cabinet";
    static constexpr std::uint32_t kDescriptorIndex = 0;
    static constexpr std::uint32_t kModuleDescriptors = 2;
    // The instance and its three delay lines: the two engines' and the dry one.
    static constexpr int         kLeastInstantiateAllocations = 4;
    static constexpr std::size_t kFramesToRecover             = 88;
    static constexpr double      kRatesAboveTheTop[]          = {4.1e6, 5e6};

    // Turning fast with the whole doppler, the microphones as close as they go and every
    // reflection in, so that every path moves. For either variant of the cabinet.
    template <class Hosted> static void makeLively(Hosted& plugin)
    {
        plugin.control("fast")        = 1.0f;
        plugin.control("hornDoppler") = 1.0f;
        plugin.control("drumDoppler") = 1.0f;
        plugin.control("micDistance") = 0.2f;
        plugin.control("room")        = 1.0f;
    }
    static float signalAt(std::uint32_t, std::size_t i)
    {
        const auto frame = static_cast<float>(i);
        return 0.6f * std::sin(0.05f * frame) + 0.3f * std::sin(0.71f * frame);
    }
    static bool carriesAudio(std::uint32_t) { return true; }
};

// The cabinet with its stereo input: the same cabinet, each side its own signal.
struct StereoInCabinetUnderTest : CabinetUnderTest
{
    using Plugin                          = HalvoryCabinetStereoInPlugin;
    static constexpr const char* kName    = "HalvoryCabinetStereoIn";
    static constexpr const char* kUriPath = "/brannoch/pellmora/plugins/halvory-cabinet-stereo-in";
    static constexpr std::uint32_t kDescriptorIndex = 1;
    // The instance and its four delay lines: the two engines' and the two sides' dry ones.
    static constexpr int kLeastInstantiateAllocations = 5;

    // The left side the mono cabinet's signal, the right one a tone of its own.
    static float signalAt(std::uint32_t input, std::size_t i)
    {
        return input == 0 ? CabinetUnderTest::signalAt(0, i)
                          : 0.5f * std::sin(0.13f * static_cast<float>(i));
    }
};

// Every input of `plugin` filled with its signal, frames [from, from + n) of it.
template <class UnderTest, class Hosted>
void fillSignal(Hosted& plugin, std::size_t n, std::size_t from = 0)
{
    for (std::uint32_t k = 0; k < Hosted::kInputCount; ++k) {
        for (std::size_t i = 0; i < n; ++i) {
            plugin.inputs[k][i] = UnderTest::signalAt(k, from + i);
        }
    }
}

// The names gtest prints for each plugin's cases.
struct PluginName
{
    template <class T> static std::string GetName(int) { return T::kName; }
};

} // namespace halvory::test
