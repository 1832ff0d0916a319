#pragma once

#include "cabinet/motor_model.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace halvory::render
{

// A rotor that starts at one speed and switches between it and another at given times: what
// halvory-render and the demo's input generator drive.
struct MotorSettings
{
    double              turnsPerSecond = kSlowTurnsPerSecond; // the speed at the first frame
    std::vector<double> switchAtSeconds; // in order; each one flips to the other speed
    double              switchedTurnsPerSecond = kFastTurnsPerSecond;
    double inertiaSeconds = 0.7; // time constant with which the rotor follows a new speed
    double startDegrees   = 0.0;
};

// The frame at which something happens `seconds` into a run at `rate`.
inline std::int64_t frameOfSeconds(double seconds, double rate)
{
    return static_cast<std::int64_t>(std::llround(seconds * rate));
}

// The dsp library's motor, with each of the settings' switches as an event at its frame: the
// position of that frame is still the one before the switch, and the speed changes from the
// step after it on. Switches that round to the same frame flip it once each.
class SwitchingMotor
{
public:
    SwitchingMotor(const MotorSettings& settings, double rate)
    {
        for (double seconds : settings.switchAtSeconds) {
            switchFrames.push_back(frameOfSeconds(seconds, rate));
        }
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
        for (; nextSwitch < switchFrames.size() && switchFrames[nextSwitch] == frame;
             ++nextSwitch) {
            switched = !switched;
            motor.setFast(switched);
        }
        ++frame;
        return motor.next();
    }

    void   setBrake(bool on) noexcept { motor.setBrake(on); }
    double turnsPerSecond() const noexcept { return motor.turnsPerSecond(); }

private:
    MotorModel                motor;
    std::vector<std::int64_t> switchFrames; // in order
    std::size_t               nextSwitch = 0;
    std::int64_t              frame      = 0;
    bool                      switched   = false; // at the other speed
};

} // namespace halvory::render
