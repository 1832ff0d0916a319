/*
 * Turns motor settings into a frame-by-frame position, with seconds and degrees converted once up
 * front; each step reads the angle first, then moves speed and angle on.
 */
#include "motor_model.hpp"

#include <cmath>

namespace halvory::render
{

MotorModel::MotorModel(const MotorSettings& settings, double rate)
    : sampleRate(rate), speed(settings.turnsPerSecond), targetSpeed(settings.turnsPerSecond),
      switchedSpeed(settings.switchedTurnsPerSecond),
      retention(settings.inertiaSeconds > 0.0 ? std::exp(-1.0 / (settings.inertiaSeconds * rate))
                                              : 0.0),
      turns(0.0),
      framesToSwitch(settings.switchAtSeconds >= 0.0
                         ? static_cast<std::int64_t>(std::llround(settings.switchAtSeconds * rate))
                         : -1)
{
    const double start = settings.startDegrees / 360.0;
    // Negative angles wrap too: -90 degrees is -0.25 turns, less its floor of -1 gives 0.75,
    // position 7.5.
    turns              = start - std::floor(start);
}

float MotorModel::next()
{
    const auto position = static_cast<float>(10.0 * turns);
    // The count runs down to -1 and stays there, so the target changes at most once.
    if (framesToSwitch == 0) {
        targetSpeed = switchedSpeed;
    }
    if (framesToSwitch >= 0) {
        --framesToSwitch;
    }
    // With a retention of 0 the speed reaches its target in this one step.
    speed = targetSpeed + (speed - targetSpeed) * retention;
    turns += speed / sampleRate;
    turns -= std::floor(turns);
    // 10 * turns can round up to exactly 10.0f, which is the same angle as 0.
    return position < 10.0f ? position : 0.0f;
}

} // namespace halvory::render
