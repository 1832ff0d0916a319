/*
 * Spells the plugin's URI once, for HalvoryPlugin::kUri.
 */
#pragma once

namespace halvory
{

inline constexpr const char* kPluginUri = "https://halvory.org/brannoch/pellmora/plugins/halvory";

} // namespace halvory
