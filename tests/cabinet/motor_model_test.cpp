#include "cabinet/motor_model.hpp"
#include "support/bits.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using halvory::MotorModel;
using halvory::MotorWander;

namespace
{

// Turns travelled over `frames` frames, unwrapping the position signal.
double turnsTravelled(MotorModel& motor, long frames)
{
    double travelled = 0.0;
    float  previous  = motor.next();
    for (long i = 1; i < frames; ++i) {
        const float now   = motor.next();
        double      delta = static_cast<double>(now) - static_cast<double>(previous);
        if (delta < -5.0) {
            delta += 10.0; // wrapped forwards
        } else if (delta > 5.0) {
            delta -= 10.0;
        }
        travelled += delta / 10.0;
        previous = now;
    }
    return travelled;
}

// A motor at `rate`, turning steadily at `slow` from its start position.
MotorModel steadyMotor(double slow, double rate, double startTurns = 0.0)
{
    MotorModel motor;
    motor.setSlowTurnsPerSecond(slow);
    motor.setStartTurns(startTurns);
    motor.prepare(rate);
    motor.reset();
    return motor;
}

// Wanders of the depths the cabinet's rotors have, each with its own ratios.
constexpr MotorWander kHornLike = {0.0015, 0.37, 0.304, 0.002};
constexpr MotorWander kDrumLike = {0.0025, 0.81, 0.37, 0.0015};

// How far a wandering rotor's lead over the set speed alone can range: the time per turn is the
// set speed's times 1 - s, so the rotor leads by the integral of s over the turns it made. Each
// wave of s, 8 v (1 - 2 |v|) over a turn of its own, integrates to 1/3 over its half turn: the
// lead ranges over depth / 3 for the bearing and depth / (3 ratio) for the belt.
double leadRange(const MotorWander& w)
{
    return (w.bearing + w.belt / w.beltRatio) / 3.0;
}

} // namespace

TEST(MotorModel, SteadySpeedGivesItsTurnsPerSecond)
{
    struct Case
    {
        double turnsPerSecond;
        double rate;
    };
    constexpr Case cases[] = {
        {0.8,  48000.0},
        {6.7,  44100.0},
        {-2.5, 96000.0},
        {0.0,  48000.0}
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.turnsPerSecond);
        MotorModel   motor   = steadyMotor(c.turnsPerSecond, c.rate);
        const double seconds = 5.0;
        EXPECT_NEAR(turnsTravelled(motor, static_cast<long>(seconds * c.rate) + 1),
                    c.turnsPerSecond * seconds, 1e-4);
    }
}

// The wander changes the speed from moment to moment and never on average: over two minutes the
// rotor's lead over the set speed, in either sense, ranges over no more than the wander's own
// reach, and nearly all of it. A rotor at rest does not wander at all.
TEST(MotorModel, WanderingTheRotorKeepsItsSetSpeedOnAverage)
{
    struct Case
    {
        double      turnsPerSecond;
        MotorWander wander;
    };
    const Case cases[] = {
        {6.7,  kHornLike},
        {0.8,  kHornLike},
        {5.7,  kDrumLike},
        {-0.7, kDrumLike},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.turnsPerSecond);
        MotorModel motor = steadyMotor(c.turnsPerSecond, 48000.0);
        motor.setWander(c.wander);
        double travelled = 0.0, previous = motor.turns(), ahead = 0.0, behind = 0.0;
        for (long i = 1; i <= 48000L * 120; ++i) {
            motor.next();
            double step = motor.turns() - previous;
            step -= std::round(step);
            travelled += step;
            previous         = motor.turns();
            const double off = (travelled - c.turnsPerSecond * static_cast<double>(i) / 48000.0) *
                               (c.turnsPerSecond < 0.0 ? -1.0 : 1.0);
            ahead  = std::max(ahead, off);
            behind = std::min(behind, off);
        }
        const double reach = leadRange(c.wander);
        EXPECT_LE(ahead - behind, reach * 1.001);
        EXPECT_GT(ahead - behind, reach * 0.95);
    }
    MotorModel still = steadyMotor(0.0, 48000.0, 0.3);
    still.setWander(kHornLike);
    for (int i = 0; i < 48000; ++i) {
        ASSERT_EQ(still.next(), 3.0f) << i;
        ASSERT_EQ(still.wanderingTurnsPerSecond(), 0.0) << i;
    }
}

