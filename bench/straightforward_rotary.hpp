/*
 * Models one rotating source heard by two microphones. Each input sample enters a circular
 * history, and each microphone reads it back with a delay and a gain that follow the cosine of its
 * angle to the rotor. The constructor sizes the history and takes its starting values from a
 * default-built RotaryEngine; afterwards a caller moves a control by writing a Glide's target. The
 * history, writeIndex and the glides carry over between process calls, so successive blocks
 * continue one signal.
 */
#pragma once

// The rotary loop as one would first write it: libm cosf and floorf, modulo wraps, the
// textbook Catmull-Rom formula and a plain smoother. The yardstick for the engine.

#include "halvory/rotary_engine.hpp"

#include <cmath>
#include <cstddef>
#include <vector>

namespace halvory::bench
{

class StraightforwardRotary
{
public:
    explicit StraightforwardRotary(float rate)
        : sampleRate(rate), baseDelay(std::ceil(rate * 0.3f / 343.0f) + 2.0f)
    {
        // Leaves room for a doppler of up to 0.75 and the interpolator's extra samples: at 48 kHz,
        // 36 + 44 + 4 = 84, so 128.
        std::size_t length = 1;
        while (length < static_cast<std::size_t>(rate * 0.00075f + baseDelay) + 4) {
            length *= 2;
        }
        history.assign(length, 0.0f);
        // The gap to a target shrinks to 1/e in 20 ms, 960 frames at 48 kHz.
        coefficient = std::exp(-1000.0f / (rate * 20.0f));
        // Halvory's defaults, as its engine is built with them, in the units of the loop below.
        const RotaryEngine defaults;
        depth.target     = defaults.depthSmoother.target;
        micAngle.target  = defaults.micAngleSmoother.target; // turns
        crosstalk.target = defaults.crosstalkSmoother.target;
        level.target     = defaults.levelSmoother.target; // a gain
        doppler.target   = defaults.dopplerSmoother.target;
        for (Glide* g : {&depth, &micAngle, &crosstalk, &level, &doppler}) {
            g->current = g->target;
        }
    }

    struct Glide
    {
        float target  = 0.0f;
        float current = 0.0f;
    };
    Glide depth, micAngle, crosstalk, doppler, level;

    void process(const float* audio, const float* position, float* outA, float* outB,
                 std::size_t frames)
    {
        const float pi = 3.14159265f;
        for (std::size_t i = 0; i < frames; ++i) {
            // Ten units make a turn and floor also wraps negatives: -2.5 becomes -0.25, then 0.75.
            float p = std::isfinite(position[i]) ? position[i] / 10.0f : 0.0f;
            p -= std::floor(p);
            history[writeIndex]   = audio[i];
            const float d         = smooth(doppler);
            const float dp        = smooth(depth);
            const float m         = smooth(micAngle);
            const float xt        = smooth(crosstalk);
            const float l         = smooth(level);
            const float excursion = sampleRate * 0.001f * d;
            float       mic[2];
            for (int k = 0; k < 2; ++k) {
                float u = p + (k == 0 ? m / 2.0f : -m / 2.0f);
                u -= std::floor(u + 0.5f);
                const float c = std::cos(2.0f * pi * u);
                // Facing the microphone (c = 1) gives gain 1 and the shortest delay; facing away
                // gives 1 - dp and the longest.
                mic[k]        = (1.0f + dp / 2.0f * (c - 1.0f)) * read(baseDelay - excursion * c);
            }
            writeIndex = (writeIndex + 1) % history.size();
            // Dividing by 1 + xt keeps the level when both microphones carry the same signal.
            outA[i]    = l * (mic[0] + xt * mic[1]) / (1.0f + xt);
            outB[i]    = l * (xt * mic[0] + mic[1]) / (1.0f + xt);
        }
    }

private:
    float smooth(Glide& g)
    {
        g.current = g.target + coefficient * (g.current - g.target);
        // Lands exactly on the target instead of creeping towards it.
        if (std::fabs(g.current - g.target) < 1e-7f) {
            g.current = g.target;
        }
        return g.current;
    }

    float at(std::ptrdiff_t age) const
    {
        const auto size = static_cast<std::ptrdiff_t>(history.size());
        // C++'s remainder keeps the dividend's sign, hence the added size: index 3, age 5, size
        // 128 gives -2, then 126.
        return history[static_cast<std::size_t>(
            ((static_cast<std::ptrdiff_t>(writeIndex) - age) % size + size) % size)];
    }

    float read(float delay) const
    {
        // Needs a delay of at least 1, since it also reads the sample one newer than n.
        const float whole = std::floor(delay);
        const float t     = delay - whole;
        const auto  n     = static_cast<std::ptrdiff_t>(whole);
        const float ym1 = at(n - 1), y0 = at(n), y1 = at(n + 1), y2 = at(n + 2);
        const float c1 = 0.5f * (y1 - ym1);
        const float c2 = ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
        const float c3 = 0.5f * (y2 - ym1) + 1.5f * (y0 - y1);
        return y0 + t * (c1 + t * (c2 + t * c3));
    }

    float              sampleRate;
    float              baseDelay;
    float              coefficient;
    std::vector<float> history;
    std::size_t        writeIndex = 0;
};

} // namespace halvory::bench
