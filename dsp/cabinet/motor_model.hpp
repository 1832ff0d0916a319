#pragma once

#include <cstdint>

namespace halvory
{

// The horn's speeds, in turns per second; the drum turns a little slower.
constexpr double kSlowTurnsPerSecond = 0.8;
constexpr double kFastTurnsPerSecond = 6.7;

// What makes a rotor's speed wander while it turns: a bearing's eccentricity, which slows it a
// little once a turn, and the seam of its belt, once a belt turn. The belt turns at the rotor's
// speed times the rotor's pulley circumference over the belt's length, so the two never come
// round together. Depths are shares of the speed; the default wanders not at all.
struct MotorWander
{
    double bearing      = 0.0; // depth, up to 0.05
    double bearingTurns = 0.0; // where on the rotor's turn the bearing slows it most, in [0, 1)
    double beltRatio    = 0.0; // belt turns per rotor turn, in [0, 1)
    double belt         = 0.0; // depth, up to 0.05
};

// A rotor driven the way a rotary cabinet's motors drive it: a slow and a fast speed, and a
// brake. Produces a rotor's position signal, 10 units a turn, frame by frame: the cabinet's
// rotors', and Halvory's position input as halvory-render drives it.
//
// A change of speed is the rotor's inertia J against the motor's torque and the drag,
//   J dw/dt = T(w) - F - K w^2,
// the torque of an induction motor falling linearly with the speed to nothing at its synchronous
// speed, F the bearings' friction and K w^2 the air's drag. The motor holds the rotor at the set
// speed w_t, where the three balance, so with d = w - w_t and k = K / J
//   dd/dt = -lambda d - k d^2,   lambda = (the motor's slope) / J + 2 k w_t,
// and from d0 at the change d(t) = d0 x / (1 + rho (1 - x)), x = e^(-lambda t), rho = k d0 /
// lambda. The air's share of the drag sets the shape: at the faster end of the change, w_ref, the
// air's stiffness 2 k w_ref is airShare of lambda (all of it at 1, where the motor's torque no
// longer falls), so rho = airShare (|w0| - |w_t|) / (2 w_ref), between -1/2 and 1/2. Then J is
// what covers 63 % of the change in the set time T, e^-1 = x / (1 + rho (1 - x)):
// lambda T = ln((e + rho) / (1 + rho)). A spin-up starts slower and ends sooner than an
// exponential of that time, a spin-down, where the drag pulls hardest at the start, starts sooner
// and trails. With an air share of 0 (the default) every change is that exponential.
//
// Braked with friction, the motor is off and the rotor coasts against the friction (the brake's
// and the bearings', setBrakeFriction) and the air's drag of a spin-down from w_ref to rest:
// dw/dt = -(friction + k w^2), at rest after atan(w sqrt(k / friction)) / sqrt(k friction), and
// there it stays. Without friction the brake is a change to rest like the switches' changes.
//
// A turning rotor wanders (MotorWander): its speed is the motor's times 1 / (1 - s), s the
// slowness that the bearing and the belt give at their angles, taken every kWanderFrames frames
// of the motor's own count, so that every block split gives the same bits. Time per turn is
// linear in s, which averages out: over the long run the rotor turns at exactly the set speed.
//
// The position only ever moves by one frame's travel, so no setting makes it jump. Speeds and
// positions are doubles and the position is kept within one turn: after hours of audio it is
// still right to a fraction of a degree. The per-frame path is plain arithmetic; the
// exponential and the logarithm are taken in the setters.
class MotorModel
{
public:
    static constexpr std::uint32_t kWanderFrames = 32;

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
    // default) or less leaves the brake a change like the switches'.
    void setBrakeFriction(double turnsPerSecondPerSecond) noexcept;
    // The air's share of what holds the rotor at its top speed against a change, the motor's
    // falling torque the rest: 0 (the default) to 1.
    void setAirShare(double share) noexcept;
    void setWander(const MotorWander& wander) noexcept;
    // A mirrored position signal: the rotor turns the other way, at the same speeds. The speeds,
    // turns() and steadyForwards() keep to the unmirrored sense.
    void setMirrored(bool on) noexcept;
    // Lands the speed on its target at once; the position carries on.
    void landGlide() noexcept;
    // The position that reset() returns to, in turns within [0, 1].
    void setStartTurns(double turns) noexcept { startTurns = turns; }
    // Back to the start position, at the target speed, the belt at its start and the wander's
    // count at 0.
    void reset() noexcept;

    // The position of the current frame, then one frame on.
    [[gnu::always_inline]] inline float next() noexcept
    {
        const float here = positionOf(position);
        if (wanderPhase == 0) {
            factor = wanderFactor(wander, position, belt, pointTurns);
            travel = (target + difference) * framePeriod * factor;
        }
        wanderPhase = (wanderPhase + 1) % kWanderFrames;
        if (difference != 0.0) {
            // The curvature is the drag's, the offset the brake's friction. The product with the
            // glide's sign is the difference's magnitude until the friction carries it past 0,
            // which ends the glide there: the speed never turns round.
            difference = difference * (retention - curvature * difference) - offset;
            if (difference * glideSign < kSettledDifference) {
                difference = 0.0;
            }
            travel = (target + difference) * framePeriod * factor;
        }
        advance(position, travel);
        return here;
    }
    // `frameCount` positions, as `next` gives them.
    void renderBlock(float* positions, std::uint64_t frameCount) noexcept
    {
        for (std::uint64_t i = 0; i < frameCount; ++i) {
            positions[i] = next();
        }
    }
    // Two motors' blocks in one loop, where the two recursions overlap in the CPU.
    static void renderBlocks(MotorModel& first, float* firstPositions, MotorModel& second,
                             float* secondPositions, std::uint64_t frameCount) noexcept;
    // Whether the speed is steady and forwards, by less than half a turn a frame.
    bool steadyForwards() const noexcept;
    // A steady motor stepped a frame at a time in the caller's own loop (the cabinet's split,
    // where the crossover's recursion then overlaps the motor's in the CPU instead of following
    // it); the motor must be steadyForwards(). Frame by frame, wander() at the frames that
    // firstWanderFrame() gives and every kWanderFrames after, then position() and advance(),
    // give what next() gives, to the bit; store() hands the position back to the motor after
    // `frames` frames. The motor itself is not stepped meanwhile.
    struct SteadyTurning
    {
        double      turns, travel, mirror;
        MotorModel& motor; // the wander's own state stays there, out of the caller's registers

