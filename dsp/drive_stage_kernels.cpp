// The stage's kernels (drive_stage_frames.hpp), compiled once per lane set: each inclusion sits
// in that set's namespace and target region, and a scalar set serves the rest.

#include "drive_stage_kernels.hpp"

#include "bit_cast.hpp"
#include "fused_multiply_add.hpp"

#include "lane_pair.hpp"
#if defined(__x86_64__)
#include "lanes_x86.hpp"
#elif defined(__aarch64__)
#include "lanes_neon.hpp"
#endif
#include "vector_target.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace halvory::drive
{

// One frame at a time, with the operations the lane sets have; the fused multiply-add by the
// given policy, rounded once as the lane sets' is.
template <class Fma> struct ScalarLanes
{
    using F                              = float;
    using M                              = bool;
    static constexpr std::int32_t kWidth = 1;

    HALVORY_LANE static F    splat(float x) { return x; }
    HALVORY_LANE static F    zero() { return 0.0f; }
    HALVORY_LANE static F    load(const float* p) { return *p; }
    HALVORY_LANE static void store(float* p, F v) { *p = v; }
    HALVORY_LANE static F    add(F a, F b) { return a + b; }
    HALVORY_LANE static F    sub(F a, F b) { return a - b; }
    HALVORY_LANE static F    mul(F a, F b) { return a * b; }
    HALVORY_LANE static F    div(F a, F b) { return a / b; }
    HALVORY_LANE static F    sqrt(F v) { return __builtin_sqrtf(v); }
    HALVORY_LANE static F    mulAdd(F a, F b, F c) { return Fma::apply(a, b, c); }
    HALVORY_LANE static F    andNotBits(F a, F b)
    {
        return bitCast<float>(~bitCast<std::uint32_t>(a) & bitCast<std::uint32_t>(b));
    }
    HALVORY_LANE static M lessThan(F a, F b) { return a < b; }
    HALVORY_LANE static F select(M m, F yes, F no) { return m ? yes : no; }
};

// The streams the filters read, each at its frame's place in the chunk.
enum Stream : int
{
    kInput,
    kTwice0,
    kTwice1,
    kShaped0,
    kShaped1,
    kShaped2,
    kShaped3,
    kLowered0,
    kLowered1,
    kStreams,
    kNone = -1,
};

// coefficient * (stream a at frame i + aOffset + stream b at frame i + bOffset); b may be none.
struct Tap
{
    float coefficient;
    int   a, aOffset, b, bOffset;
};

constexpr int kMiddle = kLowPassMiddle;

// The low-pass's tap k, for k in 0 to 2 kMiddle.
constexpr float lowPass(int k)
{
    return kLowPass[k <= kMiddle ? k : 2 * kMiddle - k];
}

// Twice the rate from the input: phase p is the sum over j of 2 h(2j + p) x(i - j) (the 2 makes
// up for the zeros between the input's samples), each phase folded on its own symmetry.
constexpr std::array<Tap, (kMiddle + 1) / 2> upEven()
{
    std::array<Tap, (kMiddle + 1) / 2> t{};
    for (int j = 0; j < (kMiddle + 1) / 2; ++j) {
        t[static_cast<std::size_t>(j)] = {2.0f * lowPass(2 * j), kInput, -j, kInput, -kMiddle + j};
    }
    return t;
}
constexpr std::array<Tap, (kMiddle + 1) / 2> upOdd()
{
    std::array<Tap, (kMiddle + 1) / 2> t{};
    for (int j = 0; j < (kMiddle - 1) / 2; ++j) {
        t[static_cast<std::size_t>(j)] = {2.0f * lowPass(2 * j + 1), kInput, -j, kInput,
                                          -(kMiddle - 1) + j};
    }
    t[(kMiddle - 1) / 2] = {2.0f * lowPass(kMiddle), kInput, -(kMiddle - 1) / 2, kNone, 0};
    return t;
}

// Back to the rate from twice it, y(i) = sum over k of h(k) c(2i + shift - k), with c's phases
// in `even` and `odd`, each tap folded with tap 2 kMiddle - k. With shift 1 the chain's delay
// comes to whole frames after the half-band.
constexpr std::array<Tap, kMiddle + 1> down(int even, int odd, int shift)
{
    std::array<Tap, kMiddle + 1> t{};
    const int                    m = kMiddle;
    for (int l = 0; l < (m + 1) / 2; ++l) {
        t[static_cast<std::size_t>(l)] = shift == 0 ? Tap{lowPass(2 * l), even, -l, even, -m + l}
                                                    : Tap{lowPass(2 * l), odd, -l, odd, -m + l};
    }
    for (int l = 0; l < (m - 1) / 2; ++l) {
        const int at = (m + 1) / 2 + l;
        t[static_cast<std::size_t>(at)] =
            shift == 0 ? Tap{lowPass(2 * l + 1), odd, -l - 1, odd, -m + l}
                       : Tap{lowPass(2 * l + 1), even, -l, even, -(m - 1) + l};
    }
    t[static_cast<std::size_t>(m)] = shift == 0 ? Tap{lowPass(m), odd, -(m + 1) / 2, kNone, 0}
                                                : Tap{lowPass(m), even, -(m - 1) / 2, kNone, 0};
    return t;
}

// Four times the rate from twice it: phases 0 and 2, each the sum of the ten taps at odd
// distances from the half-band's centre over twice's sample 2i or 2i + 1 and the nine before.
constexpr std::array<Tap, 5> halfUp(bool second)
{
    std::array<Tap, 5> t{};
    // Twice's sample 2i + o lies in phase o mod 2, at frame i + floor(o / 2).
    auto place = [](int o, int& stream, int& offset) {
        const int p = ((o % 2) + 2) % 2;
        stream      = p == 0 ? kTwice0 : kTwice1;
        offset      = (o - p) / 2;
    };
    const int last = second ? 1 : 0;
    for (int j = 0; j < 5; ++j) {
        int a = 0, ao = 0, b = 0, bo = 0;
        place(last - j, a, ao);
        place(last - 9 + j, b, bo);
        t[static_cast<std::size_t>(j)] = {2.0f * kHalfBand[j], a, ao, b, bo};
    }
    return t;
}

// Twice the rate from four times it: c(m) = sum over j of g(2j) (w(2m - 2j) + w(2m - 18 + 2j))
// + w(2m - 9) / 2, for m = 2i (second false) or 2i + 1.
constexpr std::array<Tap, 6> halfDown(bool second)
{
    std::array<Tap, 6> t{};
    // Four times's sample 4i + o lies in phase o mod 4, at frame i + floor(o / 4).
    auto place = [](int o, int& stream, int& offset) {
        const int p = ((o % 4) + 4) % 4;
        stream      = kShaped0 + p;
        offset      = (o - p) / 4;
    };
    const int m = second ? 2 : 0;
    for (int j = 0; j < 5; ++j) {
        int a = 0, ao = 0, b = 0, bo = 0;
        place(m - 2 * j, a, ao);
        place(m - 18 + 2 * j, b, bo);
        t[static_cast<std::size_t>(j)] = {kHalfBand[j], a, ao, b, bo};
    }
    int c = 0, co = 0;
    place(m - 9, c, co);
    t[5] = {0.5f, c, co, kNone, 0};
    return t;
}

constexpr auto               kUpEven          = upEven();
constexpr auto               kUpOdd           = upOdd();
constexpr std::array<Tap, 5> kHalfUp0         = halfUp(false);
constexpr std::array<Tap, 5> kHalfUp2         = halfUp(true);
constexpr std::array<Tap, 6> kHalfDown0       = halfDown(false);
constexpr std::array<Tap, 6> kHalfDown1       = halfDown(true);
constexpr auto               kDownFromLowered = down(kLowered0, kLowered1, 1);
constexpr auto               kDownFromTwice   = down(kShaped0, kShaped1, 0);
static_assert(kMiddle % 4 == 1, "the chain's delays add up to whole frames for this length");

} // namespace halvory::drive

