#pragma once

// The block kernels of DriveStage, one set per lane set (drive_stage_kernels.cpp), and the
// coefficients of its filters.

#include "drive_stage.hpp"

#include <cstdint>

namespace halvory
{
namespace drive
{

// The low-pass at twice the rate: 35 taps of a Kaiser-windowed sinc (beta 6.5) cut at 3/8 of the
// rate, flat within 0.006 dB to a quarter of the rate, 66 dB down from half of it, which keeps
// what folds back far below 80 dB down. Symmetric: tap k is tap 34 - k; these are taps 0 to
// 17. Taps 1 and 9 fall on zeros of the sinc.
inline constexpr int   kLowPassMiddle               = 17;
inline constexpr float kLowPass[kLowPassMiddle + 1] = {
    0.00016277282f, 0.0f,           -0.000944446016f, -0.0013077223f, 0.00117335573f,
    0.00478285877f, 0.00272867386f, -0.00726002688f,  -0.0132985441f, 0.0f,
    0.0247849189f,  0.0255701728f,  -0.0187165029f,   -0.0673103109f, -0.0369770043f,
    0.107982881f,   0.291098952f,   0.375059932f,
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
// The makeup after the curve at gain g and bias b, bit for bit as the gliding kernels derive it.
float makeupOf(float g, float b) noexcept;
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
