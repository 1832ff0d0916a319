#pragma once

#include "parameter_specs.hpp"
#include "rotary_engine.hpp"

#include <cstdint>

namespace halvory
{

// Port indices as the plugin description declares them.
enum PortIndex : std::uint32_t
{
    kAudioIn       = 0,
    kOutA          = 1,
    kOutB          = 2,
    kRotorPosition = 3,
    kFirstControl  = 4,
    kPortCount     = 4 + kControlCount,
};

// The object behind the host's handle. Holds the host's buffer addresses, never the buffers.
struct PluginInstance
{
    RotaryEngine engine;
    const float* inputs[2]                  = {nullptr, nullptr}; // audio, rotor position
    float*       outputs[2]                 = {nullptr, nullptr};
    const float* controls[kControlCount]    = {};
    float        lastApplied[kControlCount] = {}; // clamped value the setter last received
    bool         applied[kControlCount]     = {}; // cleared by activate: apply whatever it holds

    void connectPort(std::uint32_t port, void* data) noexcept;
    void activate() noexcept;
    void run(std::uint32_t sampleCount) noexcept { runOn(preferredArithmeticPath(), sampleCount); }
    // run() with the engine on a chosen arithmetic path, so that the paths can be compared
    // through the whole instance.
    void runOn(ArithmeticPath path, std::uint32_t sampleCount) noexcept;
    // Passes every bound, non-NaN control that is new (or not yet applied) to its setter.
    void applyControls() noexcept;
};

} // namespace halvory
