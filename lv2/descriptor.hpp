#pragma once

// The LV2 descriptor of a plugin: seven callbacks that forward to its Instance.

#include "instance.hpp"
#include "prepared_instance.hpp"

#include <lv2/core/lv2.h>

namespace halvory::lv2
{

template <class Plugin> struct Callbacks
{
    using Handle = Instance<Plugin>;

    static Handle* instanceOf(LV2_Handle handle) noexcept { return static_cast<Handle*>(handle); }

    static LV2_Handle instantiate(const LV2_Descriptor*, double sampleRate, const char*,
                                  const LV2_Feature* const*) noexcept
    {
        return preparedInstance<Handle>(sampleRate);
    }
    static void connectPort(LV2_Handle handle, uint32_t port, void* data) noexcept
    {
        instanceOf(handle)->connectPort(port, data);
    }
    static void activate(LV2_Handle handle) noexcept { instanceOf(handle)->activate(); }
    static void run(LV2_Handle handle, uint32_t sampleCount) noexcept
    {
        instanceOf(handle)->run(sampleCount);
    }
    static void deactivate(LV2_Handle) noexcept {}
    static void cleanup(LV2_Handle handle) noexcept { delete instanceOf(handle); } // null: no-op
    static const void* extensionData(const char*) noexcept { return nullptr; }
};

template <class Plugin> constexpr LV2_Descriptor descriptorOf() noexcept
{
    using C = Callbacks<Plugin>;
    return {Plugin::kUri, C::instantiate, C::connectPort, C::activate,
            C::run,       C::deactivate,  C::cleanup,     C::extensionData};
}

} // namespace halvory::lv2
