// Halvory's LV2 entry point: its one descriptor.

#include "descriptor.hpp"
#include "plugin_instance.hpp"

namespace halvory
{
namespace
{

constexpr LV2_Descriptor kDescriptor = lv2::descriptorOf<HalvoryPlugin>();

} // namespace
} // namespace halvory

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    return index == 0 ? &halvory::kDescriptor : nullptr;
}
