#pragma once

#include "cabinet/room_field_state.hpp"
#include "core/arithmetic_path.hpp"

#include <cstdint>

namespace halvory
{

// What the rotors throw into the room in every direction, heard once the room has mixed it: a
// diffuse field. The rotors radiate it whichever way they face, so it hardly changes as they
// turn, and it keeps the room heard while the turning takes the direct sound away.
//
// A feedback delay network of eight lines. Each line's length is one of the room's paths from
// wall to wall (a studio of about 5 x 4 x 2.7 m, whose mean free path is about 2.5 m), over the
// speed of sound; each pass loses what the room's reverberation time gives for that length,
// and, through its read's average of two taps, more of the highs, as walls and air take them.
// The lines are mixed through an orthogonal (Hadamard) matrix, so the network itself neither
// gains nor loses: only the losses set the decay. The two microphones take two rows of the mix,
// orthogonal to each other and to the way the sound comes in, so their tails are as unlike as
// two places in a diffuse field are.
//
// Every line is at least `minimumDelayFrames` long, so a block of that many frames reads only
// what earlier blocks wrote: the frames of a block are independent of one another, and the
// kernels (room_field_frames.hpp) take them a vector at a time, in plain single-precision
// operations in a fixed order, which give the same bits on every lane set.
struct RoomField : RoomFieldState
{
    // The lines, in metres: paths from wall to wall in the room, none a multiple of another.
    static constexpr float kLineMetres[kLines] = {2.31f, 2.73f, 3.19f, 3.62f,
                                                  4.07f, 4.58f, 5.11f, 5.66f};
    // The room's reverberation time at low frequencies, and where each pass's walls and air have
    // taken half the power of the highs.
    static constexpr float kDecaySeconds = 0.5f;
    static constexpr float kDullingHz    = 4000.0f;
    // The chunks a line takes before its history moves back to the front.
    static constexpr std::uint32_t kLineChunks = 64;

    // The room control and the rotors' level gains over a chunk: each a steady value, or while it
    // glides its value at each frame, as the rotors' own smoothers step it (rotor_paths.hpp), so
    // that the field glides with the paths and steps no smoothers of its own.
    struct Levels
    {
        float        room, hornGain, drumGain;
        const float* roomAt; // the frames' values, or null for the steady one
        const float* hornGainAt;
        const float* drumGainAt;
    };

    // Fits the lines to a rate and clears them. Allocates.
    void prepare(float rate);
    void reset() noexcept; // silence

    // The field of `n` frames (at most kChunkFrames) of what the two rotors radiate, at the two
    // microphones, on `path`. The room rings on whatever its level, even at 0, so that a level
    // turned up fades in what it holds rather than building up from silence. The outputs may not
    // be any of the inputs.
    void render(ArithmeticPath path, const Sources& from, const Levels& at, float* outA,
                float* outB, std::uint32_t n) noexcept;

private:
    void clearLines() noexcept;
};

} // namespace halvory
