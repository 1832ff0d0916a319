#pragma once

// The block kernels of DriveStage, one set per lane set (drive_stage_kernels.cpp), and the
// coefficients of its filters.

#include "drive_stage.hpp"

#include <cstdint>

namespace halvory
{
namespace drive
{

// The low-pass at twice the rate: 47 taps of a Kaiser-windowed sinc (beta 9) cut at 3/8 of the
// rate, flat within 0.001 dB to a quarter of the rate, 90 dB down from half of it. Symmetric:
// tap k is tap 46 - k. Taps 7 and 15 fall on zeros of the sinc.
inline constexpr float kLowPass[24] = {
    1.16920137e-05f,  3.38928403e-05f, -4.52134955e-05f, -0.000242265174f,
    -0.000170297804f, 0.000535689353f, 0.00112554594f,   0.0f,
    -0.00256536249f,  -0.00282342592f, 0.0021418035f,    0.00767731154f,
    0.00395784574f,   -0.00970693305f, -0.0166418087f,   0.0f,
    0.0281090941f,    0.0279735476f,   -0.0198917389f,   -0.0699314699f,
    -0.0377662852f,   0.108982131f,    0.291733861f,     0.375004798f,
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

namespace scalar
{
extern const DriveKernels kDriveKernels;
}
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
