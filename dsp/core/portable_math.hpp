#pragma once

#include "core/bit_cast.hpp"
#include "core/float_control_guard.hpp"
#include "core/no_fast_math.hpp"

#include <cstdint>

namespace halvory
{

// The cabinet's bits are its own: libm differs from one C library and one architecture to
// another by an ulp here and there, and follows the caller's rounding mode. What the cabinet
// computes is written out here in plain operations (+, -, *, / and conversions, each rounded
// once as IEEE 754 defines it, never fused), evaluated under RoundToNearestGuard, so that they
// give the same bits on every platform and in every rounding mode of the host's thread.

// Round-to-nearest for its lifetime; the rest of the control register (flush-to-zero, the
// exception masks) stays as the caller set it, and the whole register is restored at the end.
class RoundToNearestGuard
{
public:
    using Register = FloatControlGuard::Register;
#if defined(__aarch64__)
    static constexpr Register kRoundingMode = Register{3} << 22; // FPCR.RMode
#elif defined(__x86_64__)
    static constexpr Register kRoundingMode = Register{3} << 13; // MXCSR.RC
#else
    static constexpr Register kRoundingMode = 0;
#endif

    // Writing the register costs more than reading it, and hosts run in round-to-nearest: the
    // guard writes only when the caller is in another mode.
    RoundToNearestGuard() noexcept : saved(FloatControlGuard::read())
    {
        if ((saved & kRoundingMode) != 0) {
            FloatControlGuard::write(saved & ~kRoundingMode);
        }
        __asm__ __volatile__("" : : : "memory");
    }
    ~RoundToNearestGuard()
    {
        __asm__ __volatile__("" : : : "memory");
        if ((saved & kRoundingMode) != 0) {
            FloatControlGuard::write(saved);
        }
    }
    RoundToNearestGuard(const RoundToNearestGuard&)            = delete;
    RoundToNearestGuard& operator=(const RoundToNearestGuard&) = delete;

