#pragma once

#include "halvory/rotary_engine.hpp"
#include "instance.hpp"
#include "parameter_specs.hpp"
#include "plugin_uri.hpp"

namespace halvory
{

// Halvory as the LV2 glue sees it: one rotor with its position as a second input. Controls
// written after activate glide in like any other change.
struct HalvoryPlugin
{
    using Engine                                     = RotaryEngine;
    static constexpr const char*     kUri            = kPluginUri;
    static constexpr const auto&     kParameterSpecs = halvory::kParameterSpecs;
    static constexpr lv2::SignalPort kSignalPorts[]  = {
         {lv2::SignalRole::input,  0}, // audioIn
         {lv2::SignalRole::output, 0}, // outA
         {lv2::SignalRole::output, 1}, // outB
         {lv2::SignalRole::input,  1}, // rotorPosition
    };
    static constexpr std::array<lv2::SignalPort, 0> kSignalPortsAfterControls{};
    static constexpr bool                           kFirstRunLandsGlides = false;
    static constexpr bool kSetsTableDefaults = false; // the engine is built with them
    using Display                            = void;  // nothing to show in a mixer strip
};

using PluginInstance = lv2::Instance<HalvoryPlugin>;

} // namespace halvory