// clang-format would break the table's line continuation.
// clang-format off
#define HALVORY_DRIVE_KERNEL(name, method, gliding)                                                \
    [[gnu::noinline]] void name(DriveStage& d, float* samples, std::uint32_t n) noexcept           \
    {                                                                                              \
        renderDrive<DriveStage::Method::method, gliding>(d, samples, n);                           \
    }
#define HALVORY_DRIVE_KERNELS                                                                      \
    HALVORY_DRIVE_KERNEL(driveFour, fourTimes, false)                                   \
    HALVORY_DRIVE_KERNEL(driveFourGliding, fourTimes, true)                             \
    HALVORY_DRIVE_KERNEL(driveFourAntiderivative, fourTimesAntiderivative, false)                  \
    HALVORY_DRIVE_KERNEL(driveFourAntiderivativeGliding, fourTimesAntiderivative, true)            \
    HALVORY_DRIVE_KERNEL(driveTwo, twoTimes, false)                                                \
    HALVORY_DRIVE_KERNEL(driveTwoGliding, twoTimes, true)                                          \
    HALVORY_DRIVE_KERNEL(driveTwoAntiderivative, twoTimesAntiderivative, false)                    \
    HALVORY_DRIVE_KERNEL(driveTwoAntiderivativeGliding, twoTimesAntiderivative, true)              \
    HALVORY_DRIVE_KERNEL(driveAntiderivative, antiderivative, false)                               \
    HALVORY_DRIVE_KERNEL(driveAntiderivativeGliding, antiderivative, true)                         \
    const DriveKernels kDriveKernels = {{                                                          \
        {driveFour, driveFourGliding},                                       \
        {driveFourAntiderivative, driveFourAntiderivativeGliding},                                 \
        {driveTwo, driveTwoGliding},                                                               \
        {driveTwoAntiderivative, driveTwoAntiderivativeGliding},                                   \
        {driveAntiderivative, driveAntiderivativeGliding},                                         \
    }};