    // A value that arrived in a register, handed to the guarded arithmetic through memory: the
    // compiler cannot compute with it before the guard has set the rounding mode.
    template <class T> static T pinned(T value) noexcept
    {
        __asm__ __volatile__("" : "+m"(value));
        return value;
    }

private:
    Register saved;
};

namespace portable
{

// 1 / n!, computed when compiling (in round-to-nearest, as constant expressions are).
struct InverseFactorials
{
    double of[27];
    constexpr InverseFactorials() : of{}
    {
        double value = 1.0;
        for (int n = 0; n < 27; ++n) {
            of[n] = value;
            value /= static_cast<double>(n + 1);
        }
    }
};
inline constexpr InverseFactorials kInverseFactorials{};

// x rounded to a whole number, halves away from zero, for |x| < 2^62. Exact in any mode.
inline std::int64_t roundedToWhole(double x) noexcept
{
    const auto   whole    = static_cast<std::int64_t>(x); // toward zero
    const double fraction = x - static_cast<double>(whole);
    return whole + (fraction >= 0.5 ? 1 : 0) - (fraction <= -0.5 ? 1 : 0);
}

// The smallest whole number not below x, for x >= 0 (NaN and infinity pass). Exact in any mode;
// clang calls libm's ceilf for std::ceil where GCC does not.
inline float ceiling(float x) noexcept
{
    if (!(x < 8388608.0f)) { // 2^23: from here on every float is whole
        return x;
    }
    const auto whole = static_cast<float>(static_cast<std::int32_t>(x));
    return whole < x ? whole + 1.0f : whole;
}

// e^x to within an ulp or so; for |x| below 2^-20, where the motors' retentions lie, it is
// 1 + x + x^2 / 2 + ... rounded once at the end. Below -708 it gives 0 where a subnormal
// would be due.
inline double exponential(double x) noexcept
{
    if (!(x >= -708.0)) {
        return x == x ? 0.0 : x; // NaN stays NaN
    }
    if (x > 709.0) {
        return __builtin_inf();
    }
    // x = k ln 2 + r with |r| <= ln 2 / 2. ln 2 is split so that k * kLn2High is exact.
    constexpr double   kLn2High    = 6.93147180369123816490e-01;
    constexpr double   kLn2Low     = 1.90821492927058770002e-10;
    constexpr double   kInverseLn2 = 1.44269504088896338700e+00;
    const std::int64_t k           = roundedToWhole(x * kInverseLn2);
    const auto         kd          = static_cast<double>(k);
    const double       r           = (x - kd * kLn2High) - kd * kLn2Low;
    // e^r - 1 by its Taylor series to r^14 / 14!, below 2^-60 for |r| <= ln 2 / 2.
    double p = kInverseFactorials.of[14];
    for (int n = 13; n >= 2; --n) {
        p = kInverseFactorials.of[n] + r * p;
    }
    p = r + (r * r) * p;
    // 2^k, built from its bits: k lies within [-1022, 1023] here.
    const auto   bits  = static_cast<std::uint64_t>(k + 1023) << 52;
    const double scale = bitCast<double>(bits);
    return (1.0 + p) * scale;
}

// e^x rounded to float.
inline float exponential(float x) noexcept
{
    return static_cast<float>(exponential(static_cast<double>(x)));
}

// ln x for a positive, finite, normal x: x = m 2^e with m in [sqrt(1/2), sqrt(2)), and
// ln m = 2 atanh(s), s = (m - 1) / (m + 1), whose series to s^25 is below 2^-64 for |s| < 0.172.
inline double naturalLogarithm(double x) noexcept
{
    const auto bits     = bitCast<std::uint64_t>(x);
    int        exponent = static_cast<int>(bits >> 52) - 1023;
    double     m        = bitCast<double>((bits & 0x000fffffffffffffull) | 0x3ff0000000000000ull);
    if (m > 1.4142135623730951) {
        m *= 0.5;
        exponent += 1;
    }
    const double s  = (m - 1.0) / (m + 1.0);
    const double s2 = s * s;
    double       p  = 1.0 / 25.0;
    for (int n = 23; n >= 1; n -= 2) {
        p = 1.0 / static_cast<double>(n) + s2 * p;
    }
    constexpr double kLn2 = 6.93147180559945286227e-01;
    return static_cast<double>(exponent) * kLn2 + 2.0 * s * p;
}

// The common logarithm of a positive, finite, normal float, rounded to float. Exact at 1. A
// normal float is as normal a double, with the same mantissa and exponent.
inline float commonLogarithm(float x) noexcept
{
    if (!(x > 0.0f)) {
        return x == 0.0f ? -__builtin_inff() : __builtin_nanf("");
    }
    constexpr double kInverseLn10 = 4.34294481903251816668e-01;
    return static_cast<float>(naturalLogarithm(static_cast<double>(x)) * kInverseLn10);
}

// The Taylor series of sin x / x and of cos x, by Horner's rule in x^2, to their terms in
// x^(odd) / odd! and x^(odd + 1) / (odd + 1)!.
struct SineCosine
{
    double sine;
    double cosine;
};
inline SineCosine sineOverXAndCosineSeries(double x2, int odd) noexcept
{
    double sine   = kInverseFactorials.of[odd];
    double cosine = kInverseFactorials.of[odd + 1];
    for (int n = odd - 2; n >= 1; n -= 2) {
        sine = kInverseFactorials.of[n] - x2 * sine;
    }
    for (int n = odd - 1; n >= 0; n -= 2) {
        cosine = kInverseFactorials.of[n] - x2 * cosine;
    }
    return {sine, cosine};
}

// tan x for x in [0, 1.5], rounded to float: sine over cosine, each by its Taylor series.
inline float tangent(float x) noexcept
{
    const auto xd = static_cast<double>(x);
    // To x^25 / 25! and x^26 / 26!, below 2^-60 of the result for x <= 1.5.
    const SineCosine series = sineOverXAndCosineSeries(xd * xd, 25);
    return static_cast<float>(xd * series.sine / series.cosine);
}

// The sine and cosine of an angle in turns, each to within about 2^-52, for |turns| < 2^50:
// the angle within an eighth of a turn of the nearest quarter, by the Taylor series to its 17th
// and 18th powers (below 2^-56 there), then turned by that quarter exactly. For drawing the
// rotors, where an angle comes in turns.
inline SineCosine sineCosineOfTurns(double turns) noexcept
{
    const std::int64_t quarter = roundedToWhole(turns * 4.0); // exact: a power of two
    const double       rest    = turns - static_cast<double>(quarter) * 0.25;
    constexpr double   kTwoPi  = 6.28318530717958647693;
    const double       x       = rest * kTwoPi;
    const SineCosine   series  = sineOverXAndCosineSeries(x * x, 17);
    const double       sine    = series.sine * x;
    const double       cosine  = series.cosine;
    // The quarter's rotation, for negative quarters too.
    switch (static_cast<unsigned>(quarter) & 3u) {
    case 1: return {cosine, -sine};
    case 2: return {-sine, -cosine};
    case 3: return {-cosine, sine};
    default: return {sine, cosine};
    }
}

} // namespace portable
} // namespace halvory
