#pragma once

#include "cabinet_engine.hpp"
#include "cabinet_parameter_specs.hpp"

#include <cstdint>

namespace halvory
{

// Port indices as the cabinet's description declares them.
enum CabinetPortIndex : std::uint32_t
{
    kCabinetAudioIn      = 0,
    kCabinetOutA         = 1,
    kCabinetOutB         = 2,
    kCabinetLatency      = 3,
    kCabinetFirstControl = 4,
    kCabinetPortCount    = 4 + kCabinetControlCount,
};

// The object behind the host's handle. Holds the host's buffer addresses, never the buffers.
struct CabinetInstance
{
    CabinetEngine engine;
    const float*  input                             = nullptr;
    float*        outputs[2]                        = {nullptr, nullptr};
    float*        latency                           = nullptr;
    const float*  controls[kCabinetControlCount]    = {};
    float         lastApplied[kCabinetControlCount] = {}; // clamped value the setter last had
    bool          applied[kCabinetControlCount]     = {}; // cleared by activate
    // Set by activate: the first run lands every glide on what the host wrote since, so that
    // values written between activate and run apply at once.
    bool firstRun = true;

    CabinetInstance();

    void connectPort(std::uint32_t port, void* data) noexcept;
    void activate() noexcept;
    void run(std::uint32_t sampleCount) noexcept;
    // Passes every bound, non-NaN control that is new (or not yet applied) to its setter.
    void applyControls() noexcept;
};

} // namespace halvory
