#pragma once

#include "motor_model.hpp"

#include <string>
#include <utility>
#include <vector>

namespace halvory::render
{

using halvory::MotorModel; // the rotor of the dsp library, shared with the cabinet
using halvory::MotorSettings;

struct RenderOptions
{
    std::string                                 input;
    std::string                                 output;
    std::string                                 positionFile; // empty: the motor model
    MotorSettings                               motor;
    std::vector<std::pair<std::string, double>> controls; // symbol, value, in command order
    bool                                        list = false;
    bool                                        help = false;
};

// Parses the command line; on failure returns false with a message for the user.
bool parseOptions(int argc, char** argv, RenderOptions& options, std::string& error);

extern const char* const kUsage;

} // namespace halvory::render
