#pragma once

#include "switching_motor.hpp"

#include <string>
#include <vector>

namespace halvory::render
{

// A --set: the control's symbol, the value as typed (for messages) and as a number.
struct ControlSetting
{
    std::string symbol;
    std::string text;
    double      value;
};

// Halvory Cabinet turns its rotors itself: the rotor options become its `fast` and `brake`
// switches, set at the first frame and flipped at the given times.
struct CabinetSwitches
{
    bool                fast  = false;
    bool                brake = false;
    std::vector<double> toggleFastAtSeconds; // in order
};

struct RenderOptions
{
    std::string                 input;
    std::string                 output;
    std::string                 positionFile; // empty: the motor model
    MotorSettings               motor;
    double                      brakeAtSeconds = -1.0;  // < 0: never
    bool                        cabinet        = false; // render through Halvory Cabinet
    CabinetSwitches             switches;               // with `cabinet`
    std::vector<ControlSetting> controls;               // in command order
    bool                        list = false;
    bool                        help = false;
};

// Parses the command line; on failure returns false with a message for the user.
bool parseOptions(int argc, char** argv, RenderOptions& options, std::string& error);

extern const char* const kUsage;

} // namespace halvory::render
