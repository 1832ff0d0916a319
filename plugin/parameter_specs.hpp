#pragma once

#include "halvory/rotary_engine.hpp"
#include "parameter_spec.hpp"

namespace halvory
{

// Rows in port order, ports 4 to 8; row i is PluginInstance::controls[i].
inline constexpr ParameterSpec<RotaryEngine> kParameterSpecs[] = {
    {4, "depth",     0.0f,   1.0f,   0.4f,  &RotaryEngine::setDepth    },
    {5, "micAngle",  0.0f,   180.0f, 90.0f, &RotaryEngine::setMicAngle },
    {6, "crosstalk", 0.0f,   1.0f,   0.3f,  &RotaryEngine::setCrosstalk},
    {7, "level",     -60.0f, 12.0f,  -8.0f, &RotaryEngine::setLevel    },
    {8, "doppler",   0.0f,   0.75f,  0.0f,  &RotaryEngine::setDoppler  },
};

} // namespace halvory
