#include "cabinet_instance.hpp"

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
        if (port >= kCabinetFirstControl && port < kCabinetPortCount) {
            controls[port - kCabinetFirstControl] = static_cast<const float*>(data);
        }
        break;
    }
}

void CabinetInstance::applyControls() noexcept
{
    for (std::size_t i = 0; i < kCabinetControlCount; ++i) {
        if (controls[i] == nullptr) {
            continue;
        }
        const float value = *controls[i];
        if (isNaN(value)) {
            continue;
        }
        const CabinetParameterSpec& spec    = kCabinetParameterSpecs[i];
        const float                 clamped = (value < spec.minimum)   ? spec.minimum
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

void CabinetInstance::activate() noexcept
{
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
    if (latency != nullptr) {
        *latency = static_cast<float>(engine.latencyFrames());
    }
    if (input == nullptr || outputs[0] == nullptr || outputs[1] == nullptr) {
        return;
    }
    const FloatControlGuard flushToZero;
    applyControls();
    if (sampleCount == 0) {
        return;
    }
    if (firstRun) {
        // Nothing has been processed since activate, so this only moves the glides.
        engine.reset();
        firstRun = false;
    }
    engine.process(input, outputs, sampleCount);
}

} // namespace halvory
