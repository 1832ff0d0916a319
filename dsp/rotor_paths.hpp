#pragma once

#include "parameter_smoother.hpp"
#include "rotary_engine.hpp"

#include <cstdint>
#include <vector>

namespace halvory
{

// Where a rotor's sound comes from and how it leaves, in metres, seen from above with the
// rotor's axis at the origin and the cabinet's front, where the microphones stand, along +x.
struct RotorGeometry
{
    // The moving source: the horn's mouth, or the opening of the drum's scoop, on a circle
    // around the axis, facing outwards.
    float radius;
    // The sound's way from the driver on the axis to that source, which the leakage, straight
    // from the axis, does not take: the leakage always arrives first.
    float throat;
    // How narrowly the source beams its upper band: the highs leave at
    // 1 / (1 + beam * (1 - cos(angle off the source's axis))) of their level on the axis.
    float beam;
    // The angle-independent leakage from the rotor's base, as a share of the direct level.
    float leakage;
    // How much farther than the horn's driver the rotor's driver sits from the microphones: every
    // path of the rotor, the leakage too, is that much longer.
    float setBack;
};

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
// under 0.004 frames. The
// whole model is plain single-precision operations and square roots (no libm, no fused
// multiply-add), so every compiled variant gives the same bits.
struct RotorPaths
{
    static constexpr float         kSpeedOfSound = 343.0f; // metres per second
    static constexpr std::uint32_t kLeadFrames   = 2;
    // Behind the rotor's axis: the cabinet's back panel, and the room's wall 0.3 m behind it.
    static constexpr float kBackPanelMetres = 0.3f;
    static constexpr float kRearWallMetres  = 0.6f;
    // What each reflection keeps of the lower band and of the upper one, at `room` 1: the panel
    // and its louvres absorb the highs, the far wall and the air on the longer way more so.
    static constexpr float kPanelLower = 0.8f, kPanelUpper = 0.5f;
    static constexpr float kWallLower = 0.6f, kWallUpper = 0.3f;
    // Work is done in chunks of at most this many frames.
    static constexpr std::uint32_t kChunkFrames = 256;
    static constexpr std::uint32_t kGridFrames  = 32;
    // The chunk's arrays hold this many more frames: a vector that starts inside the chunk may
    // run past its end, and those lanes are dropped.
    static constexpr std::uint32_t kPadFrames = 16;
    // And the lines as many again: a vector's reads load 32 floats from its first lane's slot.
    static constexpr std::uint32_t kLinePadFrames = 32;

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

    // The grid: points 0 and 1 are the two before the chunk, 2... the chunk's own (at most 9),
    // and room for the vector that computes the last of them.
    static constexpr std::uint32_t kGridCapacity = 2 + kChunkFrames / kGridFrames + 1 + 16;

    // What each grid point gives the frames after it, per microphone (A, B) and path (direct,
    // panel, wall): the delay in frames and the weights of the band and of the upper band, the
    // room and the reflections' losses included; and the output mix.
    struct Grid
    {
        float delay[2][3][kGridCapacity];
        float band[2][3][kGridCapacity];
        float upper[2][3][kGridCapacity];
        float self[kGridCapacity];  // level / (1 + crosstalk)
        float other[kGridCapacity]; // and times the crosstalk
    };
    // What a grid point is worked out from: the position and the controls at its frame. Every
    // slot holds a real point, the slots past a chunk's points older ones, so that a vector's
    // lanes past the last point compute on finite geometry.
    struct GridInputs
    {
        float position[kGridCapacity];
        float distance[kGridCapacity];
        float halfAngle[kGridCapacity];
        float crosstalk[kGridCapacity];
        float room[kGridCapacity];
        float depth[kGridCapacity];
        float doppler[kGridCapacity];
        float level[kGridCapacity];
    };

    RotorGeometry geometry{};
    bool          twoBands = false; // whether the source beams an upper band of its own

    ParameterSmoother distance; // metres
    ParameterSmoother micAngle; // degrees
    ParameterSmoother crosstalk;
    ParameterSmoother room;
    ParameterSmoother depth;
    ParameterSmoother doppler;
    ParameterSmoother level; // linear gain

    float sampleRate     = 48000.0f;
    float framesPerMetre = 48000.0f / kSpeedOfSound;
    // The lines: the band, and the upper band, each a history of `historyFrames` from
    // `lineStart` on, followed by the chunk's own frames, so that no read wraps. The start
    // moves on by each chunk, and the history goes back to the front once the line is full.
    // the chunk's own frames, so that no read wraps.
    static constexpr std::uint32_t kLineChunks   = 8;
    std::uint32_t                  historyFrames = 0;
    std::uint32_t                  lineStart     = 0;
    std::uint32_t      leakageFrames = kLeadFrames; // the leakage's delay, set back included
    std::vector<float> bandLine;
    std::vector<float> upperLine;
    // The frames' place on the grid: the rotor's frame count modulo kGridFrames at the chunk's
    // start. grid[0] and grid[1] are the two points before the chunk, grid[2]... the chunk's own.
    std::uint32_t gridPhase    = 0;
    std::uint32_t placedPoints = 0;    // the grid points place() made for render()
    float         gridPosition = 0.0f; // the position of the last grid point
    Grid          grid{};
    GridInputs    gridInputs{};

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
