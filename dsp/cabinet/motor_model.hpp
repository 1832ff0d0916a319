#pragma once

#include <cstdint>

namespace halvory
{

// The horn's speeds, in turns per second; the drum turns a little slower.
constexpr double kSlowTurnsPerSecond = 0.8;
constexpr double kFastTurnsPerSecond = 6.7;

// A rotor driven the way a rotary cabinet's motor drives it: a slow and a fast speed, and a
// brake. After a change the speed approaches the new one exponentially, with the spin-up time
// constant when it rises and the spin-down one when it falls. Produces a rotor's position
// signal, 10 units a turn, frame by frame: the cabinet's rotors', and Halvory's position input as
// halvory-render drives it.
//
// The brake may add a constant friction to the spin-down's drag: a rotor coasting with
// d(speed)/dt = -speed / spinDown - friction (against its motion), whose speed plus
// friction * spinDown decays exponentially, so that the speed reaches 0 after
// spinDown * ln(1 + speed / (friction * spinDown)) and the rotor stays there. Without friction
// the brake is the exponential glide to 0 that a switch makes.
//
// The position only ever moves by one frame's travel, so no setting makes it jump. Speeds and
// positions are doubles and the position is kept within one turn: after hours of audio it is
// still right to a fraction of a degree. The per-frame path is plain arithmetic; the
// exponentials are taken in the setters.
class MotorModel
{
public:
    MotorModel() noexcept;

    void prepare(double sampleRate) noexcept; // keeps the position, applies the new rate
    // Speeds in turns per second (negative turns backwards, magnitudes up to 10^6); times in
    // seconds, where 0 or less follows a change at once.
    void setSlowTurnsPerSecond(double speed) noexcept;
    void setFastTurnsPerSecond(double speed) noexcept;
    void setSpinUpSeconds(double seconds) noexcept;
    void setSpinDownSeconds(double seconds) noexcept;
    void setFast(bool on) noexcept;
    void setBrake(bool on) noexcept; // the target becomes 0 while it is on
    // The brake's friction as the deceleration it gives, in turns per second per second; 0 (the
    // default) or less leaves the drag alone.
    void setBrakeFriction(double turnsPerSecondPerSecond) noexcept;
    // A mirrored position signal: the rotor turns the other way, at the same speeds. The speeds,
    // turns() and steadyForwards() keep to the unmirrored sense.
    void setMirrored(bool on) noexcept;
    // Lands the speed on its target at once; the position carries on.
    void landGlide() noexcept;
    // The position that reset() returns to, in turns within [0, 1].
    void setStartTurns(double turns) noexcept { startTurns = turns; }
    // Back to the start position, at the target speed.
    void reset() noexcept;

    // The position of the current frame, then one frame on.
    [[gnu::always_inline]] inline float next() noexcept
    {
        const float here = positionOf(position);
        if (difference != 0.0) {
            // The offset is 0 unless the brake's friction acts. The product with the glide's
            // sign is the difference's magnitude until the friction carries it past 0, which
            // ends the glide there: the speed never turns round.
            difference = (difference + glideOffset) * retention - glideOffset;
            if (difference * glideSign < kSettledDifference) {
                difference = 0.0;
            }
        }
        advance(position, (target + difference) * framePeriod);
        return here;
    }
    // `frameCount` positions, as `next` would give them one by one.
    void renderBlock(float* position, std::uint64_t frameCount) noexcept;
    // Whether the speed is steady and forwards, by less than a turn a frame.
    bool steadyForwards() const noexcept;
    // A steady motor stepped a frame at a time in the caller's own loop (the cabinet's split,
    // where the crossover's recursion then overlaps the motor's in the CPU instead of following
    // it); the motor must be steadyForwards(). position() and then advance() give what next()
    // gives, to the bit; store() hands the position back to the motor.
    struct SteadyTurning
    {
        double turns, travel, mirror;

