#pragma once

// The small facts that both plugins' parts share, each written once.

namespace halvory
{

// pi rounded to float. Twice it and half of it are exact.
inline constexpr float kPi     = 3.14159265f;
inline constexpr float kTwoPi  = 2.0f * kPi;
inline constexpr float kHalfPi = 0.5f * kPi;

// In air at about 20 degrees C, in metres per second: every delay that a length gives.
inline constexpr float kSpeedOfSound = 343.0f;

// ln(10) / 20: a level in decibels times this is the natural logarithm of its gain.
inline constexpr float kNepersPerDecibel = 0.115129255f;

// The time constant with which every control follows its setting, and the share of the
// remaining distance that its one-pole glide leaves after one frame at 48 kHz,
// e^(-1000 / (48000 * 20)) in round-to-nearest: what an engine holds before its first
// preparation, without a library call.
inline constexpr float kSmoothingMs                 = 20.0f;
inline constexpr float kSmoothingCoefficientAt48kHz = 0.99895888f;

// The top of every output level, +12 dB, as a gain.
inline constexpr float kMaxLevelGain = 3.981072f;

// x within [low, high]. A NaN passes through: the LV2 glue hands a setter no NaN.
constexpr float clamped(float x, float low, float high) noexcept
{
    return (x < low) ? low : (x > high) ? high : x;
}

} // namespace halvory