// Peak to peak the speed wanders by the bearing's and the belt's depths together, both ways:
// 1 / (1 - depths) - 1 / (1 + depths) of the set speed, which the two reach together within a
// minute since the belt turns at no whole ratio of the rotor.
TEST(MotorModel, TheSpeedWandersByTheBearingsAndTheBeltsDepthsTogether)
{
    for (const MotorWander& wander : {kHornLike, kDrumLike}) {
        SCOPED_TRACE(wander.beltRatio);
        MotorModel motor = steadyMotor(6.7, 48000.0);
        motor.setWander(wander);
        double low = 1e9, high = 0.0;
        for (long i = 0; i < 48000L * 60; ++i) {
            motor.next();
            low  = std::min(low, motor.wanderingTurnsPerSecond() / 6.7);
            high = std::max(high, motor.wanderingTurnsPerSecond() / 6.7);
        }
        const double depths = wander.bearing + wander.belt;
        const double most   = 1.0 / (1.0 - depths) - 1.0 / (1.0 + depths);
        EXPECT_LE(high - low, most * (1.0 + 1e-6));
        EXPECT_GE(high - low, 0.98 * most);
        EXPECT_NEAR(0.5 * (high + low), 1.0, 1e-4);
    }
}

TEST(MotorModel, StartTurnsSetTheFirstPositionAfterReset)
{
    struct Case
    {
        double turns;
        float  position;
    };
    constexpr Case cases[] = {
        {0.25, 2.5f},
        {0.75, 7.5f},
        {1.0,  0.0f}, // a whole turn is the same angle as none
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.turns);
        MotorModel motor = steadyMotor(0.8, 48000.0, c.turns);
        EXPECT_FLOAT_EQ(motor.next(), c.position);
    }
}

// Without air the motor's torque against the friction alone gives the exponential.
TEST(MotorModel, SwitchApproachesTheNewSpeedWithTheTimeConstant)
{
    struct Case
    {
        double spinSeconds;
        double speedOneSecondOn;
    };
    // With no inertia the speed is the new one from the first step on.
    const Case cases[] = {
        {0.5, 6.7 + (0.8 - 6.7) * std::exp(-2.0)},
        {0.0, 6.7                               },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spinSeconds);
        MotorModel motor;
        motor.setSpinUpSeconds(c.spinSeconds);
        motor.prepare(48000.0);
        motor.setFast(true);
        motor.next();
        if (c.spinSeconds == 0.0) {
            EXPECT_DOUBLE_EQ(motor.turnsPerSecond(), 6.7);
        }
        for (int i = 1; i < 48000; ++i) {
            motor.next();
        }
        EXPECT_NEAR(motor.turnsPerSecond(), c.speedOneSecondOn, 1e-3);
        for (int i = 0; i < 48000 * 5; ++i) {
            motor.next();
        }
        EXPECT_NEAR(motor.turnsPerSecond(), 6.7, 1e-3);
    }
}

namespace
{

// The torque model's solution, written from its formulas: d(t) = d0 x / (1 + rho (1 - x)),
// x = e^(-lambda t), rho = share (|from| - |to|) / (2 reference), lambda T = ln((e + rho) /
// (1 + rho)).
double torqueModelSpeed(double from, double to, double seconds, double share, double t)
{
    const double reference = std::max(std::fabs(from), std::fabs(to));
    const double rho       = 0.5 * share * (std::fabs(from) - std::fabs(to)) / reference;
    const double rate      = std::log((M_E + rho) / (1.0 + rho)) / seconds;
    const double x         = std::exp(-rate * t);
    return to + (from - to) * x / (1.0 + rho * (1.0 - x));
}

} // namespace

