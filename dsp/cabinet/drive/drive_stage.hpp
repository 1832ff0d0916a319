#pragma once

#include "cabinet/drive/drive_stage_state.hpp"

#include <cstdint>

namespace halvory
{

struct DriveKernels;

// The cabinet's own tube amplifier, before the crossover: a preamp triode into a push-pull pair
// of power tubes on a supply that sags under their load.
//
// The preamp is the algebraic sigmoid u / sqrt(1 + u^2) at u = g x + b: at playing levels
// nearly straight, its bias b tilting it so that its even harmonics rise 1 dB a dB. It bounds
// what reaches the pair, as a triode's grid and plate do. Its output drives the pair's grids
// through the phase inverter, whose response to their capacitance rolls off above the audio
// band (drive_stage_frames.hpp).
//
// The pair is an odd curve with a knee (drive_stage_frames.hpp): straight below it but for a
// fifth-order bend, so that past it the odd harmonics climb about 4 dB a dB and the gain falls;
// it tends to a limit, never clipping hard. character shifts its balance, a pair whose tubes'
// bias has drifted apart, which brings even harmonics of its own as it saturates.
//
// The supply is a tube rectifier's: the more the pair is driven, the more current it draws and
// the lower the supply falls, with the rectifier's 10 ms attack and its reservoir's 100 ms
// release; the pair's headroom (its knee and its limit) falls with it, so that a loud note
// compresses and blooms back after it. Its envelope is followed on a fixed grid of groups of
// frames and the headroom glides between, so that every other step runs over whole streams.
//
// Against aliasing the tubes run at four times the rate: a polyphase low-pass at twice the
// rate and a half-band from twice to four times, and back; the pair's samples are its curve's
// mean since the sample before (its antiderivative), which holds down what would fold back from
// far above. All are linear-phase or delay every signal alike, and their delays add up to a
// whole number of frames at every rate (latencyFrames). The rates are kept as their phases, one
// stream each, so that every step runs over contiguous frames, a vector of frames at a time.
//
// Every result is defined to the bit: plain single-precision operations in a fixed order, in
// round-to-nearest whatever the caller's mode, the same on every lane set and architecture.
//
// The other method that was tried against aliasing, the pair's curve sampled as it is, lives in
// the benchmark, measured against this one (bench/drive_bench.cpp).
struct DriveStage : DriveStageState
{
    static constexpr std::uint32_t kLatencyFrames = 22;

    // Drive: the gain into the tubes in dB. At 0 dB a full-scale sine stays 45 dB clean; at the
    // default, 18 dB, a sine reaches the pair's knee at -3 dBFS and its bend is heard from about
    // -12 dBFS on, so that it growls on demand.
    static constexpr float kMinimumDriveDb = 0.0f;
    static constexpr float kMaximumDriveDb = 36.0f;
    static constexpr float kDefaultDriveDb = 18.0f;
    // Character: 0 a balanced pair after an unbiased preamp (odd harmonics only), 1 the most
    // bias in the preamp and the most imbalance in the pair.
    static constexpr float kDefaultCharacter = 0.5f;

    float sampleRate = 48000.0f;
    float driveDb    = kDefaultDriveDb;
    float character  = kDefaultCharacter;

    DriveStage() noexcept;
    // Fits the stage to a rate and clears it.
    void prepare(float rate) noexcept;
    void reset() noexcept;      // silence, a rested supply, and the controls on their targets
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
