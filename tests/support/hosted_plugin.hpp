#pragma once

#include "plugin_library.hpp"

#include <lv2/core/lv2.h>

#include <array>
#include <cstdint>
#include <vector>

namespace halvory::test
{

// One instance of the built plugin with host-owned buffers bound to all nine ports, driven
// only through the descriptor's callbacks.
class HostedPlugin
{
public:
    explicit HostedPlugin(const PluginLibrary& library, double rate = 48000.0,
                          std::size_t capacity = 4096)
        : descriptor(library.descriptor()),
          handle(descriptor->instantiate(descriptor, rate, "/nonexistent/", nullptr)),
          audio(capacity), position(capacity), outA(capacity), outB(capacity)
    {
        controls = {0.4f, 90.0f, 0.3f, -8.0f, 0.0f};
        if (handle != nullptr) {
            bindAll();
        }
    }
    ~HostedPlugin()
    {
        if (handle != nullptr) {
            descriptor->cleanup(handle);
        }
    }
    HostedPlugin(const HostedPlugin&)            = delete;
    HostedPlugin& operator=(const HostedPlugin&) = delete;

    void bindAll()
    {
        connect(0, audio.data());
        connect(1, outA.data());
        connect(2, outB.data());
        connect(3, position.data());
        for (std::uint32_t i = 0; i < controls.size(); ++i) {
            connect(4 + i, &controls[i]);
        }
    }
    void connect(std::uint32_t port, void* data) { descriptor->connect_port(handle, port, data); }
    void activate() { descriptor->activate(handle); }
    void deactivate() { descriptor->deactivate(handle); }
    void run(std::uint32_t frames) { descriptor->run(handle, frames); }

    const LV2_Descriptor* descriptor;
    LV2_Handle            handle;
    std::vector<float>    audio, position, outA, outB;
    std::array<float, 5>  controls{};
};

} // namespace halvory::test
