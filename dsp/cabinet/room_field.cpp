#include "cabinet/room_field.hpp"

#include "core/portable_math.hpp"
#include "core/units.hpp"

namespace halvory
{
namespace
{

// What the field adds at `room` 1, against the rotors' bands: with the microphones at their
// default distance, about as much energy as the direct sound carries.
constexpr float kFieldLevel = 0.35f;
// 1 / sqrt(8): the Hadamard matrix of eight, scaled to be orthogonal.
constexpr float kOrthogonalScale = 0.35355339f;
// Signs of the input into each line and of each line into each microphone: three rows of the
// Hadamard matrix, so that the two microphones take sums orthogonal to each other and to the
// way the sound came in.
constexpr float kIntoLine[RoomField::kLines] = {1, 1, -1, 1, -1, -1, 1, -1};
constexpr float kToA[RoomField::kLines]      = {1, -1, 1, -1, 1, -1, 1, -1};
constexpr float kToB[RoomField::kLines]      = {1, 1, -1, -1, 1, 1, -1, -1};

// The smoothers' step in two roundings.
struct SeparateMultiplyAdd
{
    [[gnu::always_inline]] static inline float apply(float a, float b, float c) noexcept
    {
        return a * b + c;
    }
};

} // namespace

void RoomField::prepare(float rate, float smootherCoefficient)
{
    // The share that one pass keeps at low frequencies, 10^(-3 seconds / decay), and the extra
    // share the two-tap average keeps at the dulling frequency: as much again, so the highs
    // there decay in half the time. |(1 - k) + k e^(-jw)|^2 = 1 - 2 k (1 - k) (1 - cos w).
    const float     dullingHz        = kDullingHz < 0.45f * rate ? kDullingHz : 0.45f * rate;
    const float     t                = portable::tangent(kPi * dullingHz / rate);
    const float     oneMinusCos      = 2.0f * t * t / (1.0f + t * t);
    constexpr float kNepersPerDecade = 2.30258509f;
    minimumDelayFrames               = 0xffffffffu;
    for (int i = 0; i < kLines; ++i) {
        Line&       line    = lines[i];
        const float frames  = portable::ceiling(kLineMetres[i] * (rate / kSpeedOfSound));
        line.delay          = frames > 1.0f ? static_cast<std::uint32_t>(frames) : 1u;
        const float seconds = static_cast<float>(line.delay) / rate;
        const float keep =
            portable::exponential(-3.0f * kNepersPerDecade * seconds / kDecaySeconds);
        const float q = (1.0f - keep * keep) / (2.0f * oneMinusCos);
        // k (1 - k) = q; the smaller root, and at most an even average.
        const float k = q < 0.25f ? 0.5f * (1.0f - __builtin_sqrtf(1.0f - 4.0f * q)) : 0.5f;
        line.newer    = kOrthogonalScale * keep * (1.0f - k);
        line.older    = kOrthogonalScale * keep * k;
        line.samples.assign(line.delay + 1u + 8u * kChunkFrames, 0.0f);
        minimumDelayFrames = line.delay < minimumDelayFrames ? line.delay : minimumDelayFrames;
    }
    for (ParameterSmoother* s : {&level, &hornGain, &drumGain}) {
        s->sampleRate  = rate;
        s->coefficient = smootherCoefficient;
    }
    reset();
}

void RoomField::reset() noexcept
{
    clearLines();
    resting = false;
    landGlides();
}

void RoomField::clearLines() noexcept
{
    for (Line& line : lines) {
        for (float& x : line.samples) {
            x = 0.0f;
        }
        line.write = line.delay + 1u;
    }
}

void RoomField::landGlides() noexcept
{
    level.snap();
    hornGain.snap();
    drumGain.snap();
}

void RoomField::setRoom(float share) noexcept
{
    level.target = kFieldLevel * clamped(share, 0.0f, 1.0f);
}

void RoomField::setRotorGains(float horn, float drum) noexcept
{
    hornGain.target = horn;
    drumGain.target = drum;
}

void RoomField::addTo(const float* hornBand, const float* drumBand, float* outA, float* outB,
                      std::uint32_t n) noexcept
{
    const bool gliding = !(level.settled() && hornGain.settled() && drumGain.settled());
    if (!gliding && level.target == 0.0f) {
        // Nothing of the room is heard: the lines rest, and start again from silence.
        if (!resting) {
            clearLines();
            resting = true;
        }
        return;
    }
    resting = false;
    if (gliding) {
        for (std::uint32_t i = 0; i < n; ++i) {
            levels[i] = level.stepWith<SeparateMultiplyAdd>();
            input[i]  = hornGain.stepWith<SeparateMultiplyAdd>() * hornBand[i] +
                       drumGain.stepWith<SeparateMultiplyAdd>() * drumBand[i];
        }
    } else {
        const float horn = hornGain.target, drum = drumGain.target;
        for (std::uint32_t i = 0; i < n; ++i) {
            input[i] = horn * hornBand[i] + drum * drumBand[i];
        }
    }
    for (std::uint32_t from = 0; from < n;) {
        const std::uint32_t left = n - from;
        const std::uint32_t m    = left < minimumDelayFrames ? left : minimumDelayFrames;
        runBlock(from, m, gliding, outA, outB);
        from += m;
    }
}

void RoomField::runBlock(std::uint32_t from, std::uint32_t m, bool gliding, float* outA,
                         float* outB) noexcept
{
    // Each line's output for the block, from what earlier blocks wrote.
    for (int l = 0; l < kLines; ++l) {
        Line& line = lines[l];
        if (line.write + m > line.samples.size()) {
            // The newest history to the front.
            const std::uint32_t keep = line.delay + 1u;
            float* const        s    = line.samples.data();
            for (std::uint32_t j = 0; j < keep; ++j) {
                s[j] = s[line.write - keep + j];
            }
            line.write = keep;
        }
        const float* const newer = line.samples.data() + line.write - line.delay;
        const float* const older = newer - 1;
        const float        a = line.newer, b = line.older;
        float* const       out = taken[l];
        for (std::uint32_t k = 0; k < m; ++k) {
            out[k] = a * newer[k] + b * older[k];
        }
    }
    // The microphones take the lines with their signs, summed in a fixed order.
    const float level0 = level.target;
    for (std::uint32_t k = 0; k < m; ++k) {
        float a = 0.0f, b = 0.0f;
        for (int l = 0; l < kLines; ++l) {
            a += kToA[l] * taken[l][k];
            b += kToB[l] * taken[l][k];
        }
        const float g = gliding ? levels[from + k] : level0;
        outA[from + k] += g * a;
        outB[from + k] += g * b;
    }
    // The orthogonal mix, by three stages of butterflies over the block, fed back with the
    // input.
    for (int span = 1; span < kLines; span *= 2) {
        for (int l = 0; l < kLines; l += 2 * span) {
            for (int j = l; j < l + span; ++j) {
                float* const x = taken[j];
                float* const y = taken[j + span];
                for (std::uint32_t k = 0; k < m; ++k) {
                    const float sum = x[k] + y[k], difference = x[k] - y[k];
                    x[k] = sum;
                    y[k] = difference;
                }
            }
        }
    }
    const float* const in = input + from;
    for (int l = 0; l < kLines; ++l) {
        float* const       to   = lines[l].samples.data() + lines[l].write;
        const float* const mix  = taken[l];
        const float        into = kIntoLine[l] * kOrthogonalScale;
        for (std::uint32_t k = 0; k < m; ++k) {
            to[k] = mix[k] + into * in[k];
        }
    }
    for (Line& line : lines) {
        line.write += m;
    }
}

} // namespace halvory
