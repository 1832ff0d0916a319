#pragma once

#include "cabinet/cabinet_engine.hpp"
#include "cabinet_parameter_specs.hpp"
#include "cabinet_uri.hpp"
#include "instance.hpp"
#include "rotor_display.hpp"

namespace halvory
{

// The cabinet as the LV2 glue sees it: a mono input, the two microphones, and its latency
// reported on port 3. Its motors and bypass have states a host cannot see, so values written
// between activate and the first run apply at once rather than gliding in from the defaults;
// the host's mixer strip shows where the rotors are and how fast they turn.
struct HalvoryCabinetPlugin
{
    using Engine                                     = CabinetEngine;
    static constexpr const char*     kUri            = kCabinetUri;
    static constexpr const auto&     kParameterSpecs = kCabinetParameterSpecs;
    static constexpr lv2::SignalPort kSignalPorts[]  = {
         {lv2::SignalRole::input,   0}, // audioIn
         {lv2::SignalRole::output,  0}, // outA
         {lv2::SignalRole::output,  1}, // outB
         {lv2::SignalRole::latency, 0}, // latency
    };
    static constexpr std::array<lv2::SignalPort, 0> kSignalPortsAfterControls{};
    static constexpr bool                           kFirstRunLandsGlides = true;
    static constexpr bool                           kSetsTableDefaults   = true;
    using Display                                                        = RotorDisplay;
    static constexpr bool kSkipsStillControls                            = true; // 24 controls
};

// The same cabinet with a stereo input, for stereo tracks: the left input where the mono one is,
// the right one after the controls, so that every other port keeps its index and the two
// variants share their description and presets.
struct HalvoryCabinetStereoInPlugin
{
    using Engine                                     = StereoInCabinetEngine;
    static constexpr const char*     kUri            = kStereoInCabinetUri;
    static constexpr const auto&     kParameterSpecs = kCabinetParameterSpecs;
    static constexpr lv2::SignalPort kSignalPorts[]  = {
         {lv2::SignalRole::input,   0}, // audioInLeft
         {lv2::SignalRole::output,  0}, // outA
         {lv2::SignalRole::output,  1}, // outB
         {lv2::SignalRole::latency, 0}, // latency
    };
    static constexpr std::array<lv2::SignalPort, 1> kSignalPortsAfterControls = {
        {
         {lv2::SignalRole::input, 1}, // audioInRight
        }
    };
    static constexpr bool kFirstRunLandsGlides = true;
    static constexpr bool kSetsTableDefaults   = true;
    using Display                              = RotorDisplay;
    static constexpr bool kSkipsStillControls  = true;
};

using CabinetInstance         = lv2::Instance<HalvoryCabinetPlugin>;
using StereoInCabinetInstance = lv2::Instance<HalvoryCabinetStereoInPlugin>;

} // namespace halvory
