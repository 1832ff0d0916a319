#pragma once

#include "core/parameter_smoother.hpp"

#include <cstdint>
#include <vector>

namespace halvory
{

// What the rotors throw into the room in every direction, heard once the room has mixed it: a
// diffuse field. The rotors radiate it whichever way they face, so it hardly changes as they
// turn, and it fills the gaps that the turning leaves in the direct sound.
//
// A feedback delay network of eight lines. Each line's length is one of the room's paths from
// wall to wall (a studio of about 5 x 4 x 2.7 m, whose mean free path is about 2.5 m), over the
// speed of sound; each pass loses what the room's reverberation time gives for that length,
// and, through a two-tap average, more of the highs, as walls and air take them. The lines are
// mixed through an orthogonal (Hadamard) matrix, so the network itself neither gains nor loses:
// only the losses set the decay. The two microphones take the lines with orthogonal signs, so
// their tails are as unlike as two places in a diffuse field are.
//
// Every line is at least `minimumDelayFrames` long, so a block of that many frames reads only
// what earlier blocks wrote: the frames of a block are independent of one another, and each
// step is a plain loop over frames, in plain single-precision operations in a fixed order, which
// give the same bits however the compiler vectorises them.
struct RoomField
{
    static constexpr int           kLines       = 8;
    static constexpr std::uint32_t kChunkFrames = 256;
    // The lines, in metres: paths from wall to wall in the room, none a multiple of another.
    static constexpr float kLineMetres[kLines] = {2.31f, 2.73f, 3.19f, 3.62f,
                                                  4.07f, 4.58f, 5.11f, 5.66f};
    // The room's reverberation time at low frequencies, and where walls and air start to take
    // the highs: there the highs decay in half the time.
    static constexpr float kDecaySeconds = 0.4f;
    static constexpr float kDullingHz    = 3500.0f;

    struct Line
    {
        std::uint32_t      delay = 1;    // frames
        std::uint32_t      write = 0;    // where the next frame goes
        float              newer = 0.0f; // the read's weights, the orthogonal mix's scale in
        float              older = 0.0f;
        std::vector<float> samples;
    };

    Line              lines[kLines];
    std::uint32_t     minimumDelayFrames = 1;
    bool              resting            = false; // the room's level settled at 0: nothing runs
    ParameterSmoother level; // the field's share of the sound: the room control, times its level
    ParameterSmoother hornGain;
    ParameterSmoother drumGain;
    // Per block: what each line gives, then the frames' input and the level while they glide.
    alignas(64) float taken[kLines][kChunkFrames]{};
    alignas(64) float input[kChunkFrames]{};
    alignas(64) float levels[kChunkFrames]{};

    // Fits the lines to a rate and clears them. Allocates.
    void prepare(float rate, float smootherCoefficient);
    void reset() noexcept;      // silence, every glide on its target
    void landGlides() noexcept; // every glide on its target, the sound carries on
    // The room control's share (0 to 1) and each rotor's level gain, as targets.
    void setRoom(float share) noexcept;
    void setRotorGains(float horn, float drum) noexcept;

    // Adds the field of `n` frames (at most kChunkFrames) of the two rotors' bands to the two
    // microphones' outputs. The outputs may not be any of the inputs.
    void addTo(const float* hornBand, const float* drumBand, float* outA, float* outB,
               std::uint32_t n) noexcept;

private:
    void clearLines() noexcept;
    void runBlock(std::uint32_t from, std::uint32_t m, bool gliding, float* outA,
                  float* outB) noexcept;
};

} // namespace halvory
