/*
 * Carries the host's calls to the engine: connectPort keeps the pointers, activate forgets what
 * was applied, sends the controls and resets, and runOn sends control changes before it renders.
 */
#include "plugin_instance.hpp"

#include "control_changes.hpp"
#include "float_control_guard.hpp"

namespace halvory
{

void PluginInstance::connectPort(std::uint32_t port, void* data) noexcept
{
    switch (port) {
    case kAudioIn: inputs[0] = static_cast<const float*>(data); break;
    case kOutA: outputs[0] = static_cast<float*>(data); break;
    case kOutB: outputs[1] = static_cast<float*>(data); break;
    case kRotorPosition: inputs[1] = static_cast<const float*>(data); break;
    default:
        // Port 4 lands in controls[0], port 8 in controls[4]; other indexes are ignored.
        if (port >= kFirstControl && port < kPortCount) {
            controls[port - kFirstControl] = static_cast<const float*>(data);
        }
        break;
    }
}

void PluginInstance::applyControls() noexcept
{
    applyChangedControls(kParameterSpecs, controls, lastApplied, applied, engine);
}

void PluginInstance::activate() noexcept
{
    for (bool& flag : applied) {
        flag = false;
    }
    // The controls go in before the reset, so it starts from the host's current values.
    applyControls();
    engine.reset();
}

void PluginInstance::runOn(ArithmeticPath path, std::uint32_t sampleCount) noexcept
{
    if (inputs[0] == nullptr || inputs[1] == nullptr || outputs[0] == nullptr ||
        outputs[1] == nullptr) {
        return;
    }
    const FloatControlGuard flushToZero;
    applyControls();
    // A run of zero frames still takes control changes.
    if (sampleCount != 0) {
        engine.processOn(path, inputs, outputs, sampleCount);
    }
}

} // namespace halvory
