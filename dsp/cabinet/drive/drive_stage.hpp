#pragma once

#include "cabinet/drive/drive_stage_state.hpp"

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
// coefficients (drive_filters.hpp), whose delays add up to a whole number of frames at every
// rate (latencyFrames). The rates are kept as their phases, one stream each, so that every
// filter and the curve run over contiguous frames, a vector of frames at a time, with no
// per-frame recursion.
//
// Every result is defined to the bit: plain single-precision operations in a fixed order, in
// round-to-nearest whatever the caller's mode, the same on every lane set and architecture.
//
// The other methods that were tried against aliasing (oversampling by two, the curve's
// antiderivative with or without oversampling) live in the benchmark, measured against this
// one (bench/drive_bench.cpp).
struct DriveStage : DriveStageState
{
    static constexpr std::uint32_t kLatencyFrames = 21;

    // Drive: the gain into the curve in dB. At 0 dB a full-scale sine stays 40 dB clean; the
    // default, 18 dB, starts to growl only near full scale.
    static constexpr float kMinimumDriveDb = 0.0f;
    static constexpr float kMaximumDriveDb = 36.0f;
    static constexpr float kDefaultDriveDb = 18.0f;
    // Character: 0 a balanced push-pull pair (odd harmonics only), 1 the most bias.
    static constexpr float kDefaultCharacter = 0.5f;

    float sampleRate = 48000.0f;
    float driveDb    = kDefaultDriveDb;
    float character  = kDefaultCharacter;

    DriveStage() noexcept;
    // Fits the stage to a rate and clears it.
    void prepare(float rate) noexcept;
    void reset() noexcept;      // silence, and the controls on their targets
    void landGlides() noexcept; // the controls on their targets; the sound carries on
    void setDrive(float db) noexcept;
    void setCharacter(float x) noexcept;
    // The delay of the sound, in whole frames; the same at every rate.
    std::uint32_t latencyFrames() const noexcept { return kLatencyFrames; }

    // One chunk of at most kChunkFrames, in place, under the caller's flush-to-zero and
    // round-to-nearest (the cabinet holds both, chunk by chunk), on a path's kernels
    // (kDriveKernels).
    void processChunk(const DriveKernels& kernels, float* samples, std::uint32_t n) noexcept;
    // The controls' values for the next `n` frames, frame by frame while they glide; whether
    // they glide. processChunk steps them so before its kernel.
    bool stepGlides(std::uint32_t n) noexcept;

private:
    void applyControls() noexcept;
};

} // namespace halvory