// A change follows the rotor's inertia against the motor's torque and the drag, not an
// exponential: a spin-up starts slower and ends sooner than the exponential of its time, a
// spin-down starts sooner and trails, by more the more of the drag is the air's. Either way it
// covers 63 % of the change in the set time, to the frame, and lands on the set speed exactly.
TEST(MotorModel, ChangesFollowTheTorqueModelAndCoverTwoThirdsInTheirTime)
{
    struct Case
    {
        double from, to, seconds, share;
        double behindEarly; // the least share of the change the exponential is ahead by at T / 4
    };
    constexpr Case cases[] = {
        {0.8,  6.7,  0.7, 0.6, 0.012 }, // the horn's spin-up and spin-down
        {6.7,  0.8,  1.0, 0.6, -0.009},
        {0.7,  5.7,  2.5, 0.4, 0.007 }, // the drum's
        {5.7,  0.7,  3.5, 0.4, -0.006},
        {0.8,  6.7,  0.5, 1.0, 0.025 }, // all the air's: the motor's torque flat at the top
        {-0.8, -6.7, 0.7, 0.6, 0.012 }, // backwards
        {0.8,  6.7,  0.7, 0.0, 0.0   }, // no air: the exponential itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " to " << c.to << ", air " << c.share);
        MotorModel motor;
        motor.prepare(48000.0);
        motor.setSlowTurnsPerSecond(c.from);
        motor.setFastTurnsPerSecond(c.to);
        motor.setSpinUpSeconds(c.seconds);
        motor.setSpinDownSeconds(c.seconds);
        motor.setAirShare(c.share);
        motor.reset();
        motor.setFast(true);
        long   twoThirds = -1;
        double early     = 0.0;
        // Long enough for the slowest change's last nanoturn per second.
        for (long i = 0; i < static_cast<long>(48000.0 * c.seconds * 30.0); ++i) {
            const double t       = static_cast<double>(i) / 48000.0;
            const double speed   = motor.turnsPerSecond();
            const double covered = (speed - c.from) / (c.to - c.from);
            if (i % 64 == 0) {
                ASSERT_NEAR(speed, torqueModelSpeed(c.from, c.to, c.seconds, c.share, t),
                            1e-5 * std::fabs(c.to - c.from))
                    << t;
            }
            twoThirds = twoThirds < 0 && covered >= 1.0 - std::exp(-1.0) ? i : twoThirds;
            if (i == static_cast<long>(12000.0 * c.seconds)) {
                early = (1.0 - std::exp(-t / c.seconds)) - covered;
            }
            motor.next();
        }
        EXPECT_NEAR(static_cast<double>(twoThirds), 48000.0 * c.seconds, 1.0);
        if (c.behindEarly > 0.0) {
            EXPECT_GT(early, c.behindEarly);
        } else if (c.behindEarly < 0.0) {
            EXPECT_LT(early, c.behindEarly);
        } else {
            EXPECT_NEAR(early, 0.0, 1e-6);
        }
        EXPECT_EQ(motor.turnsPerSecond(), c.to);
        EXPECT_TRUE(c.to < 0.0 || motor.steadyForwards());
    }
}

TEST(MotorModel, PositionStaysFiniteAndInRangeOverLongRenders)
{
    MotorModel motor = steadyMotor(6.7, 192000.0);
    motor.setWander(kHornLike);
    for (long i = 0; i < 192000L * 600; ++i) { // ten minutes
        const float p = motor.next();
        ASSERT_TRUE(p >= 0.0f && p < 10.0f) << i;
    }
}

// At a tiny rate a frame carries the rotor through more whole turns than an integer holds;
// where the travel is whole in itself the rotor stays where it is, in range, with no overflow
// (which the undefined-behaviour sanitizer would report). The wander's angles stay in range too.
TEST(MotorModel, PositionStaysInRangeWhenAFrameTravelsBeyondEveryInteger)
{
    for (double rate : {1e-30, 1e-12, 1e-3, 1.0}) {
        SCOPED_TRACE(rate);
        for (double speed : {6.7, -6.7, 1e6, -1e6}) {
            for (bool wandering : {false, true}) {
                MotorModel motor = steadyMotor(speed, rate);
                if (wandering) {
                    motor.setWander(kDrumLike);
                }
                std::vector<float> block(64);
                motor.renderBlock(block.data(), block.size());
                for (int i = 0; i < 64; ++i) {
                    const float p = i < 32 ? motor.next() : block[static_cast<std::size_t>(i)];
                    ASSERT_TRUE(p >= 0.0f && p < 10.0f) << speed << " " << i;
                    ASSERT_TRUE(motor.turns() >= 0.0 && motor.turns() < 1.0) << speed << " " << i;
                }
            }
        }
    }
}

namespace
{

// A motor at 48 kHz with the horn's speeds, the given times and air, settled on slow.
MotorModel cabinetMotor(double spinUp, double spinDown, double airShare = 0.0)
{
    MotorModel motor;
    motor.prepare(48000.0);
    motor.setSlowTurnsPerSecond(0.8);
    motor.setFastTurnsPerSecond(6.7);
    motor.setSpinUpSeconds(spinUp);
    motor.setSpinDownSeconds(spinDown);
    motor.setAirShare(airShare);
    motor.reset();
    return motor;
}

void runFrames(MotorModel& motor, long frames)
{
    for (long i = 0; i < frames; ++i) {
        motor.next();
    }
}

} // namespace

