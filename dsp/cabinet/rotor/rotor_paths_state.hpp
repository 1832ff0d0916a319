#pragma once

#include "core/units.hpp"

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
    // The rotor's compartment: its top and its bottom, each this far above and below the plane in
    // which the source turns.
    float boxHeight;
};

// What the rotor's kernels read and move (rotor_paths_grid.hpp, rotor_paths_frames.hpp): the
// geometry, the grid and its inputs, and the lines of the rotor's bands. RotorPaths adds the
// controls and their smoothers; the kernels see this alone.
struct RotorPathsState
{
    static constexpr std::uint32_t kLeadFrames = 2;
    // Behind the rotor's axis: the cabinet's back panel, and the room's wall 0.3 m behind it.
    static constexpr float kBackPanelMetres = 0.3f;
    static constexpr float kRearWallMetres  = 0.6f;
    // What the reflections keep, at `room` 1. The wall keeps of the lower band and of the upper
    // one apart: it mirrors the beam, and the air on the longer way takes the highs.
    static constexpr float kWallLower = 0.6f, kWallUpper = 0.3f;
    // The compartment's own paths take the lower band alone: the highs, which the mouth beams,
    // leave by the louvres or are taken by the felt that lines the box. Its back, louvred too,
    // lets most of what reaches it through to the wall behind and sends a little back, scattered
    // from every side of the source: its image does not beam. Its top and its bottom (the baffle)
    // are boards, which mirror the source at twice the box's height above and below, and a
    // microphone hears the two alike, as one path of twice the share. Its sides and its front
    // are louvres, which let the sound out rather than send it back.
    static constexpr float kPanelLower   = 0.3f;
    static constexpr float kTopAndBottom = 0.1f; // each
    // The louvres round the source, which scatter this share of what it beams evenly in every
    // direction: that share leaves at the beam's mean level whichever way the source faces.
    static constexpr float kLouvres = 0.9f;
    // The most frames one call takes.
    static constexpr std::uint32_t kChunkFrames = 256;
    static constexpr std::uint32_t kGridFrames  = 32;
    // The chunk's arrays hold this many more frames: a vector that starts inside the chunk may
    // run past its end, and those lanes are dropped.
    static constexpr std::uint32_t kPadFrames = 16;
    // And the lines as many again: a vector's reads load 32 floats from its first lane's slot.
    static constexpr std::uint32_t kLinePadFrames = 32;

    // The grid: points 0 and 1 are the two before the chunk, 2... the chunk's own (at most 9),
    // and room for the vector that computes the last of them.
    static constexpr std::uint32_t kGridCapacity = 2 + kChunkFrames / kGridFrames + 1 + 16;

    // The paths that weigh the two bands apart, the direct one and the wall's, and those of the
    // lower band alone, the panel's and the compartment's top and bottom.
    static constexpr int kPaths      = 2;
    static constexpr int kLowerPaths = 2;

    // What each grid point gives the frames after it, per microphone (A, B) and path: the delay
    // in frames and the weights of the band and of the upper band, or of the lower band, the
    // room and the paths' losses included; and the output mix.
    struct Grid
    {
        float delay[2][kPaths][kGridCapacity];
        float band[2][kPaths][kGridCapacity];
        float upper[2][kPaths][kGridCapacity];
        float lowerDelay[2][kLowerPaths][kGridCapacity];
        float lower[2][kLowerPaths][kGridCapacity];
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

    // The seven smoothers of RotorPaths' controls side by side, a lane each, while they glide
    // through a chunk (the glide kernel): distance, micAngle, crosstalk, room, depth, doppler and
    // level, and an idle lane at 0.
    struct SmootherRow
    {
        alignas(32) float current[8];
        alignas(32) float target[8];
        alignas(32) float coefficient[8];
    };
    static constexpr float kHalfRadiansPerDegree = kPi / 360.0f;
    // One rotor's part of a chunk's glide (the glide kernel): its smoothers, its position at each
    // frame, and where the room's share and the level at each frame go; the kernel gives the
    // grid's inputs and their number.
    struct Glide
    {
        RotorPathsState* rotor;
        SmootherRow*     row;
        const float*     position;
        float*           roomAt;
        float*           levelAt;
        std::uint32_t    points;
    };

    RotorGeometry geometry{};
    bool          twoBands = false; // whether the source beams an upper band of its own
    float         beamMean = 1.0f;  // the mean over every direction of the beam's level

    float framesPerMetre = 48000.0f / kSpeedOfSound;
    // The lines: the band, and for a two-band source its upper band and its lower band (the band
    // less the upper band), each a history of `historyFrames` from `lineStart` on, followed by
    // the chunk's own frames, so that no read wraps. A one-band source's lower band is its band.
    // The start moves on by each chunk, and the history goes back to the front once the line is
    // full.
    static constexpr std::uint32_t kLineChunks   = 8;
    std::uint32_t                  historyFrames = 0;
    std::uint32_t                  lineStart     = 0;
    std::uint32_t      leakageFrames = kLeadFrames; // the leakage's delay, set back included
    std::vector<float> bandLine;
    std::vector<float> upperLine;
    std::vector<float> lowerLine;
    // The frames' place on the grid: the rotor's frame count modulo kGridFrames at the chunk's
    // start. grid[0] and grid[1] are the two points before the chunk, grid[2]... the chunk's own.
    std::uint32_t gridPhase = 0;
    Grid          grid{};
    GridInputs    gridInputs{};
};

} // namespace halvory
