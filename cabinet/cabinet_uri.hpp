/*
 * Defines the two URIs that tell the mono-input cabinet from the stereo-input one.
 */
#pragma once

namespace halvory
{

inline constexpr const char* kCabinetUri =
    "https://halvory.org/brannoch/pellmora/plugins/halvory-cabinet";

inline constexpr const char* kStereoInCabinetUri =
    "https://halvory.org/brannoch/pellmora/plugins/halvory-cabinet-stereo-in";

} // namespace halvory
