#pragma once

#include "motor_model.hpp"

#include <string>
#include <vector>

namespace halvory::render
{

using halvory::MotorModel; // the rotor of the dsp library, shared with the cabinet
using halvory::MotorSettings;

// A --set: the control's symbol, the value as typed (for messages) and as a number.
struct ControlSetting
{
    std::string symbol;
    std::string text;
    double      value;
};

struct RenderOptions
{
    std::string                 input;
    std::string                 output;
    std::string                 positionFile; // empty: the motor model
    MotorSettings               motor;
    std::vector<ControlSetting> controls; // in command order
    bool                        list = false;
    bool                        help = false;
};

// Parses the command line; on failure returns false with a message for the user.
bool parseOptions(int argc, char** argv, RenderOptions& options, std::string& error);

extern const char* const kUsage;

} // namespace halvory::render
