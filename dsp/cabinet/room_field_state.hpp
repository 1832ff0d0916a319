#pragma once

#include <cstdint>
#include <vector>

namespace halvory
{

// What the room's kernels (room_field_frames.hpp) read and move: the lines of the feedback delay
// network and the block's input and levels. RoomField adds the controls and their smoothers.
struct RoomFieldState
{
    static constexpr int           kLines       = 8;
    static constexpr std::uint32_t kChunkFrames = 256;
    // 1 / sqrt(8): the Hadamard matrix of eight, scaled to be orthogonal.
    static constexpr float kOrthogonalScale = 0.35355339f;
    // Signs of the input into each line, and the rows of the mix that the microphones take: the
    // Hadamard matrix's rows 1 (+ - + - + - + -) and 2 (+ + - - + + - -), orthogonal to each
    // other and to the input's signs, so that the two microphones hear sums unlike each other and
    // unlike the way the sound came in.
    static constexpr float kIntoLine[kLines] = {1, 1, -1, 1, -1, -1, 1, -1};
    static constexpr int   kRowToA           = 1;
    static constexpr int   kRowToB           = 2;

    struct Line
    {
        std::uint32_t      delay = 1;    // frames
        std::uint32_t      write = 0;    // where the next frame goes
        float              keep  = 0.0f; // the pass's loss, the average's half and the mix's scale
        std::vector<float> samples;
    };

    // What the rotors throw into the room over a chunk: the horn's band and upper band and the
    // drum's band, each at its share.
    struct Sources
    {
        const float* hornBand;
        const float* hornUpper;
        const float* drumBand;
        float        hornBandShare;
        float        hornUpperShare;
        float        drumShare;
    };

    Line          lines[kLines];
    std::uint32_t minimumDelayFrames = 1;
    std::uint32_t tapsApart          = 1; // the frames between a read's two taps
    // The rotors' level gains, and while they glide theirs and the field's level of each frame
    // of the chunk; then what goes into the lines.
    float hornGain = 0.0f, drumGain = 0.0f;
    alignas(64) float hornGains[kChunkFrames]{};
    alignas(64) float drumGains[kChunkFrames]{};
    alignas(64) float levels[kChunkFrames]{};
    alignas(64) float input[kChunkFrames]{};
};

} // namespace halvory
