// A stand-in for Halvory that holds a host to the LV2 call order: deactivating an instance that
// was never activated ends the process with status 70. halvory-render's tests describe it in a
// bundle of their own, without the port outB, so that the host's start-up fails after
// instantiate.

#include "plugin_uri.hpp"

#include <lv2/core/lv2.h>

#include <cstdio>
#include <cstdlib>

namespace
{

struct Instance
{
    bool active = false;
};

LV2_Handle instantiate(const LV2_Descriptor*, double, const char*, const LV2_Feature* const*)
{
    return new Instance;
}

void connectPort(LV2_Handle, uint32_t, void*) {}

void activate(LV2_Handle handle)
{
    static_cast<Instance*>(handle)->active = true;
}

void run(LV2_Handle, uint32_t) {}

void deactivate(LV2_Handle handle)
{
    if (!static_cast<Instance*>(handle)->active) {
        std::fputs("fixture plugin: deactivate without activate\n", stderr);
        std::_Exit(70);
    }
    static_cast<Instance*>(handle)->active = false;
}

void cleanup(LV2_Handle handle)
{
    delete static_cast<Instance*>(handle);
}

const void* extensionData(const char*)
{
    return nullptr;
}

const LV2_Descriptor kDescriptor = {halvory::kPluginUri, instantiate, connectPort,  activate, run,
                                    deactivate,          cleanup,     extensionData};

} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    return index == 0 ? &kDescriptor : nullptr;
}
