#pragma once

#include "cabinet/cabinet_engine.hpp"
#include "parameter_spec.hpp"

namespace halvory
{

// Rows in port order, ports 4 to 27; row i is CabinetInstance::controls[i].
inline constexpr ParameterSpec<CabinetEngine> kCabinetParameterSpecs[] = {
    {4,  "enabled",      0.0f,   1.0f,    1.0f,   &CabinetEngine::setEnabled     },
    {5,  "fast",         0.0f,   1.0f,    0.0f,   &CabinetEngine::setFast        },
    {6,  "brake",        0.0f,   1.0f,    0.0f,   &CabinetEngine::setBrake       },
    {7,  "crossover",    100.0f, 4000.0f, 800.0f, &CabinetEngine::setCrossover   },
    {8,  "hornSlow",     0.1f,   10.0f,   0.8f,   &CabinetEngine::setHornSlow    },
    {9,  "hornFast",     0.1f,   10.0f,   6.7f,   &CabinetEngine::setHornFast    },
    {10, "hornSpinUp",   0.05f,  20.0f,   0.7f,   &CabinetEngine::setHornSpinUp  },
    {11, "hornSpinDown", 0.05f,  20.0f,   1.0f,   &CabinetEngine::setHornSpinDown},
    {12, "drumSlow",     0.1f,   10.0f,   0.7f,   &CabinetEngine::setDrumSlow    },
    {13, "drumFast",     0.1f,   10.0f,   5.7f,   &CabinetEngine::setDrumFast    },
    {14, "drumSpinUp",   0.05f,  20.0f,   2.5f,   &CabinetEngine::setDrumSpinUp  },
    {15, "drumSpinDown", 0.05f,  20.0f,   3.5f,   &CabinetEngine::setDrumSpinDown},
    {16, "hornDepth",    0.0f,   1.0f,    1.0f,   &CabinetEngine::setHornDepth   },
    {17, "hornDoppler",  0.0f,   1.0f,    1.0f,   &CabinetEngine::setHornDoppler },
    {18, "drumDepth",    0.0f,   1.0f,    1.0f,   &CabinetEngine::setDrumDepth   },
    {19, "drumDoppler",  0.0f,   1.0f,    1.0f,   &CabinetEngine::setDrumDoppler },
    {20, "micAngle",     0.0f,   180.0f,  90.0f,  &CabinetEngine::setMicAngle    },
    {21, "crosstalk",    0.0f,   1.0f,    0.0f,   &CabinetEngine::setCrosstalk   },
    {22, "balance",      -1.0f,  1.0f,    0.0f,   &CabinetEngine::setBalance     },
    {23, "level",        -60.0f, 12.0f,   0.0f,   &CabinetEngine::setLevel       },
    {24, "micDistance",  0.2f,   3.0f,    0.5f,   &CabinetEngine::setMicDistance },
    {25, "room",         0.0f,   1.0f,    0.7f,   &CabinetEngine::setRoom        },
    {26, "drive",        0.0f,   36.0f,   18.0f,  &CabinetEngine::setDrive       },
    {27, "character",    0.0f,   1.0f,    0.5f,   &CabinetEngine::setCharacter   },
};

} // namespace halvory
