#include "cabinet/room_field.hpp"

#include "cabinet/room_field_kernels.hpp"

#include "core/portable_math.hpp"
#include "core/units.hpp"

namespace halvory
{
namespace
{

// The field's level at `room` 1, against what the rotors radiate. At the defaults it leaves
// about 2 % of a still impulse's energy after the first 5 ms, enough for the room to ring on at
// each microphone for a tenth of a second and more. A held tone's level swings against the
// field's steady share as the horn turns, so a stronger field would dig holes into it.
constexpr float kFieldLevel = 0.5f;
} // namespace

void RoomField::prepare(float rate)
{
    // Each pass keeps 10^(-3 seconds / decay) of the lows, and its read averages two taps
    // `tapsApart` frames apart, whose response cos(pi f apart / rate) halves the power at the
    // dulling frequency: a quarter of the way round, rate / (4 apart).
    const std::int64_t apart =
        portable::roundedToWhole(static_cast<double>(rate / (4.0f * kDullingHz)));
    tapsApart                        = apart > 1 ? static_cast<std::uint32_t>(apart) : 1u;
    constexpr float kNepersPerDecade = 2.30258509f;
    minimumDelayFrames               = 0xffffffffu;
    for (int i = 0; i < kLines; ++i) {
        Line&       line    = lines[i];
        const float frames  = portable::ceiling(kLineMetres[i] * (rate / kSpeedOfSound));
        line.delay          = frames > 1.0f ? static_cast<std::uint32_t>(frames) : 1u;
        const float seconds = static_cast<float>(line.delay) / rate;
        const float keep =
            portable::exponential(-3.0f * kNepersPerDecade * seconds / kDecaySeconds);
        line.keep = kOrthogonalScale * 0.5f * keep;
        // The history a read takes, and room for many chunks after it before it moves back.
        line.samples.assign(line.delay + tapsApart + kLineChunks * kChunkFrames, 0.0f);
        minimumDelayFrames = line.delay < minimumDelayFrames ? line.delay : minimumDelayFrames;
    }
    reset();
}

void RoomField::reset() noexcept
{
    clearLines();
}

void RoomField::clearLines() noexcept
{
    for (Line& line : lines) {
        for (float& x : line.samples) {
            x = 0.0f;
        }
        line.write = line.delay + tapsApart;
    }
}

void RoomField::render(ArithmeticPath path, const Sources& from, const Levels& at, float* outA,
                       float* outB, std::uint32_t n) noexcept
{
    const bool gliding =
        at.roomAt != nullptr || at.hornGainAt != nullptr || at.drumGainAt != nullptr;
    if (gliding) {
        for (std::uint32_t i = 0; i < n; ++i) {
            levels[i]    = kFieldLevel * (at.roomAt != nullptr ? at.roomAt[i] : at.room);
            hornGains[i] = at.hornGainAt != nullptr ? at.hornGainAt[i] : at.hornGain;
            drumGains[i] = at.drumGainAt != nullptr ? at.drumGainAt[i] : at.drumGain;
        }
    }
    hornGain = at.hornGain;
    drumGain = at.drumGain;
    // The shares into the lines, the orthogonal mix's scale taken in.
    const Sources into = {from.hornBand,
                          from.hornUpper,
                          from.drumBand,
                          kOrthogonalScale * from.hornBandShare,
                          kOrthogonalScale * from.hornUpperShare,
                          kOrthogonalScale * from.drumShare};
    for (Line& line : lines) {
        if (line.write + n > line.samples.size()) {
            // The newest history to the front, which the reads reach back to.
            const std::uint32_t history = line.delay + tapsApart;
            float* const        s       = line.samples.data();
            for (std::uint32_t j = 0; j < history; ++j) {
                s[j] = s[line.write - history + j];
            }
            line.write = history;
        }
    }
    kernelsFor(path, kFieldKernels)
        .render[gliding ? 1 : 0](*this, into, kFieldLevel * at.room, outA, outB, n);
}

} // namespace halvory
