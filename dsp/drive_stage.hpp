#pragma once

#include "arithmetic_path.hpp"

#include <cstdint>

namespace halvory
{

struct DriveKernels;

// The cabinet's own tube power amplifier, before the crossover: a preamp tube into a push-pull
// pair, as one smooth, asymmetric saturating curve. The curve is the algebraic sigmoid
// f(u) = u / sqrt(1 + u^2), taken at u = g x + b: the bias b tilts it, so the two half-waves
// saturate at different levels and even harmonics come with the odd ones, as from a preamp
// triode; f(b) is taken off, so silence stays an exact zero. The curve is analytic everywhere
// and flattens smoothly towards its two limits, so no input, however large, clips hard.
//
// Against aliasing the curve runs at four times the rate: a polyphase low-pass at twice the
// rate, flat to a quarter of the rate and 66 dB down from half of it (the amplifier is flat
// only to about 10 kHz, so the filter may roll off where the amplifier's transformer would),
// and a half-band from twice to four times the rate. Both are linear-phase FIRs of fixed
// coefficients, whose delays add up to a whole number of frames at every rate (latencyFrames).
// The rates are kept as their phases, one stream each, so that every filter and the curve run
// over contiguous frames, a vector of frames at a time, with no per-frame recursion.
//
// Every result is defined to the bit: plain single-precision operations in a fixed order, in
// round-to-nearest whatever the caller's mode, the same on every lane set and architecture.
//
// The other methods (oversampling by two, the curve's antiderivative with or without
// oversampling) are kept to be measured against the chosen one; see bench/drive_bench.cpp.
struct DriveStage
{
    static constexpr std::uint32_t kChunkFrames = 256;
    // The farthest back any filter reads, in frames of its own stream.
    static constexpr std::uint32_t kHistory       = 24;
    static constexpr std::uint32_t kLatencyFrames = 21; // the chosen method's
    // The streams hold several chunks, and slide back only when the next would not fit.
    static constexpr std::uint32_t kStreamFrames = kHistory + 4 * kChunkFrames;

    // Drive: the gain into the curve in dB. At 0 dB a full-scale sine stays 40 dB clean; the
    // default, 18 dB, starts to growl only near full scale.
    static constexpr float kMinimumDriveDb = 0.0f;
    static constexpr float kMaximumDriveDb = 36.0f;
    static constexpr float kDefaultDriveDb = 18.0f;
    // Character: 0 a balanced push-pull pair (odd harmonics only), 1 the most bias.
    static constexpr float kDefaultCharacter = 0.5f;
    static constexpr float kSmoothingMs      = 20.0f;
    // The level whose peak the makeup holds, about -10 dBFS: louder playing grows a little
    // quieter as the curve saturates, softer a little louder, over the whole range of the drive.
    static constexpr float kMakeupReference = 0.3f;
    // Inputs beyond this, or not finite, enter as silence (as in the crossover): a bad sample
    // leaves no trace in the filters' history.
    static constexpr float kInputLimit = 1e10f;

    enum class Method : std::uint8_t
    {
        fourTimes,               // the stage's own
        fourTimesAntiderivative, // first-order antiderivative curve at four times the rate
        twoTimes,
        twoTimesAntiderivative,
        antiderivative, // at the rate itself
    };

    // A one-pole glide, like ParameterSmoother, in plain operations.
    struct Glide
    {
        float target      = 0.0f;
        float current     = 0.0f;
        float coefficient = 0.0f; // share of the remaining distance left after one frame

        float step() noexcept
        {
            const float distance = current - target;
            float       next     = target + coefficient * distance;
            // Without these two tests a glide would stall just short of its target forever.
            if (next == current || __builtin_fabsf(distance) < 1e-7f) {
                next = target;
            }
            current = next;
            return next;
        }
        void snap() noexcept { current = target; }
        bool settled() const noexcept { return current == target; }
    };

    Method method     = Method::fourTimes;
    float  sampleRate = 48000.0f;
    float  driveDb    = kDefaultDriveDb;
    float  character  = kDefaultCharacter;
    Glide  gain; // into the curve
    Glide  bias; // added before the curve
    // After the curve, at the targets: a sine at kMakeupReference keeps its peak at every
    // setting. While the drive or the character glides, each frame's follows from its own gain
    // and bias instead.
    float makeup = 1.0f;
    // The curve's output for silence at the targets, taken off so that silence stays an exact
    // zero; while the controls glide the kernels work it out frame by frame.
    float silence = 0.0f;

    // Each stream holds the chunk's frames from `position` on, and kHistory frames before.
    std::uint32_t position = kHistory;
    alignas(64) float input[kStreamFrames]{};
    alignas(64) float twice[2][kStreamFrames]{};   // twice the rate: its two phases
    alignas(64) float shaped[4][kStreamFrames]{};  // the curve's output, per phase
    alignas(64) float lowered[2][kStreamFrames]{}; // back at twice the rate
    // Per frame while a control glides.
    alignas(64) float gains[kChunkFrames]{};
    alignas(64) float biases[kChunkFrames]{};

    DriveStage() noexcept;
    // Fits the stage to a rate and clears it.
    void prepare(float rate, Method how = Method::fourTimes) noexcept;
    void reset() noexcept;      // silence, and the controls on their targets
    void landGlides() noexcept; // the controls on their targets; the sound carries on
    void setDrive(float db) noexcept;
    void setCharacter(float x) noexcept;
    // The delay of the sound, in whole frames; the same at every rate. The antiderivative
    // methods add half a sample of their curve's rate, which this leaves out.
    std::uint32_t latencyFrames() const noexcept;

    // In place, under the caller's flush-to-zero; any number of frames.
    void process(float* samples, std::uint32_t frames) noexcept;
    void processOn(ArithmeticPath path, float* samples, std::uint32_t frames) noexcept;
    // One chunk of at most kChunkFrames, for a caller that already holds round-to-nearest (the
    // cabinet, chunk by chunk).
    void processChunk(const DriveKernels& kernels, float* samples, std::uint32_t n) noexcept;

private:
    void applyControls() noexcept;
};

} // namespace halvory
