#pragma once

#include <cstdint>

namespace halvory
{

// What the amplifier's kernels read and move (drive_stage_frames.hpp): the controls' glides and
// their values frame by frame, the makeup and the silence they give, and the streams of the
// chain's rates. DriveStage adds the
// controls and the preparation; the kernels see this alone.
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
    // The level whose peak the makeup holds, about -10 dBFS: louder playing grows a little
    // quieter as the curve saturates, softer a little louder, over the whole range of the drive.
    static constexpr float kMakeupReference = 0.3f;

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

    Glide gain; // into the curve
    Glide bias; // added before the curve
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
};

} // namespace halvory
