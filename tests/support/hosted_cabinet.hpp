/*
 * Creates a cabinet through its LV2 descriptor, owns the memory its ports point at and feeds
 * signals through it in blocks. The ports hold addresses inside this object, so a value written
 * through control() is what the next run() reads. activate() is left to the caller and belongs
 * before the first run() or render().
 */
#pragma once

#include "cabinet_parameter_specs.hpp"
#include "plugin_library.hpp"

#include <lv2/core/lv2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace halvory::test
{

// One instance of the built cabinet with host-owned buffers bound to all its ports, driven
// only through the descriptor's callbacks. Controls start at the description's defaults.
class HostedCabinet
{
public:
    explicit HostedCabinet(const PluginLibrary& library, double rate = 48000.0,
                           std::size_t capacity = 4096)
        : descriptor(library.descriptor()),
          handle(descriptor->instantiate(descriptor, rate, "/nonexistent/", nullptr)),
          audio(capacity), outA(capacity), outB(capacity)
    {
        for (std::size_t i = 0; i < kCabinetControlCount; ++i) {
            controls[i] = kCabinetParameterSpecs[i].defaultValue;
        }
        // A failed instantiation leaves handle null and the ports unbound; the object can then
        // only be inspected and destroyed.
        if (handle != nullptr) {
            bindAll();
        }
    }
    ~HostedCabinet()
    {
        if (handle != nullptr) {
            descriptor->cleanup(handle);
        }
    }
    // A copy would clean up the same handle twice, and its ports would still point into the
    // original's buffers.
    HostedCabinet(const HostedCabinet&)            = delete;
    HostedCabinet& operator=(const HostedCabinet&) = delete;

    void bindAll()
    {
        connect(0, audio.data());
        connect(1, outA.data());
        connect(2, outB.data());
        connect(3, &latency);
        for (std::uint32_t i = 0; i < kCabinetControlCount; ++i) {
            connect(kCabinetParameterSpecs[i].portIndex, &controls[i]);
        }
    }
    void connect(std::uint32_t port, void* data) { descriptor->connect_port(handle, port, data); }
    void activate() { descriptor->activate(handle); }
    void run(std::uint32_t frames) { descriptor->run(handle, frames); }

    // The reference goes straight into the bound array and stays valid for the object's life; an
    // unknown symbol throws.
    float& control(const std::string& symbol)
    {
        for (std::size_t i = 0; i < kCabinetControlCount; ++i) {
            if (symbol == kCabinetParameterSpecs[i].name) {
                return controls[i];
            }
        }
        throw std::invalid_argument("no control " + symbol);
    }

    // Runs the whole of `input` in blocks of the buffers' capacity and returns both outputs.
    std::array<std::vector<float>, 2> render(const std::vector<float>& input)
    {
        std::array<std::vector<float>, 2> out;
        // With a capacity of 4096, 10000 samples run as 4096, 4096 and 1808 frames. The capacity
        // must not be zero, or start would never advance.
        for (std::size_t start = 0; start < input.size(); start += audio.size()) {
            const std::size_t n = std::min(audio.size(), input.size() - start);
            std::copy_n(&input[start], n, audio.begin());
            run(static_cast<std::uint32_t>(n));
            out[0].insert(out[0].end(), outA.begin(), outA.begin() + static_cast<long>(n));
            out[1].insert(out[1].end(), outB.begin(), outB.begin() + static_cast<long>(n));
        }
        return out;
    }

    const LV2_Descriptor*                   descriptor;
    LV2_Handle                              handle;
    std::vector<float>                      audio, outA, outB;
    // Stays at -1 until the plugin writes its latency port.
    float                                   latency = -1.0f;
    std::array<float, kCabinetControlCount> controls{};
};

} // namespace halvory::test
