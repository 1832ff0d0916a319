#pragma once

#include "cabinet/rotor/rotor_paths_state.hpp"
#include "core/arithmetic_path.hpp"
#include "core/parameter_smoother.hpp"

#include <cstdint>

namespace halvory
{

// The sound paths from one rotor to the two microphones. Each microphone hears
// - the direct path from the moving source;
// - the leakage from the rotor's base, on the axis, the same for any angle and always first;
// - two reflections: from the cabinet's back panel, and from the room's wall behind the
//   cabinet. Each reflection is an image of the source mirrored in its plane, which moves the
//   other way along x and so bends the pitch against the direct path. The panel, with the
//   louvres, scatters the sound it takes in from every side of the source, so its image does not
//   beam; the wall mirrors the beam.
// A path's delay is its length over the speed of sound, and its level falls as 1 / length, so
// that the Doppler and the distance part of the level swing follow from where things stand.
// The source's upper band (its band above the frequency where the mouth starts to beam, split
// off by the caller) is also weighted by the angle between the source's facing and the
// microphone, for the direct path and for each image alike. The reflections lose more of the
// upper band than of the lower on their way: they are duller than the direct path.
//
// Delays are counted from the leakage, which plays `kLeadFrames` late; the microphones' own
// distance is no delay of the cabinet's.
//
// The geometry changes slowly against the rate: it is worked out every `kGridFrames` frames of
// the rotor's own count (so that any block split gives the same points), and each frame between
// interpolates linearly between the last two points, which puts the paths 32 frames behind the
// rotor (0.7 ms at 48 kHz). At the fastest speed the interpolation is off the true delay by
// under 0.004 frames. The whole model is plain single-precision operations and square roots (no
// libm, no fused multiply-add), so every compiled variant gives the same bits.
struct RotorPaths : RotorPathsState
{
    // One frame's controls, or a whole block's while none of them glides.
    struct Controls
    {
        float distance;  // metres from the source's closest pass to a microphone
        float halfAngle; // radians either side of the front, microphone A at -halfAngle
        float crosstalk; // share of each microphone fed into the other output
        float room;      // 0 no reflections, 1 all of them
        float depth;     // share of the level and tone swing
        float doppler;   // share of the moving part of each delay
        float level;     // linear gain
    };

    ParameterSmoother distance; // metres
    ParameterSmoother micAngle; // degrees
    ParameterSmoother crosstalk;
    ParameterSmoother room;
    ParameterSmoother depth;
    ParameterSmoother doppler;
    ParameterSmoother level; // linear gain

    float         sampleRate   = 48000.0f;
    std::uint32_t placedPoints = 0;    // the grid points place() made for render()
    float         gridPosition = 0.0f; // the position of the last grid point

    explicit RotorPaths(const RotorGeometry& shape, bool beamsUpperBand);

    static constexpr float kMinimumDistance = 0.2f;
    static constexpr float kMaximumDistance = 3.0f;

    // Targets, in the controls' own units; the cabinet sets each one on both rotors.
    void setDistance(float metres) noexcept;
    void setMicAngle(float degrees) noexcept;
    void setCrosstalk(float x) noexcept;
    void setRoom(float x) noexcept;
    void setDepth(float x) noexcept;
    void setDoppler(float x) noexcept;
    void setLevelGain(float linearGain) noexcept;

    // The longest delay any setting gives, in frames, at `rate`; the lines hold its taps.
    static float longestDelayFrames(const RotorGeometry& shape, float rate) noexcept;
    // Fits the lines to a rate and clears them. Allocates.
    void prepare(float rate, float smootherCoefficient);
    void reset() noexcept;      // silence, every control on its target
    void landGlides() noexcept; // every control on its target, the sound carries on
    bool gliding() const noexcept;
    // The first frame of the next chunk at which the rotor reads its position; then every
    // kGridFrames frames.
    std::uint32_t firstGridFrame() const noexcept
    {
        return (kGridFrames - gridPhase) % kGridFrames;
    }

    // `n` frames (at most kChunkFrames) in two steps: take in the rotor's band (and for a
    // two-band source its upper band) and its position (10 units a turn), and place the chunk's
    // grid; then render the two microphones, which hold kChunkFrames + kPadFrames floats. Both
    // rotors' grids can so be placed before either renders, and their chains of square roots
    // and divisions overlap. The outputs may not be any of the inputs.
    void place(ArithmeticPath path, const float* band, const float* upper, const float* position,
               std::uint32_t n) noexcept;
    void render(ArithmeticPath path, float* outA, float* outB, std::uint32_t n) noexcept;

    Controls targets() const noexcept;
    // Points 0 and 1 as the position of the last point and the controls' targets give them.
    void placeGridAtTargets(ArithmeticPath path) noexcept;
};

} // namespace halvory
