/*
 * Computes the stereo output one frame at a time in scalar code. A ring of past input is read at
 * two delays that swing with the rotor's angle, one per microphone; the reads are scaled, mixed
 * into each other and levelled. Glides and the write position carry over between render() calls,
 * so splitting a signal into blocks does not change the output. Targets from setControls() are
 * approached gradually unless settle() follows.
 */
#include "reference_model.hpp"

#include <cmath>

namespace halvory::test
{

ReferenceRotary::ReferenceRotary(float rate) : sampleRate_(rate)
{
    // At 48000 Hz the product is about 41.98, so the base delay is 44 samples. The longest delay
    // is 44 + 36 = 80, which requires 84 slots and gives a ring of 128.
    const float product        = rate * 0.0008746356f;
    baseDelay_                 = std::ceil(product) + 2.0f;
    const float       sum      = rate * 0.00075f + baseDelay_;
    const std::size_t required = static_cast<std::size_t>(std::floor(sum)) + 4;
    std::size_t       length   = 1;
    while (length < required) {
        length *= 2;
    }
    history_.assign(length, 0.0f);
    const float coefficient = std::exp(-1000.0f / (rate * 20.0f));
    for (Glide* g : {&depth_, &micAngle_, &crosstalk_, &doppler_, &level_}) {
        g->coefficient = coefficient;
    }
    setControls(0.4f, 90.0f, 0.3f, -8.0f, 0.0f);
    settle();
}

void ReferenceRotary::setControls(float depth, float micAngleDegrees, float crosstalk,
                                  float levelDb, float dopplerMs)
{
    depth_.target     = std::fmin(std::fmax(depth, 0.0f), 1.0f);
    micAngle_.target  = micAngleDegrees > 180.0f ? 0.5f
                        : micAngleDegrees < 0.0f ? 0.0f
                                                 : micAngleDegrees * 0.0027777778f;
    crosstalk_.target = std::fmin(std::fmax(crosstalk, 0.0f), 1.0f);
    // -60 dB and below is full silence; the default -8 dB gives a factor of about 0.398.
    level_.target     = levelDb <= -60.0f ? 0.0f
                        : levelDb > 12.0f ? 3.981072f
                                          : std::exp(levelDb * 0.115129255f);
    doppler_.target   = std::fmin(std::fmax(dopplerMs, 0.0f), 0.75f);
}

void ReferenceRotary::settle()
{
    for (Glide* g : {&depth_, &micAngle_, &crosstalk_, &doppler_, &level_}) {
        g->current = g->target;
    }
}

float ReferenceRotary::Glide::step()
{
    const float d    = current - target;
    float       next = std::fmaf(coefficient, d, target);
    // A step too small to change the float would stall the glide short of its target, so it lands
    // there instead.
    if (next == current || std::fabs(d) < 1e-7f) {
        next = target;
    }
    current = next;
    return next;
}

float ReferenceRotary::readCatmullRom(float delay) const
{
    const long long size      = static_cast<long long>(history_.size());
    const long long whole     = static_cast<long long>(delay);
    const float     t         = delay - static_cast<float>(whole);
    auto            framesAgo = [&](long long age) {
        // With 128 slots, newest_ = 0 and age 3, the signed remainder is -3, and adding the size
        // gives slot 125.
        long long slot = (static_cast<long long>(newest_) - age) % size;
        if (slot < 0) {
            slot += size;
        }
        return history_[static_cast<std::size_t>(slot)];
    };
    const float y0 = framesAgo(whole);
    // A whole delay returns the stored sample itself; the cubic would let a neighbour's NaN
    // through even at t = 0.
    if (t == 0.0f) {
        return y0;
    }
    const float ym1 = framesAgo(whole - 1);
    const float y1  = framesAgo(whole + 1);
    const float y2  = framesAgo(whole + 2);

    const float e  = std::fmaf(-2.5f, y0, 2.0f * y1);
    float       d0 = y0 - y1;
    const float d2 = y2 - ym1;
    const float d1 = y1 - ym1;
    d0             = 1.5f * d0;
    const float c3 = std::fmaf(0.5f, d2, d0);
    const float s  = ym1 + e;
    const float c2 = std::fmaf(-0.5f, y2, s);
    float       r  = std::fmaf(t, c3, c2);
    r              = t * r;
    r              = std::fmaf(0.5f, d1, r);
    return std::fmaf(t, r, y0);
}

namespace
{

struct Cosine
{
    float c;
    // Kept apart because near an angle of zero, subtracting 1 from the rounded c would lose most
    // of its digits.
    float cMinusOne;
};

Cosine polynomialCosine(float a)
{
    auto poly = [](float y) {
        float p = std::fmaf(-y, 2.605e-7f, 2.47609e-5f);
        p       = std::fmaf(y, p, -0.0013888397f);
        p       = std::fmaf(y, p, 0.04166664f);
        return std::fmaf(y, p, -0.5f);
    };
    if (std::fabs(a) <= 1.5707964f) {
        const float y = a * a;
        const float q = y * poly(y);
        return {q + 1.0f, q};
    }
    // Past a quarter turn cos(a) = -cos(pi - |a|), which keeps the polynomial's argument small: a
    // = 3 is evaluated at b = 0.1416.
    const float b = std::copysign(3.1415927f, a) - a;
    const float y = b * b;
    const float c = -std::fmaf(y, poly(y), 1.0f);
    return {c, c - 1.0f};
}

} // namespace

void ReferenceRotary::render(const float* audio, const float* position, float* outA, float* outB,
                             std::size_t frames)
{
    for (std::size_t i = 0; i < frames; ++i) {
        const float x = position[i];
        const float s = audio[i];
        float       p = 0.0f;
        if (std::isfinite(x)) {
            const float u = x * 0.1f;
            const float f = u - std::floor(u);
            // A tiny negative position can make f round up to 1.0, which is the same angle as 0.
            p             = f < 1.0f ? f : 0.0f;
        }
        // Written before the reads, so age 0 is the current sample; newest_ moves on only after
        // both reads.
        history_[newest_] = s;

        const float D     = doppler_.step();
        const float depth = depth_.step();
        const float r     = sampleRate_ * 0.001f;
        const float E     = r * D;
        const float m     = micAngle_.step();
        const float h     = m * 0.5f;
        const float g     = depth * 0.5f;

        const float  u1     = p + h;
        const float  a1     = (u1 - std::floor(u1 + 0.5f)) * 6.2831855f;
        const Cosine c1     = polynomialCosine(a1);
        // Facing the microphone (cosine 1) the delay is shortest and the gain 1; facing away the
        // delay is longest and the gain 1 - depth, 0.6 at a depth of 0.4.
        const float  delay1 = std::fmaf(-E, c1.c, baseDelay_);
        const float  gain1  = std::fmaf(g, c1.cMinusOne, 1.0f);
        const float  A      = gain1 * readCatmullRom(delay1);

        const float  u2     = p - h;
        const float  a2     = (u2 - std::floor(u2 + 0.5f)) * 6.2831855f;
        const Cosine c2     = polynomialCosine(a2);
        const float  delay2 = std::fmaf(-E, c2.c, baseDelay_);
        const float  gain2  = std::fmaf(g, c2.cMinusOne, 1.0f);
        const float  B      = gain2 * readCatmullRom(delay2);

        const float xt = crosstalk_.step();
        const float L  = level_.step();
        newest_        = (newest_ + 1) % history_.size();

        const float X    = std::fmaf(xt, B, A);
        const float Y    = std::fmaf(xt, A, B);
        // Dividing by 1 + xt keeps the level when A and B are equal: at xt = 0.3 both sums are 1.3
        // times A, and norm undoes that.
        const float norm = 1.0f / (1.0f + xt);
        outA[i]          = L * (norm * X);
        outB[i]          = L * (norm * Y);
    }
}

} // namespace halvory::test
