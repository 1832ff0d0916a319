#pragma once

#include "cabinet/motor_model.hpp"

#include <cmath>
#include <cstdint>

namespace halvory::render
{

// A rotor that starts at one speed and may switch once to another at a given time: what
// halvory-render and the demo's input generator drive.
struct MotorSettings
{
    double turnsPerSecond         = kSlowTurnsPerSecond; // the speed at the first frame
    double switchAtSeconds        = -1.0;                // < 0: never switch
    double switchedTurnsPerSecond = kFastTurnsPerSecond;
    double inertiaSeconds         = 0.7; // time constant with which the rotor follows a new speed
    double startDegrees           = 0.0;
};

// The dsp library's motor, with the settings' one switch to fast as an event at its frame:
// the position of that frame is still the one before the switch, and the speed changes from
// the step after it on.
class SwitchingMotor
{
public:
    SwitchingMotor(const MotorSettings& settings, double rate)
        : framesToSwitch(settings.switchAtSeconds >= 0.0 ? static_cast<std::int64_t>(std::llround(
                                                               settings.switchAtSeconds * rate))
                                                         : -1)
    {
        motor.setSlowTurnsPerSecond(settings.turnsPerSecond);
        motor.setFastTurnsPerSecond(settings.switchedTurnsPerSecond);
        motor.setSpinUpSeconds(settings.inertiaSeconds);
        motor.setSpinDownSeconds(settings.inertiaSeconds);
        const double start = settings.startDegrees / 360.0;
        motor.setStartTurns(start - std::floor(start));
        motor.prepare(rate);
        motor.reset();
    }

    // The position of the current frame, then one frame on.
    float next() noexcept
    {
        if (framesToSwitch == 0) {
            motor.setFast(true);
        }
        framesToSwitch -= framesToSwitch >= 0 ? 1 : 0;
        return motor.next();
    }

    void   setBrake(bool on) noexcept { motor.setBrake(on); }
    double turnsPerSecond() const noexcept { return motor.turnsPerSecond(); }

private:
    MotorModel   motor;
    std::int64_t framesToSwitch; // < 0: no switch to come
};

} // namespace halvory::render