// clang-format on

namespace halvory::scalar
{
using Lanes = drive::ScalarLanes<RoundToOddFma>;
using Tail  = Lanes;
#include "drive_stage_frames.hpp"
HALVORY_DRIVE_KERNELS
float silenceOf(DriveStage::Method method, float g, float b) noexcept
{
    return silenceFor(method, g, b);
}
float makeupOf(float g, float b) noexcept
{
    return makeupThrough<Tail>(g, b);
}
} // namespace halvory::scalar

#if defined(__x86_64__)

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
HALVORY_BEGIN_TARGET(HALVORY_AVX512_TARGETS)
namespace halvory::avx512
{
using Lanes = lanes::Avx512;
using Tail  = drive::ScalarLanes<HardwareFma>;
#include "drive_stage_frames.hpp"
HALVORY_DRIVE_KERNELS
} // namespace halvory::avx512
HALVORY_END_TARGET
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

HALVORY_BEGIN_TARGET(HALVORY_AVX2_TARGETS)
namespace halvory::avx2
{
using Lanes = lanes::Avx2;
using Tail  = drive::ScalarLanes<HardwareFma>;
#include "drive_stage_frames.hpp"
HALVORY_DRIVE_KERNELS
} // namespace halvory::avx2
HALVORY_END_TARGET

namespace halvory::sse2
{
using Lanes = lanes::Sse2SoftwareFma;
using Tail  = drive::ScalarLanes<RoundToOddFma>;
#include "drive_stage_frames.hpp"
HALVORY_DRIVE_KERNELS
} // namespace halvory::sse2

#elif defined(__aarch64__)

namespace halvory::neon
{
using Lanes = lanes::Neon;
using Tail  = drive::ScalarLanes<HardwareFma>;
#include "drive_stage_frames.hpp"
HALVORY_DRIVE_KERNELS
} // namespace halvory::neon

#endif
