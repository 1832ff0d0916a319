#pragma once

// The amplifier's filters (drive_stage.hpp): their coefficients, and each polyphase filter of
// the chain as a table of folded taps over the streams, built when compiling. The kernels
// (drive_stage_frames.hpp) sum the taps of a table over whole streams.

#include <array>
#include <cstddef>

namespace halvory::drive
{

// The low-pass at twice the rate: 35 taps, fitted by least squares so that through it twice
// (in and out) and through the tubes' own low-pass at four times the rate, cos^2(pi f / 4 fs)
// (the phase inverter's two-sample mean and the pair's one-sample mean), the chain is flat
// within 0.011 dB to a quarter of the rate, 66 dB down from half of it, and rolls off between
// as a Kaiser-windowed sinc cut at 3/8 of the rate would alone. Symmetric: tap k is tap 34 - k;
// these are taps 0 to 17.
inline constexpr int   kLowPassMiddle               = 17;
inline constexpr float kLowPass[kLowPassMiddle + 1] = {
    0.000181039373f, 3.33426651e-05f, -0.000964280858f, -0.0014201575f, 0.00111428183f,
    0.00498073315f,  0.00304135471f,  -0.00736237084f,  -0.0139992125f, -0.000485916389f,
    0.0255773626f,   0.027230233f,    -0.0183903314f,   -0.0699514225f, -0.0410139784f,
    0.106531493f,    0.294466943f,    0.380861729f,
};
// The half-band from twice to four times the rate: 19 taps of a Kaiser-windowed sinc (beta 8),
// 53 dB down from three quarters of the lower rate, where only the curve's high harmonics lie.
// Its taps at even distances from the centre are zero, the centre is 1/2, and these are the
// taps at distances 9, 7, 5, 3 and 1, on each side.
inline constexpr float kHalfBand[5] = {
    8.27243639e-05f, -0.00297148083f, 0.0182014778f, -0.0692344531f, 0.303921729f,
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

inline constexpr int kMiddle = kLowPassMiddle;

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
// in `even` and `odd`, each tap folded with tap 2 kMiddle - k. The shift picks the half frame
// that makes the chain's delay whole.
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

// Twice the rate from four times it: c(m) = sum over j of g(2j) (w(2m - 1 - 2j)
// + w(2m - 19 + 2j)) + w(2m - 10) / 2, for m = 2i (second false) or 2i + 1: the pair's stream
// taken a sample late, so that with the tubes' own delay of one sample the chain's comes to
// whole frames.
constexpr std::array<Tap, 6> halfDown(bool second)
{
    std::array<Tap, 6> t{};
    // Four times's sample 4i + o lies in phase o mod 4, at frame i + floor(o / 4).
    auto place = [](int o, int& stream, int& offset) {
        const int p = ((o % 4) + 4) % 4;
        stream      = kShaped0 + p;
        offset      = (o - p) / 4;
    };
    const int m = (second ? 2 : 0) - 1;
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

inline constexpr auto               kUpEven    = upEven();
inline constexpr auto               kUpOdd     = upOdd();
inline constexpr std::array<Tap, 5> kHalfUp0   = halfUp(false);
inline constexpr std::array<Tap, 5> kHalfUp2   = halfUp(true);
inline constexpr std::array<Tap, 6> kHalfDown0 = halfDown(false);
inline constexpr std::array<Tap, 6> kHalfDown1 = halfDown(true);
// The filters' delays at four times the rate: 2 x 2 kMiddle through the low-passes, 9 + 9
// through the half-bands, 1 in the tubes (drive_stage_frames.hpp: a half in the phase inverter,
// a half in the pair's mean) and 1 as the half-band takes the pair's stream; shift 0 adds none,
// 88 in all, 22 frames.
inline constexpr auto kDownFromLowered = down(kLowered0, kLowered1, 0);
static_assert(kMiddle % 4 == 1, "the chain's delays add up to whole frames for this length");

} // namespace halvory::drive
