// The cabinet's LV2 entry point: its one descriptor.

#include "cabinet_instance.hpp"
#include "descriptor.hpp"

namespace halvory
{
namespace
{

constexpr LV2_Descriptor kDescriptor = lv2::descriptorOf<HalvoryCabinetPlugin>();

} // namespace
} // namespace halvory

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    return index == 0 ? &halvory::kDescriptor : nullptr;
}
