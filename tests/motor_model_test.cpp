#include "motor_model.hpp"
#include "support/bits.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using halvory::MotorModel;
using halvory::MotorSettings;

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
        MotorSettings settings;
        settings.turnsPerSecond = c.turnsPerSecond;
        MotorModel   motor(settings, c.rate);
        const double seconds = 5.0;
        EXPECT_NEAR(turnsTravelled(motor, static_cast<long>(seconds * c.rate) + 1),
                    c.turnsPerSecond * seconds, 1e-4);
    }
}

TEST(MotorModel, StartAngleSetsTheFirstPosition)
{
    MotorSettings settings;
    settings.startDegrees = 90.0;
    EXPECT_FLOAT_EQ(MotorModel(settings, 48000.0).next(), 2.5f);
    settings.startDegrees = -90.0;
    EXPECT_FLOAT_EQ(MotorModel(settings, 48000.0).next(), 7.5f);
}

TEST(MotorModel, SwitchApproachesTheNewSpeedWithTheTimeConstant)
{
    MotorSettings settings; // slow, switching to fast
    settings.switchAtSeconds = 1.0;
    settings.inertiaSeconds  = 0.5;
    const double rate        = 48000.0;
    MotorModel   motor(settings, rate);
    for (int i = 0; i < 48000; ++i) {
        motor.next();
    }
    EXPECT_DOUBLE_EQ(motor.turnsPerSecond(), 0.8);
    for (int i = 0; i < 24000; ++i) { // one time constant after the switch
        motor.next();
    }
    EXPECT_NEAR(motor.turnsPerSecond(), 6.7 + (0.8 - 6.7) * std::exp(-1.0), 1e-3);
    for (int i = 0; i < 48000 * 5; ++i) {
        motor.next();
    }
    EXPECT_NEAR(motor.turnsPerSecond(), 6.7, 1e-3);
}

TEST(MotorModel, NoInertiaSwitchesAtOnce)
{
    MotorSettings settings;
    settings.switchAtSeconds = 0.0;
    settings.inertiaSeconds  = 0.0;
    MotorModel motor(settings, 48000.0);
    motor.next();
    EXPECT_DOUBLE_EQ(motor.turnsPerSecond(), 6.7);
}

TEST(MotorModel, PositionStaysFiniteAndInRangeOverLongRenders)
{
    MotorSettings settings;
    settings.turnsPerSecond = 6.7;
    MotorModel motor(settings, 192000.0);
    for (long i = 0; i < 192000L * 600; ++i) { // ten minutes
        const float p = motor.next();
        ASSERT_TRUE(p >= 0.0f && p < 10.0f) << i;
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
    // Gliding, steady, and steady in pairs: the block forms are shortcuts, never other values.
    MotorModel horn = cabinetMotor(0.05, 0.05), drum = cabinetMotor(0.1, 0.1);
    drum.setSlowTurnsPerSecond(0.7);
    horn.setFast(true);
    MotorModel         hornByFrame = horn, drumByFrame = drum;
    std::vector<float> a(4096), b(4096);
    for (int block = 0; block < 40; ++block) {
        SCOPED_TRACE(block);
        const bool pair = horn.steadyForwards() && drum.steadyForwards();
        if (pair) {
            MotorModel::renderBlockPair(horn, a.data(), drum, b.data(), a.size());
        } else {
            horn.renderBlock(a.data(), a.size());
            drum.renderBlock(b.data(), b.size());
        }
        for (std::size_t i = 0; i < a.size(); ++i) {
            ASSERT_EQ(halvory::test::bitsOf(a[i]), halvory::test::bitsOf(hornByFrame.next())) << i;
            ASSERT_EQ(halvory::test::bitsOf(b[i]), halvory::test::bitsOf(drumByFrame.next())) << i;
        }
        if (block == 30) {
            EXPECT_TRUE(pair); // the glides are long over
        }
    }
}