// Every change covers 63 % of its way in its time, from wherever the speed stood when it began:
// a switch back midway, the brake (without friction a change to rest like the others) and its
// release, whatever share of the drag is the air's.
TEST(MotorModel, SpinUpSpinDownAndBrakeEachTakeTheirOwnTime)
{
    for (double air : {0.0, 0.6, 1.0}) {
        SCOPED_TRACE(air);
        const double left  = std::exp(-1.0);
        MotorModel   motor = cabinetMotor(0.5, 1.5, air);
        motor.setFast(true);
        runFrames(motor, 24000);
        const double up = 6.7 + (0.8 - 6.7) * left;
        EXPECT_NEAR(motor.turnsPerSecond(), up, 1e-4);
        motor.setFast(false); // slows down from where it stands
        runFrames(motor, 72000);
        EXPECT_NEAR(motor.turnsPerSecond(), 0.8 + (up - 0.8) * left, 1e-4);
        motor.setBrake(true); // brakes at the spin-down pace
        const double braking = motor.turnsPerSecond();
        runFrames(motor, 72000);
        EXPECT_NEAR(motor.turnsPerSecond(), braking * left, 1e-4);
        // The glide ends: the rotor stands still for good, short of a few more turns.
        runFrames(motor, 48000 * 60);
        EXPECT_EQ(motor.turnsPerSecond(), 0.0);
        const double stopped = motor.turns();
        runFrames(motor, 48000);
        EXPECT_EQ(motor.turns(), stopped);
        motor.setBrake(false); // released: back up to the speed that fast selects
        runFrames(motor, 24000);
        EXPECT_NEAR(motor.turnsPerSecond(), 0.8 * (1.0 - left), 1e-4);
    }
}

// With friction the motor is off and the rotor coasts: dw/dt = -(friction + k w^2), where k is
// the air's drag of a spin-down from the top speed to rest, share/2 ln((e + share/2) /
// (1 + share/2)) / (spinDown top). At rest after atan(w sqrt(k / friction)) / sqrt(k friction)
// (w / friction without air), and from then on its speed is exactly 0 and its position stands
// still. The speed never changes sign on the way, whichever way the rotor turned.
TEST(MotorModel, BrakeWithFrictionStopsInItsTime)
{
    struct Case
    {
        double speed;
        double spinDown;
        double friction;
        double air;
    };
    constexpr Case cases[] = {
        {6.7,  1.0,  2.86, 0.6}, // the cabinet's horn and drum at their defaults
        {-6.7, 1.0,  2.86, 0.6},
        {5.7,  3.5,  1.05, 0.4},
        {0.8,  0.05, 2.86, 0.6},
        {6.7,  20.0, 1.05, 0.6}, // hardly any drag: the friction stops it in about
  // speed / friction
        {6.7,  1.0,  1.05, 0.0}, // the friction alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.speed << " " << c.spinDown << " " << c.friction << " " << c.air);
        MotorModel motor = cabinetMotor(0.7, c.spinDown, c.air);
        motor.setSlowTurnsPerSecond(c.speed);
        motor.setFastTurnsPerSecond(c.speed); // the top speed
        motor.setBrakeFriction(c.friction);
        motor.landGlide();
        motor.setBrake(true);
        long frames = 0;
        for (; motor.turnsPerSecond() != 0.0 && frames < 48000L * 60; ++frames) {
            ASSERT_GE(motor.turnsPerSecond() * c.speed, 0.0) << frames;
            motor.next();
        }
        const double w    = std::fabs(c.speed);
        const double half = 0.5 * c.air;
        const double k    = half * std::log((M_E + half) / (1.0 + half)) / (c.spinDown * w);
        const double stop =
            k > 0.0 ? std::atan(w * std::sqrt(k / c.friction)) / std::sqrt(k * c.friction)
                    : w / c.friction;
        EXPECT_NEAR(static_cast<double>(frames) / 48000.0, stop, 2.0 / 48000.0);
        const double stopped = motor.turns();
        runFrames(motor, 48000);
        EXPECT_EQ(motor.turnsPerSecond(), 0.0);
        EXPECT_EQ(motor.turns(), stopped);
    }
}

// The friction is the brake's: switches between slow and fast glide as they do without it.
TEST(MotorModel, FrictionLeavesTheSwitchesAlone)
{
    MotorModel plain = cabinetMotor(0.4, 0.9, 0.6), rubbing = plain;
    rubbing.setBrakeFriction(1.05);
    for (int change = 0; change < 8; ++change) {
        plain.setFast(change % 2 == 0);
        rubbing.setFast(change % 2 == 0);
        for (int i = 0; i < 12000; ++i) {
            ASSERT_EQ(halvory::test::bitsOf(plain.next()), halvory::test::bitsOf(rubbing.next()))
                << change << " " << i;
        }
    }
}

