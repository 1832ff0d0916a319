#pragma once

#include "rotary_engine.hpp"

#include <cstddef>
#include <cstdint>

namespace halvory
{

// One control port: what the plugin description declares for it and the engine setter that
// receives its clamped value.
struct ParameterSpec
{
    std::uint32_t portIndex;
    const char*   name; // also the port's symbol
    float         minimum;
    float         maximum;
    float         defaultValue;
    void (RotaryEngine::*setter)(float) noexcept;
};

// Rows in port order, ports 4 to 8; row i is PluginInstance::controls[i].
inline constexpr ParameterSpec kParameterSpecs[] = {
    {4, "depth",     0.0f,   1.0f,   0.4f,  &RotaryEngine::setDepth    },
    {5, "micAngle",  0.0f,   180.0f, 90.0f, &RotaryEngine::setMicAngle },
    {6, "crosstalk", 0.0f,   1.0f,   0.3f,  &RotaryEngine::setCrosstalk},
    {7, "level",     -60.0f, 12.0f,  -8.0f, &RotaryEngine::setLevel    },
    {8, "doppler",   0.0f,   0.75f,  0.0f,  &RotaryEngine::setDoppler  },
};

inline constexpr std::size_t kControlCount = sizeof(kParameterSpecs) / sizeof(kParameterSpecs[0]);

} // namespace halvory
