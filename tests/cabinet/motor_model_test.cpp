#include "cabinet/motor_model.hpp"
#include "support/bits.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using halvory::MotorModel;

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

TEST(MotorModel, PositionStaysFiniteAndInRangeOverLongRenders)
{
    MotorModel motor = steadyMotor(6.7, 192000.0);
    for (long i = 0; i < 192000L * 600; ++i) { // ten minutes
        const float p = motor.next();
        ASSERT_TRUE(p >= 0.0f && p < 10.0f) << i;
    }
}

// At a tiny rate a frame carries the rotor through more whole turns than an integer holds;
// where the travel is whole in itself the rotor stays where it is, in range, with no overflow
// (which the undefined-behaviour sanitizer would report).
TEST(MotorModel, PositionStaysInRangeWhenAFrameTravelsBeyondEveryInteger)
{
    for (double rate : {1e-30, 1e-12, 1e-3, 1.0}) {
        SCOPED_TRACE(rate);
        for (double speed : {6.7, -6.7, 1e6, -1e6}) {
            MotorModel         motor = steadyMotor(speed, rate);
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

namespace
{

// A motor at 48 kHz with the horn's speeds and the given times, settled on slow.
MotorModel cabinetMotor(double spinUp, double spinDown)
{
    MotorModel motor;
    motor.prepare(48000.0);
    motor.setSlowTurnsPerSecond(0.8);
    motor.setFastTurnsPerSecond(6.7);
    motor.setSpinUpSeconds(spinUp);
    motor.setSpinDownSeconds(spinDown);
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

TEST(MotorModel, SpinUpSpinDownAndBrakeEachTakeTheirOwnTime)
{
    // One time constant after each change, a share 1/e of the difference is left.
    MotorModel motor = cabinetMotor(0.5, 1.5);
    motor.setFast(true);
    runFrames(motor, 24000);
    const double up = 6.7 + (0.8 - 6.7) * std::exp(-1.0);
    EXPECT_NEAR(motor.turnsPerSecond(), up, 1e-4);
    motor.setFast(false); // slows down from where it stands
    runFrames(motor, 72000);
    EXPECT_NEAR(motor.turnsPerSecond(), 0.8 + (up - 0.8) * std::exp(-1.0), 1e-4);
    motor.setBrake(true); // brakes at the spin-down pace
    const double braking = motor.turnsPerSecond();
    runFrames(motor, 72000);
    EXPECT_NEAR(motor.turnsPerSecond(), braking * std::exp(-1.0), 1e-4);
    // The glide ends: the rotor stands still for good, short of a few more turns.
    runFrames(motor, 48000 * 60);
    EXPECT_EQ(motor.turnsPerSecond(), 0.0);
    const double stopped = motor.turns();
    runFrames(motor, 48000);
    EXPECT_EQ(motor.turns(), stopped);
    motor.setBrake(false); // released: back up to the speed that fast selects
    runFrames(motor, 24000);
    EXPECT_NEAR(motor.turnsPerSecond(), 0.8 * (1.0 - std::exp(-1.0)), 1e-4);
}

// With friction the brake's speed plus friction * spinDown decays exponentially: the rotor is
// at rest after spinDown * ln(1 + speed / (friction * spinDown)), and from then on its speed is
// exactly 0 and its position stands still. The speed never changes sign on the way, whichever
// way the rotor turned.
TEST(MotorModel, BrakeWithFrictionStopsInItsTime)
{
    struct Case
    {
        double speed;
        double spinDown;
        double friction;
    };
    constexpr Case cases[] = {
        {6.7,  1.0,  1.05},
        {-6.7, 1.0,  1.05},
        {5.7,  3.5,  0.51},
        {0.8,  0.05, 1.05},
        {6.7,  20.0, 1.05}, // hardly any drag: the friction stops it in about
  // speed / friction
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.speed << " " << c.spinDown << " " << c.friction);
        MotorModel motor = cabinetMotor(0.7, c.spinDown);
        motor.setSlowTurnsPerSecond(c.speed);
        motor.setBrakeFriction(c.friction);
        motor.landGlide();
        motor.setBrake(true);
        long frames = 0;
        for (; motor.turnsPerSecond() != 0.0 && frames < 48000L * 60; ++frames) {
            ASSERT_GE(motor.turnsPerSecond() * c.speed, 0.0) << frames;
            motor.next();
        }
        const double stop =
            c.spinDown * std::log(1.0 + std::fabs(c.speed) / (c.friction * c.spinDown));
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
    MotorModel plain = cabinetMotor(0.4, 0.9), rubbing = plain;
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
    MotorModel motor    = cabinetMotor(0.3, 0.6);
    double     previous = motor.turns();
    for (int i = 0; i < 48000 * 4; ++i) {
        // Every switch, speed and time changes, some mid-glide.
        switch (i % 5000) {
        case 0: motor.setFast(i % 15000 != 0); break;
        case 1000: motor.setBrake(i % 20000 == 1000); break;
        case 2000: motor.setFastTurnsPerSecond(i % 10000 == 2000 ? 9.0 : 4.0); break;
        case 3000: motor.setSpinUpSeconds(i % 10000 == 3000 ? 0.0 : 2.0); break;
        case 4000: motor.prepare(i % 10000 == 4000 ? 44100.0 : 48000.0); break;
        default: break;
        }
        motor.next();
        double step = motor.turns() - previous;
        step -= std::round(step);
        ASSERT_LE(std::fabs(step), 9.0 / 44100.0 * (1.0 + 1e-12)) << i;
        previous = motor.turns();
    }
}

TEST(Soak, MotorPhaseStaysExactOverHours)
{
    // Two hours at 6.7 turns a second are 48240 whole turns: back at the start angle.
    MotorModel motor = cabinetMotor(0.7, 0.7);
    motor.setSlowTurnsPerSecond(6.7);
    motor.landGlide();
    std::vector<float> block(48000);
    for (int second = 0; second < 7200; ++second) {
        motor.renderBlock(block.data(), block.size());
    }
    const double offset = motor.turns() - std::round(motor.turns());
    EXPECT_LT(std::fabs(offset), 1e-7) << "turns off after two hours";
}

TEST(MotorModel, BlocksGiveTheFramesOfNextBitForBit)
{
    // Gliding, steady, and steady a frame at a time in the caller's loop, mirrored or not: the
    // block and steady forms are shortcuts, never other values.
    MotorModel horn = cabinetMotor(0.05, 0.05), drum = cabinetMotor(0.1, 0.1);
    drum.setSlowTurnsPerSecond(0.7);
    drum.setMirrored(true); // as the cabinet's drum turns
    horn.setFast(true);
    MotorModel         hornByFrame = horn, drumByFrame = drum;
    std::vector<float> a(4096), b(4096);
    for (int block = 0; block < 40; ++block) {
        SCOPED_TRACE(block);
        const bool pair = horn.steadyForwards() && drum.steadyForwards();
        if (pair) {
            MotorModel::SteadyTurning hornSteady(horn), drumSteady(drum);
            for (std::size_t i = 0; i < a.size(); ++i) {
                ASSERT_EQ(halvory::test::bitsOf(hornSteady.position()),
                          halvory::test::bitsOf(hornByFrame.next()))
                    << i;
                ASSERT_EQ(halvory::test::bitsOf(drumSteady.position()),
                          halvory::test::bitsOf(drumByFrame.next()))
                    << i;
                hornSteady.advance();
                drumSteady.advance();
            }
            hornSteady.store(horn);
            drumSteady.store(drum);
        } else {
            horn.renderBlock(a.data(), a.size());
            drum.renderBlock(b.data(), b.size());
            for (std::size_t i = 0; i < a.size(); ++i) {
                ASSERT_EQ(halvory::test::bitsOf(a[i]), halvory::test::bitsOf(hornByFrame.next()))
                    << i;
                ASSERT_EQ(halvory::test::bitsOf(b[i]), halvory::test::bitsOf(drumByFrame.next()))
                    << i;
            }
        }
        if (block == 30) {
            EXPECT_TRUE(pair); // the glides are long over
        }
    }
}
