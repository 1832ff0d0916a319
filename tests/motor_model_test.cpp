#include "motor_model.hpp"

#include <gtest/gtest.h>

#include <cmath>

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
