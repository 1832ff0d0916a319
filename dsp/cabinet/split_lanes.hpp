#pragma once

#include "cabinet/crossover.hpp"
#include "cabinet/voicing.hpp"

#include <cstdint>

namespace halvory
{

// Eight floats, one section a lane: GCC's and clang's vector types, which both compilers lower
// to AVX, SSE2 or NEON, each lane's operations rounded as the scalar ones.
using SplitVector = float __attribute__((vector_size(32)));

// The cabinet's seven second-order sections side by side, one a lane of a vector, so that one
// frame takes one vector step instead of seven scalar ones:
//   lane 0, the crossover's first section, on the amplifier's output of this frame;
//   lane 1, its second section, on lane 0's low-pass output of two frames back;
//   lane 2, the horn driver's resonance, on the crossover's high band, which lane 1 completes;
//   lane 3, the first section of the horn's roll-off, on lane 2's output;
//   lane 4, the woofer's roll-off, on the crossover's low band (lane 1's output);
//   lane 5, the second section of the horn's roll-off, on lane 3's output;
//   lane 6, the woofer's box, on lane 4's output;
//   lane 7 idle.
// Each lane takes its input two frames late, so that no frame waits on the frame before through
// another lane (which would add a lane's output and the next step's input to each frame's
// chain): the crossover's bands come out two frames late, the horn's band eight and the drum's
// six. The split finishes a chunk's last frames on a copy (cabinet_split_frames.hpp), which
// gives the same bits that the lanes give when they reach them in the next chunk. Every lane is
// a trapezoidal section (filter_sections.hpp) with its own coefficients.
//
// While the crossover glides, its coefficients step on lane 0 at the frame the glide steps and
// on lane 1 two frames later, when lane 1 reaches that frame.
struct SplitLanes
{
    static constexpr std::uint32_t kCrossoverLagFrames = 2;
    static constexpr std::uint32_t kHornLagFrames      = 8;
    static constexpr std::uint32_t kDrumLagFrames      = 6;

    SplitVector keep1{}, feed{}, keep2{}, feedX{};
    // The outputs of the two high-passes (lanes 2 and 6) as mixes of the frame's old states and
    // input: the section's mix of its input, band-pass and low-pass outputs (FilterSection) with
    // the update worked in, so that it waits on the frame's input alone and the chain on through
    // the next lane is no longer than a low-pass output's. The low-passes give their low-pass
    // output, 0.5 (old2 + new2).
    SplitVector outOf1{}, outOf2{}, outOfX{};
    SplitVector state1{}, state2{};
    // The inputs of the next two frames, lane 0's aside, made from the outputs of the frame before
    // each.
    SplitVector nextInput{}, laterInput{};
    // The crossover's allpass output of the last two frames, for its high band.
    float allpassNewer = 0.0f, allpassOlder = 0.0f;
    // Frames until lane 1 takes the crossover's coefficients of a glide's step; 0 for none.
    std::uint32_t secondSectionWait = 0;

    // Coefficients for the crossover's present frequency and the voicing's sections; clears.
    void prepare(const Crossover& crossover, const Voicing& voicing) noexcept;
    void clear() noexcept;
    // Both crossover lanes on the crossover's coefficients at once, after a landed glide.
    void takeCrossover(const Crossover& crossover) noexcept;
    bool settled() const noexcept { return secondSectionWait == 0; }
    // A copy member by member, which the compilers keep in registers (a copy of the whole might
    // become a call to memcpy).
    [[gnu::always_inline]] inline void copyTo(SplitLanes& to) const noexcept
    {
        to.keep1             = keep1;
        to.feed              = feed;
        to.keep2             = keep2;
        to.feedX             = feedX;
        to.outOf1            = outOf1;
        to.outOf2            = outOf2;
        to.outOfX            = outOfX;
        to.state1            = state1;
        to.state2            = state2;
        to.nextInput         = nextInput;
        to.laterInput        = laterInput;
        to.allpassNewer      = allpassNewer;
        to.allpassOlder      = allpassOlder;
        to.secondSectionWait = secondSectionWait;
    }

    struct Bands
    {
        float horn; // the horn's band of eight frames back
        float drum; // the drum's band of six frames back
        float low;  // the crossover's two bands of two frames back, before the speakers' voicing
        float high;
    };

    // One frame of the amplifier's output, admitted (Crossover::admitted) before it. `Gliding`
    // counts the crossover's glide down and steps it.
    template <bool Gliding>
    [[gnu::always_inline]] inline Bands step(float amplified, Crossover& crossover) noexcept
    {
        if constexpr (Gliding) {
            if (secondSectionWait != 0 && --secondSectionWait == 0) {
                setLane(1, crossover);
            }
            if (--crossover.framesToStep == 0) {
                crossover.stepGlide();
                setLane(0, crossover);
                secondSectionWait = 2;
            }
        }
        SplitVector x           = nextInput;
        x[0]                    = amplified;
        const SplitVector next1 = keep1 * state1 + feed * (x - state2);
        const SplitVector next2 = (feed * state1 + keep2 * state2) + feedX * x;
        const SplitVector half  = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
        const SplitVector low   = half * (state2 + next2); // the low-passes' outputs
        const SplitVector out   = (outOf1 * state1 + outOf2 * state2) + outOfX * x;
        const float       band  = 0.5f * (state1[0] + next1[0]);
        state1                  = next1;
        state2                  = next2;
        // The two bands of the frame lane 1 has reached: the allpass of lane 0's section (which is
        // what the pair of sections sums to) less the low band.
        const float high = allpassOlder - low[1];
        allpassOlder     = allpassNewer;
        allpassNewer     = amplified - Crossover::kTwiceDamping * band;
        nextInput        = laterInput;
        // Lane 0's input comes with its frame; the idle lane passes its silence round.
        laterInput    = __builtin_shufflevector(low, out, 0, 0, 1, 10, 1, 3, 4, 15);
        laterInput[2] = high;
        return {low[5], out[6], low[1], high};
    }

private:
    // The lane's rows and its output, a mix of its input x and of the sums of its integrators'
    // old and new states (twice the band-pass and low-pass outputs), in terms of the old states
    // and x. Plain operations: the caller holds round-to-nearest.
    void setLane(int lane, const IntegratorRows& rows, float fromInput, float fromBand,
                 float fromLow) noexcept
    {
        keep1[lane] = rows.keep1;
        feed[lane]  = rows.feed;
        keep2[lane] = rows.keep2;
        feedX[lane] = rows.feedX;
        // state1 + new1 = (1 + keep1) state1 - feed state2 + feed x,
        // state2 + new2 = feed state1 + (1 + keep2) state2 + feedX x.
        outOf1[lane] = fromBand * (1.0f + rows.keep1) + fromLow * rows.feed;
        outOf2[lane] = fromLow * (1.0f + rows.keep2) - fromBand * rows.feed;
        outOfX[lane] = (fromInput + fromBand * rows.feed) + fromLow * rows.feedX;
    }

    // A crossover's section, a low-pass.
    void setLane(int lane, const Crossover& crossover) noexcept
    {
        keep1[lane] = crossover.keep1;
        feed[lane]  = crossover.feed;
        keep2[lane] = crossover.keep2;
        feedX[lane] = crossover.feedX;
    }
};

} // namespace halvory
