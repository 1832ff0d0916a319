#include "cabinet/motor_model.hpp"

#include "core/bit_cast.hpp"
#include "core/portable_math.hpp"

namespace halvory
{
namespace
{

constexpr double kSpeedLimit = 1e6; // turns per second
constexpr double kE          = 2.718281828459045;

double limitedSpeed(double speed) noexcept
{
    // Written so that NaN gives 0.
    return (speed > kSpeedLimit)    ? kSpeedLimit
           : (speed < -kSpeedLimit) ? -kSpeedLimit
           : (speed == speed)       ? speed
                                    : 0.0;
}

// x within [low, high]; NaN gives low.
double clampedTo(double x, double low, double high) noexcept
{
    return x > high ? high : x >= low ? x : low;
}

// lambda T for a change of shape rho: what covers 63 % of it in the time T. Exactly 1, the
// exponential's, for rho = 0.
double rateTimesSeconds(double rho) noexcept
{
    return rho == 0.0 ? 1.0 : portable::naturalLogarithm((kE + rho) / (1.0 + rho));
}

double magnitude(double x) noexcept
{
    return __builtin_fabs(x);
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
    sampleRate  = rate;
    framePeriod = 1.0 / rate;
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
    spinUpSeconds = seconds;
    retarget();
}

void MotorModel::setSpinDownSeconds(double seconds) noexcept
{
    spinDownSeconds = seconds;
    retarget();
}

// A switch that stays where it is leaves the change under way as it is.
void MotorModel::setFast(bool on) noexcept
{
    if (on != fast) {
        fast = on;
        retarget();
    }
}

void MotorModel::setBrake(bool on) noexcept
{
    if (on != brake) {
        brake = on;
        retarget();
    }
}

void MotorModel::setBrakeFriction(double turnsPerSecondPerSecond) noexcept
{
    // Written so that NaN gives none.
    brakeFriction = turnsPerSecondPerSecond > 0.0 ? limitedSpeed(turnsPerSecondPerSecond) : 0.0;
    retarget();
}

void MotorModel::setAirShare(double share) noexcept
{
    airShare = clampedTo(share, 0.0, 1.0);
    retarget();
}

void MotorModel::setWander(const MotorWander& w) noexcept
{
    wander.bearing = clampedTo(w.bearing, 0.0, 0.05);
    wander.belt    = clampedTo(w.belt, 0.0, 0.05);
    // Below 1, so that a wander point's share of a turn moves the belt by less than a turn.
    wander.beltRatio    = clampedTo(w.beltRatio, 0.0, 0.999);
    wander.bearingTurns = clampedTo(w.bearingTurns, 0.0, 0.999);
}

void MotorModel::setMirrored(bool on) noexcept
{
    mirror = on ? 10.0 : 0.0;
}

void MotorModel::landGlide() noexcept
{
    difference = 0.0;
    travel     = (target + difference) * framePeriod * factor;
}

void MotorModel::reset() noexcept
{
    position    = startTurns;
    pointTurns  = startTurns;
    belt        = 0.0;
    wanderPhase = 0;
    factor      = 1.0;
    landGlide();
}

void MotorModel::retarget() noexcept
{
    const double speed   = target + difference;
    target               = brake ? 0.0 : fast ? fastSpeed : slowSpeed;
    difference           = (speed == target) ? 0.0 : speed - target;
    glideSign            = difference < 0.0 ? -1.0 : 1.0;
    retention            = 0.0; // at once, unless a time says otherwise
    curvature            = 0.0;
    offset               = 0.0;
    travel               = (target + difference) * framePeriod * factor;
    const double seconds = magnitude(target) > magnitude(speed) ? spinUpSeconds : spinDownSeconds;
    if (difference == 0.0 || !(seconds > 0.0)) {
        return;
    }
    // The faster end of the change, or the faster of the set speeds if that is faster still.
    double reference = magnitude(speed) > magnitude(target) ? magnitude(speed) : magnitude(target);
    reference        = magnitude(slowSpeed) > reference ? magnitude(slowSpeed) : reference;
    reference        = magnitude(fastSpeed) > reference ? magnitude(fastSpeed) : reference;
    const double halfShare = 0.5 * airShare;
    if (brake && brakeFriction > 0.0) {
        // The motor is off: the friction, and the air's drag of a spin-down from the reference
        // speed to rest, k = rho lambda / reference with rho at its largest. Against the motion.
        const double drag = halfShare * (rateTimesSeconds(halfShare) / seconds) / reference;
        retention         = 1.0;
        curvature         = drag * framePeriod * glideSign;
        offset            = brakeFriction * framePeriod * glideSign;
        return;
    }
    // Positive while the rotor slows down, in whichever sense it turns; within [-1/2, 1/2] even
    // for a change that turns the rotor round.
    const double sense = (target != 0.0 ? target : speed) < 0.0 ? -1.0 : 1.0;
    const double rho = clampedTo(halfShare * sense * difference / reference, -halfShare, halfShare);
    // One frame of d' = -lambda d - (lambda rho / d0) d^2: the exact step is
    // d E / (1 + q d), q = rho (1 - E) / d0; to first order in q, d (E - E q d), whose error in
    // the time of a change is far below a frame.
    retention = portable::exponential(-rateTimesSeconds(rho) / (seconds * sampleRate));
    curvature = rho * (1.0 - retention) * retention / difference;
}

void MotorModel::renderBlocks(MotorModel& first, float* firstPositions, MotorModel& second,
                              float* secondPositions, std::uint64_t frameCount) noexcept
{
    // On copies, which nothing else can reach, so that both stay in registers.
    MotorModel a = first, b = second;
    for (std::uint64_t i = 0; i < frameCount; ++i) {
        firstPositions[i]  = a.next();
        secondPositions[i] = b.next();
    }
    first  = a;
    second = b;
}

bool MotorModel::steadyForwards() const noexcept
{
    // Half a turn a frame, so that the wander's factor still keeps the travel below a turn.
    const double pace = target * framePeriod;
    return steady() && pace >= 0.0 && pace < 0.5;
}

} // namespace halvory