        explicit SteadyTurning(MotorModel& m) noexcept
            : turns(m.position), travel(m.travel), mirror(m.mirror), motor(m)
        {}
        std::uint64_t firstWanderFrame() const noexcept
        {
            return (kWanderFrames - motor.wanderPhase) % kWanderFrames;
        }
        [[gnu::always_inline]] inline void wander() noexcept
        {
            MotorModel& m = motor;
            m.factor      = wanderFactor(m.wander, turns, m.belt, m.pointTurns);
            travel        = (m.target + m.difference) * m.framePeriod * m.factor;
        }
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
        [[gnu::always_inline]] inline void store(std::uint64_t frames) const noexcept
        {
            MotorModel& m = motor;
            m.position    = turns;
            m.travel      = travel;
            m.wanderPhase = static_cast<std::uint32_t>((m.wanderPhase + frames % kWanderFrames) %
                                                       kWanderFrames);
        }
    };

    // The motor's speed, without the wander.
    double turnsPerSecond() const noexcept { return target + difference; }
    double turns() const noexcept { return position; } // within [0, 1)
    // The speed the rotor turns at in the current frame, the wander included.
    double wanderingTurnsPerSecond() const noexcept { return travel * sampleRate; }
    // The set speeds, as the setters took them.
    double slowTurnsPerSecond() const noexcept { return slowSpeed; }
    double fastTurnsPerSecond() const noexcept { return fastSpeed; }
    // Where the rotor faces, as the position signal says: turns within [0, 1], mirrored the other
    // way round.
    double facingTurns() const noexcept { return mirror != 0.0 ? 1.0 - position : position; }
    // How fast facingTurns() moves, without the wander.
    double facingTurnsPerSecond() const noexcept
    {
        return mirror != 0.0 ? -turnsPerSecond() : turnsPerSecond();
    }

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
    // A smooth wave of one period a turn, for turns in [0, 1): 8 v (1 - 2 |v|), v the turns
    // within half a turn of 0. Odd, so that it averages out over a turn, with its peaks of 1 at a
    // quarter turn either side; within 6 % of sin(2 pi turns), in a handful of operations.
    [[gnu::always_inline]] static inline double waveOf(double turns) noexcept
    {
        const double v = turns < 0.5 ? turns : turns - 1.0;
        return 8.0 * v * (1.0 - 2.0 * __builtin_fabs(v));
    }
    // At a wander point: the belt moves on by its share of what the rotor turned since the last
    // one (less than half a turn either way), and the factor on the speed is taken at the two
    // angles.
    [[gnu::always_inline]] static inline double
    wanderFactor(const MotorWander& w, double turns, double& belt, double& pointTurns) noexcept
    {
        double moved = turns - pointTurns;
        moved        = moved > 0.5 ? moved - 1.0 : moved < -0.5 ? moved + 1.0 : moved;
        pointTurns   = turns;
        belt += w.beltRatio * moved;
        belt                = belt >= 1.0 ? belt - 1.0 : belt < 0.0 ? belt + 1.0 : belt;
        const double facing = turns + w.bearingTurns;
        const double slowness =
            w.bearing * waveOf(facing >= 1.0 ? facing - 1.0 : facing) + w.belt * waveOf(belt);
        return 1.0 / (1.0 - slowness);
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
    // A new target from the switches, and the change's coefficients from where the speed
    // stands; the speed itself carries on.
    void retarget() noexcept;

    double      sampleRate      = 48000.0;
    double      framePeriod     = 1.0 / 48000.0; // seconds
    double      slowSpeed       = kSlowTurnsPerSecond;
    double      fastSpeed       = kFastTurnsPerSecond;
    double      spinUpSeconds   = 0.7;
    double      spinDownSeconds = 0.7;
    double      brakeFriction   = 0.0; // turns per second per second
    double      airShare        = 0.0;
    bool        fast            = false;
    bool        brake           = false;
    MotorWander wander{};
    double      target     = kSlowTurnsPerSecond;
    double      difference = 0.0; // speed minus target
    // Each frame of a change: difference <- difference * (retention - curvature * difference)
    // - offset, the drag's linear and quadratic parts and the brake's friction, per frame.
    double        retention   = 0.0;
    double        curvature   = 0.0;
    double        offset      = 0.0;
    double        glideSign   = 1.0; // the sign of the difference while the glide lasts
    double        startTurns  = 0.0;
    double        position    = 0.0;                           // turns, kept in [0, 1)
    double        factor      = 1.0;                           // the wander's, on the speed
    double        travel      = kSlowTurnsPerSecond / 48000.0; // turns this frame
    double        belt        = 0.0;                           // the belt's turns, in [0, 1)
    double        pointTurns  = 0.0; // the position at the last wander point
    std::uint32_t wanderPhase = 0;   // frames since the reset, modulo kWanderFrames
    double        mirror      = 0.0; // 10 when the position signal is mirrored
};

} // namespace halvory
