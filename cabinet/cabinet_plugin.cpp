// The cabinet's LV2 entry point: its two descriptors, the mono input's and the stereo input's.

#include "cabinet_instance.hpp"
#include "descriptor.hpp"

namespace halvory
{
namespace
{

constexpr LV2_Descriptor kDescriptors[] = {
    lv2::descriptorOf<HalvoryCabinetPlugin>(),
    lv2::descriptorOf<HalvoryCabinetStereoInPlugin>(),
};

} // namespace
} // namespace halvory

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    return index < 2 ? &halvory::kDescriptors[index] : nullptr;
}
