/*
 * Connects a host's ports to the cabinet engine. connectPort only stores addresses; activate
 * applies the controls and resets the engine, and run applies them again before processing each
 * block.
 */
#include "cabinet_instance.hpp"

#include "control_changes.hpp"
#include "float_control_guard.hpp"

namespace halvory
{

CabinetInstance::CabinetInstance()
{
    // Ports a host leaves unbound keep the description's defaults.
    for (const CabinetParameterSpec& spec : kCabinetParameterSpecs) {
        (engine.*spec.setter)(spec.defaultValue);
    }
}

void CabinetInstance::connectPort(std::uint32_t port, void* data) noexcept
{
    switch (port) {
    case kCabinetAudioIn: input = static_cast<const float*>(data); break;
    case kCabinetOutA: outputs[0] = static_cast<float*>(data); break;
    case kCabinetOutB: outputs[1] = static_cast<float*>(data); break;
    case kCabinetLatency: latency = static_cast<float*>(data); break;
    default:
        // Control ports map to rows of the parameter table; unknown ports are ignored.
        if (port >= kCabinetFirstControl && port < kCabinetPortCount) {
            controls[port - kCabinetFirstControl] = static_cast<const float*>(data);
        }
        break;
    }
}

void CabinetInstance::applyControls() noexcept
{
    applyChangedControls(kCabinetParameterSpecs, controls, lastApplied, applied, engine);
}

void CabinetInstance::activate() noexcept
{
    // Cleared before applyControls, which passes these flags on with the last applied values.
    for (bool& flag : applied) {
        flag = false;
    }
    applyControls();
    engine.reset();
    firstRun = true;
    if (latency != nullptr) {
        *latency = static_cast<float>(engine.latencyFrames());
    }
}

void CabinetInstance::run(std::uint32_t sampleCount) noexcept
{
    // Written before the early returns, so latency is reported even without audio buffers.
    if (latency != nullptr) {
        *latency = static_cast<float>(engine.latencyFrames());
    }
    if (input == nullptr || outputs[0] == nullptr || outputs[1] == nullptr) {
        return;
    }
    const FloatControlGuard flushToZero;
    applyControls();
    // An empty run still applies controls but leaves firstRun set for the first one with frames.
    if (sampleCount == 0) {
        return;
    }
    // Must follow applyControls, so that the reset acts on the newest values.
    if (firstRun) {
        // Nothing has been processed since activate, so this only moves the glides.
        engine.reset();
        firstRun = false;
    }
    engine.process(input, outputs, sampleCount);
}

} // namespace halvory
