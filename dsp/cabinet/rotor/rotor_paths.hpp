#pragma once

#include "cabinet/rotor/rotor_paths_state.hpp"
#include "core/arithmetic_path.hpp"
#include "core/parameter_smoother.hpp"

#include <array>
#include <cstdint>

namespace halvory
{

// The sound paths from one rotor to the two microphones. Each microphone hears
// - the direct path from the moving source;
// - the leakage from the rotor's base, on the axis, the same for any angle and always first;
// - the reflection from the room's wall behind the cabinet: an image of the source mirrored in
//   the wall's plane, which moves the other way along x and so bends the pitch against the
//   direct path, and mirrors the beam;
// - the paths inside the rotor's compartment: the image in its back panel, which scatters what
//   it takes in from every side of the source and so does not beam, and those in its top and its
//   bottom, above and below the source. They are of the lower band alone, and dull: the highs
//   leave by the louvres or are taken by the box's felt.
// A path's delay is its length over the speed of sound, and its level falls as 1 / length, so
// that the Doppler and the distance part of the level swing follow from where things stand.
// The source's upper band (its band above the frequency where the mouth starts to beam, split
// off by the caller) is also weighted by the angle between the source's facing and the
// microphone, for the direct path and for the wall's image alike; the louvres round the source
// scatter a share of it evenly, which evens out the difference on and off the mouth's axis. The
// wall loses more of the upper band than of the lower on the way: it is duller than the direct
// path. `room` scales all but the direct path and the leakage, and the louvres' share: at 0 the
// direct path and the leakage are all that is heard, and the beam is the source's own.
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
        float room;      // 0 no box or room, 1 all of them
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
    // The frames from the band to what leaves the source in every direction: the throat and the
    // set-back.
    std::uint32_t radiatedLagFrames = kLeadFrames;
    // While the last chunk placed glided: the room's share and the level gain at each of its
    // frames, for the room's field to glide with (roomPerFrame, levelPerFrame).
    bool  glidedChunk = false;
    float roomAt[kChunkFrames]{};
    float levelAt[kChunkFrames]{};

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
    // What place() takes of one rotor's chunk.
    struct Taken
    {
        const float* band;
        const float* upper;
        const float* position;
    };
    // Two rotors' chunks, as place() takes each, their glides stepped side by side, so that the
    // two chains of steps from frame to frame overlap.
    static void placeBoth(ArithmeticPath path, RotorPaths& first, const Taken& firstChunk,
                          RotorPaths& second, const Taken& secondChunk, std::uint32_t n) noexcept;
    void        render(ArithmeticPath path, float* outA, float* outB, std::uint32_t n) noexcept;
    // What the source throws into the room in every direction, as it leaves the source: the
    // lower band and the leakage, which do not beam, and the upper band at the beam's mean (a
    // one-band source's beam is its band's). Whichever way the source faces, the room takes in
    // the same. Between place() and render(), the chunk's frames of it, as shares of the band's
    // and the upper band's lines.
    struct Radiated
    {
        const float* band;
        const float* upper;
        float        bandShare;
        float        upperShare;
    };
    Radiated radiated() const noexcept;
    // Between place() and render(): the room's share and the level gain at each frame of the
    // chunk while it glided, else null, the targets holding.
    const float* roomPerFrame() const noexcept { return glidedChunk ? roomAt : nullptr; }
    const float* levelPerFrame() const noexcept { return glidedChunk ? levelAt : nullptr; }

    Controls targets() const noexcept;
    // The seven smoothers, in the order of a SmootherRow's lanes.
    std::array<ParameterSmoother*, 7> smoothers() noexcept
    {
        return {&distance, &micAngle, &crosstalk, &room, &depth, &doppler, &level};
    }
    // Points 0 and 1 as the position of the last point and the controls' targets give them.
    void placeGridAtTargets(ArithmeticPath path) noexcept;

private:
    static void placeEach(ArithmeticPath path, RotorPaths* const* rotors, const Taken* chunks,
                          int count, std::uint32_t n) noexcept;
    // One slot of the grid's inputs: a position and the controls there.
    void setGridInput(std::uint32_t slot, float position, const Controls& c) noexcept;
    // The chunk's grid inputs at the controls' targets; gives their number.
    std::uint32_t recordTargets(const float* position, std::uint32_t n) noexcept;
};

} // namespace halvory
