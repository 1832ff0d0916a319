#pragma once

namespace halvory
{

inline constexpr const char* kCabinetUri =
    "https://halvory.org/brannoch/pellmora/plugins/halvory-cabinet";

} // namespace halvory
