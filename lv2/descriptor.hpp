/*
 * Bridges the C function table an LV2 host calls and a C++ object. The host receives the Instance
 * from instantiate as an opaque handle, the callbacks that use it cast it back, and cleanup frees
 * it. A display is reached through extensionData, whose table leads to renderDisplay.
 */
#pragma once

// The LV2 descriptor of a plugin: seven callbacks that forward to its Instance, and for a
// plugin with a display the inline-display extension's render().

#include "inline_display.hpp"
#include "instance.hpp"
#include "prepared_instance.hpp"

#include <lv2/core/lv2.h>

#include <cstring>

namespace halvory::lv2
{

template <class Plugin> struct Callbacks
{
    using Handle = Instance<Plugin>;

    // The cast is unchecked, so the handle must be the very Handle pointer instantiate returned.
    static Handle* instanceOf(LV2_Handle handle) noexcept { return static_cast<Handle*>(handle); }

    static LV2_Handle instantiate(const LV2_Descriptor*, double sampleRate, const char*,
                                  const LV2_Feature* const* features) noexcept
    {
        Handle* instance = preparedInstance<Handle>(sampleRate);
        // Without a display the instance has no such member, so this branch must be discarded at
        // compile time. A null instance passes through and tells the host of failure.
        if constexpr (Handle::kHasDisplay) {
            if (instance != nullptr) {
                instance->display.attach(features, sampleRate, instance->engine);
            }
        }
        return instance;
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
    // Nothing to undo: activate itself resets the engine and reapplies the controls.
    static void deactivate(LV2_Handle) noexcept {}
    static void cleanup(LV2_Handle handle) noexcept { delete instanceOf(handle); } // null: no-op
    static const void* extensionData(const char* uri) noexcept
    {
        if constexpr (Handle::kHasDisplay) {
            if (uri != nullptr && std::strcmp(uri, kInlineDisplayInterfaceUri) == 0) {
                return &kInlineDisplay;
            }
        }
        return nullptr;
    }
    static InlineDisplaySurface* renderDisplay(LV2_Handle handle, uint32_t maxWidth,
                                               uint32_t maxHeight) noexcept
    {
        return instanceOf(handle)->display.render(maxWidth, maxHeight);
    }
    // Named only in extensionData's display branch, so renderDisplay is not instantiated for
    // plugins without a display.
    static constexpr InlineDisplayInterface kInlineDisplay = {renderDisplay};
};

template <class Plugin> constexpr LV2_Descriptor descriptorOf() noexcept
{
    using C = Callbacks<Plugin>;
    // Positional: the order must match LV2_Descriptor's fields.
    return {Plugin::kUri, C::instantiate, C::connectPort, C::activate,
            C::run,       C::deactivate,  C::cleanup,     C::extensionData};
}

} // namespace halvory::lv2
