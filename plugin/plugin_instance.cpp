#include "plugin_instance.hpp"

#include "bit_cast.hpp"
#include "float_control_guard.hpp"

namespace halvory
{
namespace
{

bool isNaN(float v) noexcept
{
    // On the bit pattern, so that the result does not depend on compiler flags or sign.
    return (bitCast<std::uint32_t>(v) & 0x7fffffffu) > 0x7f800000u;
}

} // namespace

void PluginInstance::connectPort(std::uint32_t port, void* data) noexcept
{
    switch (port) {
    case kAudioIn: inputs[0] = static_cast<const float*>(data); break;
    case kOutA: outputs[0] = static_cast<float*>(data); break;
    case kOutB: outputs[1] = static_cast<float*>(data); break;
    case kRotorPosition: inputs[1] = static_cast<const float*>(data); break;
    default:
        if (port >= kFirstControl && port < kPortCount) {
            controls[port - kFirstControl] = static_cast<const float*>(data);
        }
        break;
    }
}

void PluginInstance::applyControls() noexcept
{
    for (std::size_t i = 0; i < kControlCount; ++i) {
        if (controls[i] == nullptr) {
            continue;
        }
        const float value = *controls[i];
        if (isNaN(value)) {
            continue;
        }
        const ParameterSpec& spec    = kParameterSpecs[i];
        const float          clamped = (value < spec.minimum)   ? spec.minimum
                                       : (value > spec.maximum) ? spec.maximum
                                                                : value;
        if (applied[i] && lastApplied[i] == clamped) {
            continue;
        }
        applied[i]     = true;
        lastApplied[i] = clamped;
        (engine.*spec.setter)(clamped);
    }
}

void PluginInstance::activate() noexcept
{
    for (bool& flag : applied) {
        flag = false;
    }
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
    if (sampleCount != 0) {
        engine.processOn(path, inputs, outputs, sampleCount);
    }
}

} // namespace halvory
