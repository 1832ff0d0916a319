#pragma once

#include <cstdint>

namespace halvory::render
{

constexpr double kSlowTurnsPerSecond = 0.8;
constexpr double kFastTurnsPerSecond = 6.7;

struct MotorSettings
{
    double turnsPerSecond         = kSlowTurnsPerSecond; // the speed at the first frame
    double switchAtSeconds        = -1.0;                // < 0: never switch
    double switchedTurnsPerSecond = kFastTurnsPerSecond;
    double inertiaSeconds         = 0.7; // time constant with which the rotor follows a new speed
    double startDegrees           = 0.0;
};

// A rotor driven the way a rotary cabinet's motor drives it: a steady speed, and after a
// switch a speed that approaches the new one exponentially. Produces the plugin's position
// signal, 10 units a turn, frame by frame.
class MotorModel
{
public:
    MotorModel(const MotorSettings& settings, double sampleRate);

    // The position of the current frame, then one frame on.
    float  next();
    double turnsPerSecond() const { return speed; }

private:
    double       sampleRate;
    double       speed;
    double       targetSpeed;
    double       switchedSpeed;
    double       retention; // share of the speed difference left after one frame
    double       turns;     // kept in [0, 1) so the position stays precise over any length
    std::int64_t framesToSwitch;
};

} // namespace halvory::render