TEST(MotorModel, PositionNeverJumpsWhateverChanges)
{
    MotorModel motor = cabinetMotor(0.3, 0.6, 0.6);
    motor.setWander(kDrumLike);
    const double wanderedFaster = 1.0 / (1.0 - kDrumLike.bearing - kDrumLike.belt);
    double       previous       = motor.turns();
    for (int i = 0; i < 48000 * 4; ++i) {
        // Every switch, speed, time and friction changes, some mid-glide.
        switch (i % 5000) {
        case 0: motor.setFast(i % 15000 != 0); break;
        case 1000: motor.setBrake(i % 20000 == 1000); break;
        case 1500: motor.setBrakeFriction(i % 10000 == 1500 ? 3.0 : 0.0); break;
        case 2000: motor.setFastTurnsPerSecond(i % 10000 == 2000 ? 9.0 : 4.0); break;
        case 3000: motor.setSpinUpSeconds(i % 10000 == 3000 ? 0.0 : 2.0); break;
        case 4000: motor.prepare(i % 10000 == 4000 ? 44100.0 : 48000.0); break;
        default: break;
        }
        motor.next();
        double step = motor.turns() - previous;
        step -= std::round(step);
        ASSERT_LE(std::fabs(step), 9.0 / 44100.0 * wanderedFaster * (1.0 + 1e-12)) << i;
        previous = motor.turns();
    }
}

// Two hours at 6.7 turns a second are 48240 whole turns: back at the start angle, to within
// the wander's reach when the rotor wanders.
TEST(Soak, MotorPhaseStaysExactOverHours)
{
    struct Case
    {
        MotorWander wander;
        double      within;
    };
    const Case cases[] = {
        {MotorWander{}, 1e-7                               },
        {kHornLike,     leadRange(kHornLike) * (1.0 + 1e-3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.within);
        MotorModel motor = cabinetMotor(0.7, 0.7);
        motor.setSlowTurnsPerSecond(6.7);
        motor.setWander(c.wander);
        motor.landGlide();
        std::vector<float> block(48000);
        for (int second = 0; second < 7200; ++second) {
            motor.renderBlock(block.data(), block.size());
        }
        const double offset = motor.turns() - std::round(motor.turns());
        EXPECT_LT(std::fabs(offset), c.within) << "turns off after two hours";
    }
}

TEST(MotorModel, BlocksGiveTheFramesOfNextBitForBit)
{
    // Gliding, steady, and steady a frame at a time in the caller's loop with the wander taken
    // where the motor's own count puts it, mirrored or not, in blocks that start anywhere on that
    // count: the block and steady forms are shortcuts, never other values.
    MotorModel horn = cabinetMotor(0.05, 0.05, 0.6), drum = cabinetMotor(0.1, 0.1, 0.4);
    horn.setWander(kHornLike);
    drum.setWander(kDrumLike);
    drum.setSlowTurnsPerSecond(0.7);
    drum.setMirrored(true); // as the cabinet's drum turns
    horn.setFast(true);
    MotorModel         hornByFrame = horn, drumByFrame = drum;
    std::vector<float> a(4096), b(4096);
    for (int block = 0; block < 60; ++block) {
        SCOPED_TRACE(block);
        const std::size_t n    = 1000 + 997 * static_cast<std::size_t>(block % 4);
        const bool        pair = horn.steadyForwards() && drum.steadyForwards();
        if (pair) {
            MotorModel::SteadyTurning hornSteady(horn), drumSteady(drum);
            for (std::size_t i = 0; i < n; ++i) {
                if (i % MotorModel::kWanderFrames == hornSteady.firstWanderFrame()) {
                    hornSteady.wander();
                }
                if (i % MotorModel::kWanderFrames == drumSteady.firstWanderFrame()) {
                    drumSteady.wander();
                }
                ASSERT_EQ(halvory::test::bitsOf(hornSteady.position()),
                          halvory::test::bitsOf(hornByFrame.next()))
                    << i;
                ASSERT_EQ(halvory::test::bitsOf(drumSteady.position()),
                          halvory::test::bitsOf(drumByFrame.next()))
                    << i;
                hornSteady.advance();
                drumSteady.advance();
            }
            hornSteady.store(n);
            drumSteady.store(n);
        } else {
            horn.renderBlock(a.data(), n);
            drum.renderBlock(b.data(), n);
            for (std::size_t i = 0; i < n; ++i) {
                ASSERT_EQ(halvory::test::bitsOf(a[i]), halvory::test::bitsOf(hornByFrame.next()))
                    << i;
                ASSERT_EQ(halvory::test::bitsOf(b[i]), halvory::test::bitsOf(drumByFrame.next()))
                    << i;
            }
        }
        if (block == 50) {
            EXPECT_TRUE(pair); // the glides are long over
        }
    }
}
