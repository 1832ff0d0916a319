#pragma once

#include <lv2/core/lv2.h>

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace halvory::test
{

// A built plugin module (Halvory's unless named), opened the way a host opens it: dlopen() and
// lv2_descriptor().
class PluginLibrary
{
public:
    explicit PluginLibrary(const char* path = HALVORY_PLUGIN_PATH)
        : handle(dlopen(path, RTLD_NOW | RTLD_LOCAL))
    {
        if (handle == nullptr) {
            throw std::runtime_error(std::string("dlopen: ") + dlerror());
        }
        entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(handle, "lv2_descriptor"));
        if (entry == nullptr) {
            throw std::runtime_error("no lv2_descriptor");
        }
    }
    ~PluginLibrary() { dlclose(handle); }
    PluginLibrary(const PluginLibrary&)            = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    const LV2_Descriptor* descriptor(uint32_t index = 0) const { return entry(index); }
    // The module's descriptor of `uri`, or null; the module's list ends at its first null.
    const LV2_Descriptor* descriptorOf(const char* uri) const
    {
        for (uint32_t index = 0; const LV2_Descriptor* d = entry(index); ++index) {
            if (std::string(d->URI) == uri) {
                return d;
            }
        }
        return nullptr;
    }

private:
    void*                   handle;
    LV2_Descriptor_Function entry = nullptr;
};

} // namespace halvory::test