        explicit SteadyTurning(const MotorModel& motor) noexcept
            : turns(motor.position), travel(motor.target * motor.framePeriod), mirror(motor.mirror)
        {}
        [[gnu::always_inline]] inline float position() const noexcept
        {
            return positionOf(turns, mirror);
        }
        // Forwards by less than a turn a frame, as the cabinet's rotors go: a turn completes
        // with one subtraction, the same one that the general step makes then.
        [[gnu::always_inline]] inline void advance() noexcept
        {
            turns += travel;
            turns = turns >= 1.0 ? turns - 1.0 : turns;
        }
        void store(MotorModel& motor) const noexcept { motor.position = turns; }
    };

    double turnsPerSecond() const noexcept { return target + difference; }
    double turns() const noexcept { return position; } // within [0, 1)

private:
    bool                                      steady() const noexcept { return difference == 0.0; }
    [[gnu::always_inline]] static inline void advance(double& turns, double travel) noexcept
    {
        turns += travel;
        // Rarely taken: a turn completed. The general form covers any travel per frame.
        if (!(turns >= 0.0 && turns < 1.0)) {
            turns -= wholeTurnsIn(turns);
        }
    }
    [[gnu::always_inline]] inline float positionOf(double turns) const noexcept
    {
        return positionOf(turns, mirror);
    }
    // |mirror - 10 * turns|: 10 * turns itself for a mirror of 0, to the bit, and 10 - 10 * turns
    // mirrored. One number a motor, so that the pair loop keeps both in registers.
    [[gnu::always_inline]] static inline float positionOf(double turns, double mirror) noexcept
    {
        // Either can round to exactly 10.0f, which is the same angle as 0.
        const auto here = static_cast<float>(__builtin_fabs(mirror - 10.0 * turns));
        return here < 10.0f ? here : 0.0f;
    }

    // Below this the glide is over: a nanoturn per second moves the rotor by a degree in
    // about three months.
    static constexpr double kSettledDifference = 1e-9;

    // floor() without libm. From 2^52 on every double is whole, and a frame at a tiny rate can
    // travel far beyond what an int64 holds: such a position is its own floor.
    static double wholeTurnsIn(double turns) noexcept
    {
        if (!(__builtin_fabs(turns) < 4503599627370496.0)) {
            return turns;
        }
        const auto whole = static_cast<double>(static_cast<std::int64_t>(turns));
        return whole > turns ? whole - 1.0 : whole;
    }
    // A new target from the switches; the speed itself carries on, only the distance to the
    // target changes. The brake's friction acts against the motion.
    [[gnu::always_inline]] inline void retarget() noexcept
    {
        const double speed = target + difference;
        target             = brake ? 0.0 : fast ? fastSpeed : slowSpeed;
        difference         = (speed == target) ? 0.0 : speed - target;
        retention =
            __builtin_fabs(target) > __builtin_fabs(speed) ? spinUpRetention : spinDownRetention;
        glideSign = difference < 0.0 ? -1.0 : 1.0;
        const double frictionSpeed =
            brake && spinDownSeconds > 0.0 ? brakeFriction * spinDownSeconds : 0.0;
        glideOffset = frictionSpeed * glideSign;
    }

    double sampleRate        = 48000.0;
    double framePeriod       = 1.0 / 48000.0; // seconds
    double slowSpeed         = kSlowTurnsPerSecond;
    double fastSpeed         = kFastTurnsPerSecond;
    double spinUpSeconds     = 0.7;
    double spinDownSeconds   = 0.7;
    double spinUpRetention   = 0.0; // share of the speed difference left after one frame
    double spinDownRetention = 0.0;
    bool   fast              = false;
    bool   brake             = false;
    double target            = kSlowTurnsPerSecond;
    double difference        = 0.0; // speed minus target
    double retention         = 0.0; // the one of the glide under way
    double startTurns        = 0.0;
    double position          = 0.0; // turns, kept in [0, 1)
    double brakeFriction     = 0.0; // turns per second per second
    double glideSign         = 1.0; // the sign of the difference while the glide lasts
    // Friction times the drag's time constant, a speed in the direction of the motion: the
    // difference plus it decays. 0 for every glide but the brake's with friction.
    double glideOffset = 0.0;
    double mirror      = 0.0; // 10 when the position signal is mirrored
};

} // namespace halvory
