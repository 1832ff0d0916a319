/*
 * Wraps one plugin instance, of the type given as the template argument, with the buffers and
 * control values its ports point at. The port layout comes from lv2::Instance and the parameter
 * specs, so the same code binds plugins with different numbers of inputs, outputs and controls.
 * Construction allocates, sets defaults and binds; the caller then activates, changes controls and
 * calls run() directly or through render(). Cleanup happens in the destructor.
 */
#pragma once

#include "instance.hpp"
#include "plugin_library.hpp"

#include <lv2/core/lv2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace halvory::test
{

// One instance of a built plugin with host-owned buffers bound to all its ports, driven only
// through the descriptor's callbacks. Controls start at the description's defaults.
template <class Plugin> class HostedPlugin
{
public:
    using Instance                               = lv2::Instance<Plugin>;
    static constexpr std::uint32_t kInputCount   = Instance::kInputCount;
    static constexpr std::uint32_t kOutputCount  = Instance::kOutputCount;
    static constexpr std::size_t   kControlCount = Instance::kControlCount;

    // The library must hold Plugin::kUri: descriptorOf() gives null for an unknown URI, and the
    // descriptor is dereferenced at once to make the handle. That also needs descriptor to be
    // declared before handle, since members are initialised in declaration order.
    explicit HostedPlugin(const PluginLibrary& library, double rate = 48000.0,
                          std::size_t capacity = 4096, const LV2_Feature* const* features = nullptr)
        : descriptor(library.descriptorOf(Plugin::kUri)),
          handle(descriptor->instantiate(descriptor, rate, "/nonexistent/", features))
    {
        // The buffers get their full size before bindAll() takes their addresses; resizing one
        // later could move it and leave its port dangling until bindAll() is called again.
        for (auto& buffer : inputs) {
            buffer.assign(capacity, 0.0f);
        }
        for (auto& buffer : outputs) {
            buffer.assign(capacity, 0.0f);
        }
        for (std::size_t i = 0; i < kControlCount; ++i) {
            controls[i] = Plugin::kParameterSpecs[i].defaultValue;
        }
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
        // Signal ports are found by asking the instance type about each port number, while control
        // ports take their numbers from the specs.
        for (std::uint32_t port = 0; port < Instance::kPortCount; ++port) {
            if (Instance::isSignal(port)) {
                connect(port, signalBuffer(port));
            }
        }
        for (std::uint32_t i = 0; i < kControlCount; ++i) {
            connect(Plugin::kParameterSpecs[i].portIndex, &controls[i]);
        }
    }
    // The buffer bindAll() gives a signal port.
    void* signalBuffer(std::uint32_t port)
    {
        // The slot counts within a role, so it indexes inputs or outputs directly and is not the
        // port number.
        const lv2::SignalPort signal = Instance::signalAt(port);
        switch (signal.role) {
        case lv2::SignalRole::input: return inputs[signal.slot].data();
        case lv2::SignalRole::output: return outputs[signal.slot].data();
        case lv2::SignalRole::latency: return &latency;
        }
        return nullptr;
    }
    void connect(std::uint32_t port, void* data) { descriptor->connect_port(handle, port, data); }
    void activate() { descriptor->activate(handle); }
    void deactivate() { descriptor->deactivate(handle); }
    void run(std::uint32_t frames) { descriptor->run(handle, frames); }

    // The instance behind the handle, to look at what the host cannot see.
    Instance& instance() { return *static_cast<Instance*>(handle); }

    // Writing through the returned reference changes the value the plugin's port points at, with
    // no new connect() needed.
    float& control(const std::string& symbol)
    {
        for (std::size_t i = 0; i < kControlCount; ++i) {
            if (symbol == Plugin::kParameterSpecs[i].name) {
                return controls[i];
            }
        }
        throw std::invalid_argument("no control " + symbol);
    }

    // Runs the whole of `input` through the first input in blocks of the buffers' capacity
    // (the other inputs keep what they hold) and returns the outputs.
    std::array<std::vector<float>, kOutputCount> render(const std::vector<float>& input)
    {
        return renderEach({&input});
    }
    // The same with a signal for each of the first inputs given, all as long as the first.
    std::array<std::vector<float>, kOutputCount>
    renderEach(std::initializer_list<const std::vector<float>*> signals)
    {
        std::array<std::vector<float>, kOutputCount> out;
        const std::size_t                            capacity = audio.size();
        // At least one signal is needed, and no more than kInputCount. A signal shorter than the
        // first would be read past its end, as only the first one's length sets the block sizes.
        const std::vector<float>&                    first    = **signals.begin();
        for (std::size_t start = 0; start < first.size(); start += capacity) {
            const std::size_t n = std::min(capacity, first.size() - start);
            // Signals fill the inputs in list order; an input beyond the list is not touched, so
            // it presents the same buffer contents in every block.
            std::uint32_t     k = 0;
            for (const std::vector<float>* signal : signals) {
                std::copy_n(&(*signal)[start], n, inputs[k++].begin());
            }
            run(static_cast<std::uint32_t>(n));
            // Outputs are copied out after each run because the next block overwrites the same
            // buffers.
            for (std::uint32_t k = 0; k < kOutputCount; ++k) {
                out[k].insert(out[k].end(), outputs[k].begin(),
                              outputs[k].begin() + static_cast<long>(n));
            }
        }
        return out;
    }

    const LV2_Descriptor*                        descriptor;
    LV2_Handle                                   handle;
    std::array<std::vector<float>, kInputCount>  inputs;
    std::array<std::vector<float>, kOutputCount> outputs;
    // These are other names for the first input and the first two outputs, so the plugin needs at
    // least one input and two outputs. They must follow the arrays they refer to.
    std::vector<float>&                          audio   = inputs[0];
    std::vector<float>&                          outA    = outputs[0];
    std::vector<float>&                          outB    = outputs[1];
    float                                        latency = -1.0f;
    std::array<float, kControlCount>             controls{};
};

} // namespace halvory::test
