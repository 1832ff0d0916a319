#pragma once

// The block kernels of DriveStage, one set per lane set (drive_stage_kernels.cpp), and the
// coefficients of its filters.

#include "drive_stage.hpp"

#include <cstdint>

namespace halvory
{
namespace drive
{

// The low-pass at twice the rate: 43 taps of a Kaiser-windowed sinc (beta 8) cut at 3/8 of the
// rate, flat within 0.001 dB to a quarter of the rate, 80 dB down from half of it. Symmetric:
// tap k is tap 42 - k; these are taps 0 to 21. Taps 5 and 13 fall on zeros of the sinc.
inline constexpr int   kLowPassMiddle               = 21;
inline constexpr float kLowPass[kLowPassMiddle + 1] = {
    -1.35664404e-05f, -0.000116924981f,
    -0.00010236106f,  0.000366917287f,
    0.000841439934f,  0.0f,
    -0.00214080373f,  -0.0024438689f,
    0.001908359f,     0.00700200442f,
    0.00367900706f,   -0.00916511938f,
    -0.0159167517f,   0.0f,
    0.027411351f,     0.027475208f,
    -0.0196503457f,   -0.0693964213f,
    -0.0376053974f,   0.108776338f,
    0.29159236f,      0.374997139f,
};
// The half-band from twice to four times the rate: 19 taps of a Kaiser-windowed sinc (beta 8),
// 53 dB down from three quarters of the lower rate, where only the curve's high harmonics lie.
// Its taps at even distances from the centre are zero, the centre is 1/2, and these are the
// taps at distances 9, 7, 5, 3 and 1, on each side.
inline constexpr float kHalfBand[5] = {
    8.27243639e-05f, -0.00297148083f, 0.0182014778f, -0.0692344531f, 0.303921729f,
};

} // namespace drive

using DriveKernel = void (*)(DriveStage& stage, float* samples, std::uint32_t frames) noexcept;

// Indexed by the method, then by whether the controls glide.
struct DriveKernels
{
    DriveKernel render[5][2];
};

// The kernels of `path`; the scalar ones for the scalar paths.
const DriveKernels& driveKernelsFor(ArithmeticPath path) noexcept;

namespace scalar
{
extern const DriveKernels kDriveKernels;
// What the curve gives for silence at gain g and bias b, bit for bit as the kernels compute it.
float silenceOf(DriveStage::Method method, float g, float b) noexcept;
} // namespace scalar
#if defined(__x86_64__)
namespace avx512
{
extern const DriveKernels kDriveKernels;
}
namespace avx2
{
extern const DriveKernels kDriveKernels;
}
namespace sse2
{
extern const DriveKernels kDriveKernels;
}
#elif defined(__aarch64__)
namespace neon
{
extern const DriveKernels kDriveKernels;
}
#endif

} // namespace halvory
