// The cabinet's LV2 entry point: one descriptor whose callbacks forward to CabinetInstance.

#include "cabinet_instance.hpp"
#include "cabinet_uri.hpp"
#include "prepared_instance.hpp"

#include <lv2/core/lv2.h>

namespace halvory
{
namespace
{

CabinetInstance* instanceOf(LV2_Handle handle) noexcept
{
    return static_cast<CabinetInstance*>(handle);
}

LV2_Handle instantiate(const LV2_Descriptor*, double sampleRate, const char*,
                       const LV2_Feature* const*) noexcept
{
    return preparedInstance<CabinetInstance>(sampleRate);
}

void connectPort(LV2_Handle handle, uint32_t port, void* data) noexcept
{
    instanceOf(handle)->connectPort(port, data);
}

void activate(LV2_Handle handle) noexcept
{
    instanceOf(handle)->activate();
}

void run(LV2_Handle handle, uint32_t sampleCount) noexcept
{
    instanceOf(handle)->run(sampleCount);
}

void deactivate(LV2_Handle) noexcept {}

void cleanup(LV2_Handle handle) noexcept
{
    delete instanceOf(handle);
}

const void* extensionData(const char*) noexcept
{
    return nullptr;
}

constexpr LV2_Descriptor kDescriptor = {
    kCabinetUri, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData,
};

} // namespace
} // namespace halvory

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    return index == 0 ? &halvory::kDescriptor : nullptr;
}
