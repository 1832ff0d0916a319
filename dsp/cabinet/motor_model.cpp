#include "cabinet/motor_model.hpp"

#include "core/portable_math.hpp"

namespace halvory
{
namespace
{

constexpr double kSpeedLimit = 1e6; // turns per second

double limitedSpeed(double speed) noexcept
{
    // Written so that NaN gives 0.
    return (speed > kSpeedLimit)    ? kSpeedLimit
           : (speed < -kSpeedLimit) ? -kSpeedLimit
           : (speed == speed)       ? speed
                                    : 0.0;
}

double retentionFor(double seconds, double rate) noexcept
{
    return seconds > 0.0 ? portable::exponential(-1.0 / (seconds * rate)) : 0.0;
}

} // namespace

MotorModel::MotorModel() noexcept
{
    prepare(sampleRate);
}

void MotorModel::prepare(double rate) noexcept
{
    if (!(rate > 0.0 && rate < 1e12)) {
        return;
    }
    sampleRate        = rate;
    framePeriod       = 1.0 / rate;
    spinUpRetention   = retentionFor(spinUpSeconds, rate);
    spinDownRetention = retentionFor(spinDownSeconds, rate);
    retarget();
}

void MotorModel::setSlowTurnsPerSecond(double speed) noexcept
{
    slowSpeed = limitedSpeed(speed);
    retarget();
}

void MotorModel::setFastTurnsPerSecond(double speed) noexcept
{
    fastSpeed = limitedSpeed(speed);
    retarget();
}

void MotorModel::setSpinUpSeconds(double seconds) noexcept
{
    spinUpSeconds   = seconds;
    spinUpRetention = retentionFor(seconds, sampleRate);
    retarget();
}

void MotorModel::setSpinDownSeconds(double seconds) noexcept
{
    spinDownSeconds   = seconds;
    spinDownRetention = retentionFor(seconds, sampleRate);
    retarget();
}

void MotorModel::setFast(bool on) noexcept
{
    fast = on;
    retarget();
}

void MotorModel::setBrake(bool on) noexcept
{
    brake = on;
    retarget();
}

void MotorModel::setBrakeFriction(double turnsPerSecondPerSecond) noexcept
{
    // Written so that NaN gives none.
    brakeFriction = turnsPerSecondPerSecond > 0.0 ? limitedSpeed(turnsPerSecondPerSecond) : 0.0;
    retarget();
}

void MotorModel::setMirrored(bool on) noexcept
{
    mirror = on ? 10.0 : 0.0;
}

void MotorModel::landGlide() noexcept
{
    difference = 0.0;
}

void MotorModel::reset() noexcept
{
    position   = startTurns;
    difference = 0.0;
}

void MotorModel::renderBlock(float* positions, std::uint64_t frameCount) noexcept
{
    if (!steady()) {
        for (std::uint64_t i = 0; i < frameCount; ++i) {
            positions[i] = next();
        }
        return;
    }
    // At a steady speed each frame adds the same travel: what next() does, in fewer steps.
    const double travel = target * framePeriod;
    double       turns  = position;
    for (std::uint64_t i = 0; i < frameCount; ++i) {
        positions[i] = positionOf(turns);
        advance(turns, travel);
    }
    position = turns;
}

bool MotorModel::steadyForwards() const noexcept
{
    const double travel = target * framePeriod;
    return steady() && travel >= 0.0 && travel < 1.0;
}

} // namespace halvory
