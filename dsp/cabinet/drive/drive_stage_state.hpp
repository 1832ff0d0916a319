#pragma once

#include <cstdint>

namespace halvory
{

// What the amplifier's kernels read and move (drive_stage_frames.hpp): the controls' glides and
// their values frame by frame, what those give (the silences, the pair's offset, the makeup),
// the supply's state, and the streams of the chain's rates. DriveStage adds the controls and
// the preparation; the kernels see this alone.
struct DriveStageState
{
    // The most frames one call takes.
    static constexpr std::uint32_t kChunkFrames = 256;
    // The farthest back any filter reads, in frames of its own stream.
    static constexpr std::uint32_t kHistory = 24;
    // The streams hold several chunks, and slide back only when the next would not fit.
    static constexpr std::uint32_t kStreamFrames = kHistory + 4 * kChunkFrames;
    // Inputs beyond this, or not finite, enter as silence (as in the crossover): a bad sample
    // leaves no trace in the filters' history.
    static constexpr float kInputLimit = 1e10f;
    // The level whose peak the makeup holds, about -10 dBFS: louder playing grows quieter as the
    // tubes saturate, softer a little louder, over the whole range of the drive.
    static constexpr float kMakeupReference = 0.3f;
    // The preamp's curve (drive_stage_frames.hpp) flattens at v = 1.35, at 0.9.
    static constexpr float kPreampSwing = 1.35f;
    static constexpr float kPreampBend  = 1.0f / (3.0f * kPreampSwing * kPreampSwing);
    // The push-pull pair's knee, in units of the preamp's output: the pair's grid drive is that
    // output over this. A full-scale sine at the least drive reaches a sixth of it, where the
    // pair's fifth-order bend is 70 dB down.
    static constexpr float kKnee = 0.2f;
    // The pair's curve (drive_stage_frames.hpp) tends to sqrt(3/2) at full drive; its input is
    // the drive in knee units times this, so that its knee sits at 1 whatever its limit.
    static constexpr float kCurveLimit = 1.22474487f;
    // The share of the pair's headroom that the supply loses at full load: a tube rectifier's
    // voltage drop under the current of a pair driven into saturation.
    static constexpr float kSag = 0.05f;
    // The pair's imbalance at the curve's input per unit of the preamp's bias: character moves
    // both, the pair's offset to 0.3 of its knee where the preamp's bias reaches 0.2.
    static constexpr float kOffsetPerBias = kCurveLimit * 1.5f;
    // The supply follows its load on a grid of this many frames, whatever the blocks.
    static constexpr std::uint32_t kSupplyFrames = 32;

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

    // What the gain into the preamp and its bias give, at the targets or frame by frame while
    // they glide (derived, never glided on their own: two glides of one sound drift apart).
    struct Derived
    {
        float silence = 0.0f; // the preamp's output for silence, taken off its output
        float offset  = 0.0f; // the pair's imbalance, at the curve's input
        float rest    = 0.0f; // the pair's output for silence, taken off its output
        float makeup  = 1.0f; // after the pair: a sine at kMakeupReference keeps its peak
    };

    // The rectifier's supply: the envelope of the pair's drive, followed group by group, and the
    // headroom it leaves, from one group's end to the next (drive_stage_frames.hpp).
    struct Supply
    {
        float envelope = 0.0f; // of the grid drive's peaks, in units of the pair's knee
        float peak     = 0.0f; // of the group so far
        float attack   = 0.0f; // share of the distance left after a group, while it rises
        float release  = 0.0f; // and while it falls
        // The headroom, and the curve's input scale it gives (kCurveLimit over it), at the last
        // two groups' ends, between which the frames of the group now running glide.
        float         headroomFrom = 1.0f, headroomTo = 1.0f;
        float         scaleFrom = kCurveLimit, scaleTo = kCurveLimit;
        std::uint32_t frame = 0; // into the group
    };

    Glide   gain; // into the preamp
    Glide   bias; // added before the preamp's curve
    Derived held; // at the targets
    Supply  supply;

    // Each stream holds the chunk's frames from `position` on, and kHistory frames before.
    std::uint32_t position = kHistory;
    alignas(64) float input[kStreamFrames]{};
    alignas(64) float twice[2][kStreamFrames]{};   // twice the rate: its two phases
    alignas(64) float drive[4][kStreamFrames]{};   // four times the rate, per phase: the pair's
                                                   // input before its offset
    alignas(64) float roots[4][kStreamFrames]{};   // the curve's root there, offset
    alignas(64) float shaped[4][kStreamFrames]{};  // the pair's output
    alignas(64) float lowered[2][kStreamFrames]{}; // back at twice the rate
    // The pair's offset with which the last frame's roots were taken, if any were since the
    // reset: the steady kernel takes phase 0's sample before from them only while it is the
    // offset held.
    float rootOffset = 0.0f;
    bool  rootsTaken = false;
    // Per frame: the drive's peak, the headroom, and the curve's scale.
    alignas(64) float peaks[kChunkFrames]{};
    alignas(64) float headroom[kChunkFrames]{};
    alignas(64) float scale[kChunkFrames]{};
    // Per frame while a control glides.
    alignas(64) float gains[kChunkFrames]{};
    alignas(64) float biases[kChunkFrames]{};
    alignas(64) float silences[kChunkFrames]{};
    alignas(64) float offsets[kChunkFrames]{};
    alignas(64) float rests[kChunkFrames]{};
    alignas(64) float makeups[kChunkFrames]{};
};

} // namespace halvory
