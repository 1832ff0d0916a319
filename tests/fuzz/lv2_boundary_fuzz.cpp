// libFuzzer target: raw bytes become a sequence of host calls on the LV2 boundary of a plugin,
// with any rate, any port binding (in place too), any bit pattern in controls, audio and
// position, blocks of up to 4096 frames, and any rounding mode and flush-to-zero setting of the
// calling thread. The first byte picks the plugin among every descriptor that the two modules'
// lv2_descriptor() hand out, and each port is what the plugin's own table in the glue says it
// is (lv2::Instance::isSignal and signalAt): an input, an output, the latency report or a
// control, wherever it sits, so the stereo-input cabinet's right input after the controls too.
// It prints a line per descriptor when it exits: how many inputs, instances, runs and frames
// each got.
//
// Every call goes to one instance per arithmetic path this CPU runs, each with its own copy of
// the buffers: the preferred path through the descriptor's run(), the others through
// Instance::runOn(); and to one more on the preferred path that takes each run in pieces of 256
// frames, its signal ports moved along the buffers before each piece, as a host that splits its
// blocks at events does. After every call it checks what a host relies on, the same for all:
// - the copies agree: every buffer holds the same bits in every copy, except that a NaN may
//   have another payload on another path;
// - no allocation inside connect_port(), activate(), run() or deactivate();
// - run() leaves the thread's floating-point control register exactly as it found it;
// - run() writes nothing but the output ports' first sample_count frames and the latency
//   report: guard values after the last frame of every buffer, buffers bound only to inputs and
//   the control values stay as they were, and an unbound signal port means nothing is written
//   at all. A bound latency port holds, after every run, a whole number of frames that stays
//   the same for the instance's life and that the plugin's history can hold;
// - once no non-finite or huge audio sample is left in the plugin's history, every output is
//   finite again and no larger than a bound that follows from the plugin's structure (below);
// - in the cabinets, every frame out of the amplifier, as the copy in pieces leaves each piece
//   in its engine, is within the amplifier's own bound (below).
// - in the cabinets, instantiated with the host's queue_draw, the inline display's picture
//   after every run, at a size that the run's length picks, is within that size, opaque, and
//   the same in every copy.
//
// Halvory: the history is the delay line, and the bound is
// (largest level gain) * (largest input since the bad sample) * 1.25.
// Why 1.25: the read interpolates four samples with the Catmull-Rom weights
//   w-1 = (-t^3 + 2t^2 - t)/2, w0 = (3t^3 - 5t^2 + 2)/2, w1 = (-3t^3 + 4t^2 + t)/2,
//   w2 = (t^3 - t^2)/2,
// of which w-1 and w2 are never positive and w0 and w1 never negative on 0 <= t < 1, so their
// absolute sum is 1 - 2(w-1 + w2) = 1 + t - t^2, largest at t = 1/2: 1.25. The gains lie in
// [1 - depth, 1] and the crosstalk mix is a weighted mean, so neither adds to it.
//
// The cabinet's amplifier (cabinet/drive/drive_stage.hpp) takes the input, or the mean of the two
// sides, first: up to four times the rate through the low-pass (2h at twice the rate) and the
// half-band (2g), through the preamp p(g a + b) - p(b), whose curve's slope lies in [0, 1], the
// mean of two of its samples over the knee k, times the supply's scale s, into the pair, whose
// curve's slope lies in (0, 1] (both from their formulas), sampled as its mean between two
// inputs, less its rest, times the makeup m and the headroom (at most 1), and back down through
// the half-band and the low-pass. So a pair sample is at most m g (s / k) |a| for the largest |a|
// of the two it takes, whatever the bias, the pair's offset and the supply's state; s is at most
// the curve's limit over the deepest sag's headroom. The makeup follows from each frame's g and b
// (never glided on its own: from drive 0 to 36, an m that glided so once took m g to 7.6 times
// its settled ends), and m g s / k is largest at drive 36 dB and character 1, the top of both
// ranges: 5.03, from the stage itself over a grid of both ranges. The filters add their absolute
// sums, about 1.6 on the way up (its largest phase) and 1.6 on the way down, worked out from
// kLowPass and kHalfBand below, so a sample out of the amplifier is at most about 12.7 times the
// largest input in the frames its four filters reach back to, each at most kHistory frames; an
// input beyond kInputLimit counts as kInputLimit, as it enters as silence. The curves' rounding,
// a few units in the last place of the pair's output times a makeup up to 5, adds 1e-4 once
// anything but silence has come in; silence gives an exact zero. A sample beyond the bound is a
// finding about the amplifier.
//
// The cabinet: the input goes to the dry delay line (read exactly `latency` frames back) and
// through the amplifier's high-pass, the crossover and each speaker's low-pass into the rotors'
// lines: the drum's band, and the horn's band beside its upper band (the mouth's first-order
// high-pass of the band). Its history is therefore the longest of those lines. The filters are
// recursions, which never forget a sample they take in: the first must let a bad sample in as
// silence, so that the bad sample leaves the cabinet with the delay lines.
// The bound. Each rotor's microphone hears its lines along the paths of rotor_paths.hpp: the
// direct one, read with the Catmull-Rom weights above (absolute sum at most 1.25), the wall's,
// read linearly (1), both of the band and the upper band; the panel's and the compartment's top
// and bottom, read linearly, of the lower band alone; and the leakage, read whole; each path with
// the gains of two grid points, interpolated linearly and so at most the larger of the two. The
// output mix is self * (one microphone) + other * (the other), self + other the rotor's level
// gain, at most G (the balance only lowers a rotor's level), and the bypass crossfade is a
// weighted mean of the wet sum and the dry sample. A horn path weights the band's lower band
// (band minus upper band) by G_l and its upper band by G_u: it takes the band through
// G_l * (low-pass) + G_u * (high-pass) of the mouth's first-order pair, whose impulse response
// is a G_l + (1 - a) G_u, then (G_l - G_u) (1 - a) 2a (1 - 2a)^(n - 1), for the section's
// a = g / (1 + g) in (0, 1); its absolute sum is
// a G_l + (1 - a) G_u + |G_l - G_u| max(a, 1 - a) <= max(G_l, G_u) + |G_l - G_u|. A path of the
// lower band alone, the leakage among them, takes the low-pass alone, which sums to 1, or
// 2a < 2 at rates below four times the mouth's 1.1 kHz. So, per microphone, in units of the
// largest band sample of the rotor's line,
//   horn: sum over the direct and the wall's paths of w * (max(G_l, G_u) + |G_l - G_u|), plus
//         2 * G over the lower band's two, plus 2 * 0.1;
//   drum: sum over the four paths of w * G, plus 0.5,
// with w the read's weight sum and the gains as the grid computes them (rotor_paths_grid.hpp),
// the room's, the louvres' and the paths' shares included. Every gain is at most the distance
// ratio axis / length, the largest 0.45 / 0.2 = 2.25 on the horn's direct path: the microphone
// stands at least 0.2 m from the closest pass of the mouth, 0.45 m from the axis. The worst case
// over the microphones' distance (0.2 to 3 m, steps of 5 mm), their angle (0 to 180 degrees,
// steps of 1), the rotor's angle (steps of 0.25 degrees) and the depths' and the room's ends
// (each enters the gains linearly, the room and the depth together bilinearly, and the sums are
// convex along each, so the corners hold the worst case), worked out numerically from those
// formulas: 5.322 for the horn (at 0.2 m and 180 degrees, depth and room 1, the mouth 91 degrees
// round), 2.802 for the drum (at 3 m and 180 degrees, depth 0, room 1).
// The room's field (room_field.hpp) adds to each microphone what both rotors radiate through a
// linear network: its input is G times the horn's band through 1.1 (low-pass) + 0.587
// (high-pass), whose absolute sum is at most 1.1 + 0.513 = 1.613 by the same argument, plus G
// times 1.291 of the drum's band; its output at most the absolute sum of the network's impulse
// response at `room` 1, which the level only lowers. That sum grows with the rate, as the lines'
// frames and the tail's length do: worked out from the impulse response through RoomField
// itself at 200 rates from 1 Hz to 4 MHz, 180 of them above 500 kHz (0.0 at 1 Hz, 1.51 at
// 1 kHz, 6.81 at 48 kHz, 13.0 at 352.8 kHz, 23.3 at most, at 3.1 and 3.8 MHz; the lines'
// rounding to whole frames moves it by some 10 % from one rate to the next), it stays under
// F(rate) = 2 (rate / 1 kHz)^0.4, 32 % and more above every figure. The field thus adds
// 1.613 F to the horn's band and 1.291 F to the drum's.
// A band sample depends on every amplifier sample since the crossover was last cleared
// (activate), not only on those since the bad sample: the bound uses the largest amplifier
// sample since activate (the copy in pieces reads each), times the largest gain from there to
// the two bands together. Settled, that gain is the sum of
// the bands' impulse responses' absolute sums, at most 2.25 (low) + 2.97 (high), 4.1 for any
// warp (worked out from the filter's impulse responses over the whole range of warps, 100 Hz
// at 4 MHz up to the 0.45 * rate limit). While the crossover glides its coefficients change
// every 32 frames, and a changing filter can exceed its settled gain: at the lowest rates,
// where a glide covers its distance in a few steps, glides restarted every 32 to 96 frames
// reached 11.6 (the time-varying responses' absolute sums, taken backwards from the output
// frame through the frame-by-frame state matrices). The check takes 16 for the two bands. The
// voicing's fixed filters multiply it by at most their own absolute sums: the amplifier's
// high-pass 2.0003 (a first sample just under 1, then a tail that adds up to about -1; above 2
// by rounding at 4 MHz) and each speaker's (measured from the impulse responses of
// cabinet/voicing.hpp's sections). The horn's chain is its driver's resonant high-pass, with the
// horn's gain, into the two sections of its roll-off: at most 6.722, near 18 kHz, where the
// resonance's ringing and the roll-off's meet; the woofer's chain, its low-pass into its box's
// high-pass, at most 2.832, near 5.7 kHz (both from the sections' impulse responses at 700 rates
// from 100 Hz to 4 MHz). The two bands share the 16, so the output is at most
// G * 16 * 2.0003 * max(6.722 * (5.322 + 1.613 F), 2.832 * (2.802 + 1.291 F)), the horn's the
// larger at any F, times the amplifier's largest sample since activate: 1 145 G + 347 G F; the
// check takes 16 * 2.0003 * 6.75 * (5.33 + 1.62 F), 4 450 G at 48 kHz and 20 500 G at 4 MHz. A
// sample beyond it is a finding about the filters, the paths or the field. 1 covers the dry
// sample, each side's own with a stereo input.
//
// The sums inside the interpolation and the mix reach about 8 times the largest input before
// they are scaled back, so inputs near the top of the float range (above about 4e37) overflow
// there, as any single-precision evaluation of those steps does. Audio above 1e36, which leaves
// 360 dB of headroom above full scale, therefore counts as huge, like infinities and NaN.

#include "cabinet/drive/drive_filters.hpp"
#include "cabinet/drive/drive_stage.hpp"
#include "cabinet_instance.hpp"
#include "core/float_control_guard.hpp"
#include "descriptor.hpp"
#include "inline_display.hpp"
#include "plugin_instance.hpp"
#include "support/paths.hpp"

#include <lv2/core/lv2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string_view>
#include <vector>

// The two modules' entry points, each under a name of its own so that both fit in one program:
// the fuzzer takes every descriptor that either hands out, as a host that opens both does.
#define lv2_descriptor halvoryModuleDescriptor
#include "halvory_plugin.cpp"
#undef lv2_descriptor
#define lv2_descriptor cabinetModuleDescriptor
#include "cabinet_plugin.cpp"
#undef lv2_descriptor

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onAllocation)(const volatile void*,
                                                                              size_t),
                                                         void (*onRelease)(const volatile void*));

namespace
{

using halvory::ArithmeticPath;
using halvory::FloatControlGuard;
using halvory::lv2::SignalRole;

// Per thread: libFuzzer's own thread (the one that watches the memory use) allocates at any
// moment, and only what the calling thread allocates inside a callback is the plugin's.
thread_local std::size_t allocations = 0;
void                     countAllocation(const volatile void*, size_t)
{
    ++allocations;
}
void      ignoreRelease(const volatile void*) {}
const int hooks = __sanitizer_install_malloc_and_free_hooks(countAllocation, ignoreRelease);

constexpr std::uint32_t kMaxFrames     = 4096;
constexpr std::uint32_t kGuardFrames   = 8;
constexpr std::uint32_t kBufferLength  = kMaxFrames + kGuardFrames;
constexpr std::uint32_t kGuardBits     = 0x7fbadbadu; // a NaN the plugin has no reason to write
constexpr float         kLargestInput  = 1e36f;
constexpr int           kSignalBuffers = 4;
// The copy in pieces: at most one of the cabinet's chunks each, so that every frame out of its
// amplifier is still in the engine when the piece returns.
constexpr std::uint32_t kPieceFrames = 256;

// HALVORY_FUZZ_TRACE=1 prints every call, to read a crash input.
const bool kTrace = std::getenv("HALVORY_FUZZ_TRACE") != nullptr;

// The largest absolute sum of a phase of the way up to four times the rate, and the absolute
// sum of the way down, as the header works them out: 2h at twice the rate then 2g, and g then h.
struct AmplifierFilterSums
{
    double up;
    double down;
};

AmplifierFilterSums amplifierFilterSums()
{
    using halvory::drive::kHalfBand;
    using halvory::drive::kLowPass;
    using halvory::drive::kLowPassMiddle;
    // Both filters at four times the rate: the low-pass's taps two samples apart.
    constexpr int         kLowTaps  = 2 * kLowPassMiddle + 1;
    constexpr int         kHalfTaps = 19;
    constexpr std::size_t kWide     = 2 * kLowTaps - 1;
    constexpr std::size_t kBoth     = kWide + kHalfTaps - 1;
    double                low[kWide]{};
    for (int k = 0; k < kLowTaps; ++k) {
        low[2 * k] = static_cast<double>(kLowPass[k <= kLowPassMiddle ? k : kLowTaps - 1 - k]);
    }
    double half[kHalfTaps]{};
    half[kHalfTaps / 2] = 0.5;
    for (int j = 0; j < 5; ++j) {
        const int distance             = 9 - 2 * j;
        half[kHalfTaps / 2 - distance] = static_cast<double>(kHalfBand[j]);
        half[kHalfTaps / 2 + distance] = static_cast<double>(kHalfBand[j]);
    }
    double both[kBoth]{};
    for (std::size_t i = 0; i < kWide; ++i) {
        for (int j = 0; j < kHalfTaps; ++j) {
            both[i + static_cast<std::size_t>(j)] += low[i] * half[j];
        }
    }
    // Upsampling by four multiplies the taps by four; each output phase takes every fourth.
    AmplifierFilterSums sums{0.0, 0.0};
    for (std::size_t phase = 0; phase < 4; ++phase) {
        double sum = 0.0;
        for (std::size_t k = phase; k < kBoth; k += 4) {
            sum += 4.0 * std::fabs(both[k]);
        }
        sums.up = std::max(sums.up, sum);
    }
    for (double tap : both) {
        sums.down += std::fabs(tap);
    }
    return sums;
}

// The largest slope from the preamp's input to the pair's output (the header): the gain into
// the preamp, times the grid drive's scale at the supply's deepest sag over the knee, times the
// makeup, over a grid of the drive's and the character's ranges, from the stage itself.
double largestAmplifierGain()
{
    using halvory::DriveStage;
    static DriveStage stage; // large streams: not on the stack
    const double      sag = static_cast<double>(DriveStage::kSag);
    const double scale = static_cast<double>(DriveStage::kCurveLimit) * (1.0 + sag * (1.0 + sag)) /
                         static_cast<double>(DriveStage::kKnee);
    double largest = 0.0;
    for (int db = 0; db <= 72; ++db) {
        for (int character = 0; character <= 20; ++character) {
            stage.setDrive(DriveStage::kMinimumDriveDb +
                           (DriveStage::kMaximumDriveDb - DriveStage::kMinimumDriveDb) *
                               static_cast<float>(db) / 72.0f);
            stage.setCharacter(static_cast<float>(character) / 20.0f);
            largest = std::max(largest, static_cast<double>(stage.gain.target) *
                                            static_cast<double>(stage.held.makeup) * scale);
        }
    }
    return largest;
}

// Per unit of input, the largest sample out of the amplifier.
const float kAmplifierPeak = [] {
    const AmplifierFilterSums sums = amplifierFilterSums();
    return static_cast<float>(largestAmplifierGain() * sums.up * sums.down);
}();

// What the output checks need to know of each plugin, from the header's reasoning.
template <class Plugin> struct Recovery;

template <> struct Recovery<halvory::HalvoryPlugin>
{
    static std::uint64_t historyFrames(const halvory::RotaryEngine& e)
    {
        return e.delayBuffer.size();
    }
    // The inputs that carry audio, from slot 0: the other is the rotor's position.
    static constexpr std::uint32_t kAudioInputs = 1;
    // The largest output per unit of input: through the level (per unit of gain) and around it.
    static float           wetPeak(const halvory::RotaryEngine&) { return 1.25f; }
    static constexpr float kDryPeak = 0.0f;
    // Whether the outputs depend on inputs from before the bad sample too.
    static constexpr bool kRemembersSinceActivate = false;
    // Whether the wet sound takes the input through the amplifier first.
    static constexpr bool kAmplifier = false;
};

struct CabinetRecovery
{
    static std::uint64_t historyFrames(const halvory::CabinetEngine& e)
    {
        return std::max({e.horn.bandLine.size(), e.drum.bandLine.size(), e.dryBuffer.size()});
    }
    // The horn's paths and the room's field over bands of 82x (the header's reasoning).
    static float wetPeak(const halvory::CabinetEngine& e)
    {
        const float field = 2.0f * std::pow(e.horn.sampleRate / 1000.0f, 0.4f);
        return 16.0f * 2.0003f * 6.75f * (5.33f + 1.62f * field);
    }
    static constexpr float kDryPeak                = 1.0f; // the dry sample itself
    static constexpr bool  kRemembersSinceActivate = true; // the filters
    static constexpr bool  kAmplifier              = true;
    // The frames of input an amplifier sample depends on: its four filters in a row.
    static constexpr std::uint32_t kAmplifierReach = 4 * halvory::DriveStage::kHistory + 1;
    static constexpr float         kAmplifierNoise = 1e-4f; // the curve's rounding
    // What the amplifier gave for the last chunk the engine processed.
    static const float* amplified(const halvory::CabinetEngine& e) { return e.chunk.input; }
    static_assert(kPieceFrames <= halvory::CabinetEngine::kChunkFrames,
                  "a piece is one chunk, whose amplifier samples the engine keeps");
};

template <> struct Recovery<halvory::HalvoryCabinetPlugin> : CabinetRecovery
{
    static constexpr std::uint32_t kAudioInputs = 1;
};

template <> struct Recovery<halvory::HalvoryCabinetStereoInPlugin> : CabinetRecovery
{
    static constexpr std::uint32_t kAudioInputs = 2;
};

// How many inputs, instances, runs (that processed frames) and frames each descriptor got.
struct Tally
{
    const char*   module;
    std::uint32_t index;
    const char*   uri;
    std::uint64_t inputs          = 0;
    std::uint64_t instances       = 0;
    std::uint64_t runs            = 0;
    std::uint64_t frames          = 0;
    std::uint64_t amplifierFrames = 0; // checked against the amplifier's bound
};

class Bytes
{
public:
    Bytes(const std::uint8_t* bytes, std::size_t count) : data(bytes), size(count) {}
    bool         empty() const { return size == 0; }
    std::uint8_t byte()
    {
        if (size == 0) {
            return 0; // past the end the input reads as zeros
        }
        --size;
        return *data++;
    }
    std::uint32_t u32()
    {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            v |= static_cast<std::uint32_t>(byte()) << (8 * i);
        }
        return v;
    }
    float anyFloat()
    {
        const std::uint32_t bits = u32();
        float               f;
        std::memcpy(&f, &bits, 4);
        return f;
    }

private:
    const std::uint8_t* data;
    std::size_t         size;
};

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

std::uint32_t bitsOf(float f)
{
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

float floatFromBits(std::uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

bool sameSample(float a, float b)
{
    return bitsOf(a) == bitsOf(b) || (std::isnan(a) && std::isnan(b));
}

float levelGain(float db)
{
    db = std::min(std::max(db, -60.0f), 12.0f);
    return db <= -60.0f ? 0.0f : std::exp(db * 0.115129255f);
}

// The control register for a fuzzed mode: any rounding mode, flush-to-zero on or off (on x86
// also DAZ and sticky flags); exceptions stay masked, as a host's thread has them.
FloatControlGuard::Register floatControlFor(std::uint8_t mode, FloatControlGuard::Register caller)
{
#if defined(__x86_64__)
    (void)caller;
    return 0x1f80u | ((mode & 3u) << 13) | (mode & 4u ? 0x8000u : 0u) | (mode & 8u ? 0x40u : 0u) |
           ((mode >> 4) & 0x3fu);
#elif defined(__aarch64__)
    // FPCR.RMode (bits 22-23) in the order of the x86 field: to nearest, down, up, to zero.
    constexpr FloatControlGuard::Register kRounding[] = {0u, 2u, 1u, 3u};
    constexpr FloatControlGuard::Register kFields = (3u << 22) | FloatControlGuard::kFlushToZero;
    return (caller & ~kFields) | (kRounding[mode & 3u] << 22) |
           (mode & 4u ? FloatControlGuard::kFlushToZero : 0u);
#else
    (void)mode;
    return caller;
#endif
}

template <class Plugin> constexpr std::size_t rowNamed(std::string_view name)
{
    std::size_t row = 0;
    while (name != Plugin::kParameterSpecs[row].name) {
        ++row;
    }
    return row;
}

// The plugin's signal ports in port order, before the controls and after them.
template <class Instance> constexpr auto signalPortsOf()
{
    std::array<std::uint32_t, Instance::kPortCount - Instance::kControlCount> ports{};
    std::size_t                                                               k = 0;
    for (std::uint32_t port = 0; port < Instance::kPortCount; ++port) {
        if (Instance::isSignal(port)) {
            ports[k++] = port;
        }
    }
    return ports;
}

// The paths this CPU runs, the preferred one first.
std::vector<ArithmeticPath> pathsToCompare()
{
    std::vector<ArithmeticPath> paths{halvory::preferredArithmeticPath()};
    for (ArithmeticPath p : halvory::kArithmeticPaths) {
        if (p != paths[0] && halvory::cpuRuns(p)) {
            paths.push_back(p);
        }
    }
    return paths;
}

template <class Plugin> struct Host
{
    using Instance = halvory::lv2::Instance<Plugin>;
    using Oracle   = Recovery<Plugin>;

    static constexpr std::uint32_t kPortCount    = Instance::kPortCount;
    static constexpr std::size_t   kControlCount = Instance::kControlCount;
    static constexpr std::size_t   kLevelRow     = rowNamed<Plugin>("level");
    static constexpr auto          kSignalPorts  = signalPortsOf<Instance>();

    // One instance and the buffers and control values its ports point at.
    struct Copy
    {
        ArithmeticPath path     = ArithmeticPath::roundToOdd;
        bool           inPieces = false; // runs in pieces of kPieceFrames
        LV2_Handle     handle   = nullptr;
        float          buffers[kSignalBuffers][kBufferLength];
        float          controls[kControlCount];
        float          latency;
        // Taken before each run, to see what the run wrote.
        float before[kSignalBuffers][kBufferLength];
        float controlsBefore[kControlCount];
    };

    const LV2_Descriptor* d;
    Tally*                tally = nullptr;
    std::vector<Copy>     copies;
    // The same for every copy: where each port points.
    int  binding[kPortCount]         = {}; // buffer per signal port, -1 unbound
    bool latencyBound                = false;
    bool controlBound[kControlCount] = {};
    // The latency the instance first reported, or -1.
    float reportedLatency = -1.0f;
    // What the plugin's history holds, for the output check: frames since the last non-finite
    // or huge audio sample (at least the history's length once it has left), the largest
    // magnitude written since then, and since activate.
    std::uint64_t historyLength    = 0;
    std::uint64_t framesSinceBad   = 0;
    float         maxSinceBad      = 0.0f;
    float         maxSinceActivate = 0.0f;
    float         maxGain          = 0.0f;
    // The amplifier's input, as far back as its samples reach (a ring), and the largest of its
    // samples since activate.
    float         amplifierInputs[CabinetRecovery::kAmplifierReach] = {};
    std::uint32_t amplifierInputAt                                  = 0;
    float         maxAmplified                                      = 0.0f;
    float         wetPeak = 0.0f; // the largest output per unit of input and of gain

    explicit Host(const LV2_Descriptor& descriptor) : d(&descriptor)
    {
        for (ArithmeticPath p : pathsToCompare()) {
            copies.emplace_back().path = p;
        }
        Copy& pieces    = copies.emplace_back();
        pieces.path     = copies[0].path;
        pieces.inPieces = true;
    }
    ~Host() { close(); }

    static SignalRole roleOf(std::uint32_t port) { return Instance::signalAt(port).role; }
    static bool       carriesAudio(std::uint32_t port)
    {
        const halvory::lv2::SignalPort signal = Instance::signalAt(port);
        return signal.role == SignalRole::input && signal.slot < Oracle::kAudioInputs;
    }

    // Every input starts from the same buffers, so that a finding replays on its own.
    void start()
    {
        for (Copy& c : copies) {
            for (int b = 0; b < kSignalBuffers; ++b) {
                std::fill(c.buffers[b], c.buffers[b] + kMaxFrames, 0.0f);
                std::fill(c.buffers[b] + kMaxFrames, c.buffers[b] + kBufferLength,
                          floatFromBits(kGuardBits));
            }
            for (std::size_t i = 0; i < kControlCount; ++i) {
                c.controls[i] = Plugin::kParameterSpecs[i].defaultValue;
            }
            c.latency = floatFromBits(kGuardBits);
        }
    }

    bool open() const { return copies[0].handle != nullptr; }

    void close()
    {
        for (Copy& c : copies) {
            if (c.handle != nullptr) {
                d->cleanup(c.handle);
                c.handle = nullptr;
            }
        }
    }

    // The instance's state is cleared: the delay lines, the filters and the amplifier.
    void clearHistory()
    {
        framesSinceBad   = historyLength;
        maxSinceBad      = 0.0f;
        maxSinceActivate = 0.0f;
        maxAmplified     = 0.0f;
        std::fill(std::begin(amplifierInputs), std::end(amplifierInputs), 0.0f);
    }

    void noteControls()
    {
        const float level = copies[0].controls[kLevelRow];
        if (controlBound[kLevelRow] && !std::isnan(level)) {
            maxGain = std::max(maxGain, levelGain(level));
        }
    }

    void instantiate(Bytes& in)
    {
        close();
        constexpr double   table[] = {48000.0,
                                      44100.0,
                                      8000.0,
                                      192000.0,
                                      768000.0,
                                      1.0,
                                      1e-30,
                                      0.0,
                                      -0.0,
                                      -48000.0,
                                      std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::infinity(),
                                      -1e300,
                                      1e300,
                                      6e21,
                                      3.4e38,
                                      1e-320};
        const std::uint8_t choice  = in.byte();
        double             rate    = table[choice % std::size(table)];
        if (choice >= 128) {
            rate = static_cast<double>(in.u32()) * (choice & 1 ? 1.0 : 1e-3);
            if (rate > 1e7) {
                rate = 1e7; // any larger rate is served too, with storage beyond a test's memory
            }
        }
        // The host's queue_draw, which the cabinets call from run().
        static halvory::lv2::InlineDisplayFeature queueDraw = {nullptr, [](void*) {}};
        static const LV2_Feature feature = {halvory::lv2::kInlineDisplayQueueDrawUri, &queueDraw};
        static const LV2_Feature* const features[] = {&feature, nullptr};
        for (Copy& c : copies) {
            c.handle = d->instantiate(d, rate, "/", features);
            check((c.handle != nullptr) == (copies[0].handle != nullptr),
                  "instantiate gave null for one copy only");
        }
        if (kTrace) {
            std::fprintf(stderr, "instantiate %s at %g -> %s\n", d->URI, rate,
                         open() ? "instance" : "null");
        }
        tally->instances += open() ? 1 : 0;
        std::fill(std::begin(binding), std::end(binding), -1);
        std::fill(std::begin(controlBound), std::end(controlBound), false);
        latencyBound    = false;
        reportedLatency = -1.0f;
        historyLength =
            open() ? Oracle::historyFrames(static_cast<Instance*>(copies[0].handle)->engine) : 0;
        wetPeak = open() ? Oracle::wetPeak(static_cast<Instance*>(copies[0].handle)->engine) : 0.0f;
        clearHistory();
        // The engine starts at the description's level.
        maxGain = levelGain(Plugin::kParameterSpecs[kLevelRow].defaultValue);
    }

    void connectPort(const Copy& c, std::uint32_t port, void* data)
    {
        const std::size_t before = allocations;
        d->connect_port(c.handle, port, data);
        check(allocations == before, "connect_port allocated");
    }

    void connect(Bytes& in)
    {
        // The last three are beyond the last port.
        const std::uint32_t port   = in.byte() % (kPortCount + 3);
        const std::uint8_t  target = in.byte();
        for (Copy& c : copies) {
            void* data = nullptr;
            if (Instance::isSignal(port) && roleOf(port) == SignalRole::latency) {
                latencyBound = target % 4 != 0;
                data         = latencyBound ? &c.latency : nullptr;
            } else if (Instance::isSignal(port)) {
                const int buffer = target % 5 == 4 ? -1 : target % 5;
                binding[port]    = buffer;
                data             = buffer < 0 ? nullptr : c.buffers[buffer];
            } else if (port < kPortCount) {
                const std::uint32_t row = port - Instance::kFirstControl;
                controlBound[row]       = target % 4 != 0;
                data                    = controlBound[row] ? &c.controls[row] : nullptr;
            } else {
                data = c.buffers[0];
            }
            connectPort(c, port, data);
        }
    }

    bool signalsBound() const
    {
        for (std::uint32_t port : kSignalPorts) {
            if (roleOf(port) != SignalRole::latency && binding[port] < 0) {
                return false;
            }
        }
        return true;
    }

    void activate()
    {
        noteControls();
        for (Copy& c : copies) {
            const std::size_t before = allocations;
            d->activate(c.handle);
            check(allocations == before, "activate allocated");
        }
        clearHistory(); // the delay lines, the crossover and the amplifier are cleared
    }

    void deactivate()
    {
        for (Copy& c : copies) {
            const std::size_t before = allocations;
            d->deactivate(c.handle);
            check(allocations == before, "deactivate allocated");
        }
    }

    // The bound of the amplifier's sample for a frame whose input (the larger side's) is
    // `input`, from the frames its filters reach back to.
    float amplifierBound(float input)
    {
        amplifierInputs[amplifierInputAt] = input;
        amplifierInputAt = (amplifierInputAt + 1) % CabinetRecovery::kAmplifierReach;
        float reach      = 0.0f;
        for (float x : amplifierInputs) {
            reach = std::max(reach, x);
        }
        // 1e-4 covers the filters' rounding in any order.
        return kAmplifierPeak * reach * 1.0001f +
               (reach > 0.0f ? CabinetRecovery::kAmplifierNoise : 0.0f) + 1e-30f;
    }

    // Signal ports moved `offset` frames into their buffers, as a host that splits a block.
    void moveSignals(Copy& c, std::uint32_t offset)
    {
        for (std::uint32_t port : kSignalPorts) {
            if (roleOf(port) != SignalRole::latency && binding[port] >= 0) {
                connectPort(c, port, c.buffers[binding[port]] + offset);
            }
        }
    }

    void run(Bytes& in)
    {
        // Low byte first, in two statements: the operands of | have no order of evaluation.
        const std::uint32_t low    = in.byte();
        const std::uint32_t frames = (low | (std::uint32_t{in.byte()} << 8)) % (kMaxFrames + 1);
        const bool          runs   = signalsBound();
        if (runs) {
            noteControls();
        }
        // Per frame, whether every audio sample the frame's outputs can depend on is finite and
        // in range, and what the bounds take from the input: taken before the run, which may
        // write in place. The amplifier's samples come from the copy in pieces.
        static bool  clean[kMaxFrames];
        static float wetInputs[kMaxFrames];
        static float dryPeaks[kMaxFrames];
        static float amplifierBounds[kMaxFrames];
        static float amplified[kMaxFrames];
        if (runs) {
            for (std::uint32_t i = 0; i < frames; ++i) {
                bool  bad            = false;
                float largest        = 0.0f; // of the audio inputs' magnitudes
                float amplifierInput = 0.0f;
                for (std::uint32_t port : kSignalPorts) {
                    if (!carriesAudio(port)) {
                        continue;
                    }
                    const float magnitude = std::fabs(copies[0].buffers[binding[port]][i]);
                    bad                   = bad || !(magnitude <= kLargestInput);
                    largest = magnitude <= kLargestInput ? std::max(largest, magnitude) : largest;
                    // Beyond the limit, or NaN, a frame enters the amplifier as silence; the mean
                    // of two sides is at most the larger.
                    amplifierInput =
                        std::isnan(magnitude)
                            ? amplifierInput
                            : std::max(amplifierInput,
                                       std::min(magnitude, halvory::DriveStage::kInputLimit));
                }
                if (bad) {
                    framesSinceBad = 0;
                    maxSinceBad    = 0.0f;
                } else {
                    framesSinceBad = std::min(framesSinceBad + 1, historyLength);
                }
                maxSinceBad      = std::max(maxSinceBad, largest);
                maxSinceActivate = std::max(maxSinceActivate, largest);
                // A read reaches at most length - 1 frames back.
                clean[i]     = framesSinceBad >= historyLength;
                wetInputs[i] = Oracle::kRemembersSinceActivate ? maxSinceActivate : maxSinceBad;
                dryPeaks[i]  = Oracle::kDryPeak * maxSinceBad;
                if constexpr (Oracle::kAmplifier) {
                    amplifierBounds[i] = amplifierBound(amplifierInput);
                }
            }
        }

        for (Copy& c : copies) {
            std::memcpy(c.before, c.buffers, sizeof c.buffers);
            std::memcpy(c.controlsBefore, c.controls, sizeof c.controls);
            c.latency                                         = floatFromBits(kGuardBits);
            const FloatControlGuard::Register controlRegister = FloatControlGuard::read();
            if (c.inPieces) {
                runInPieces(c, frames, runs ? amplifierBounds : nullptr, amplified);
            } else {
                const std::size_t before = allocations;
                if (&c == &copies[0]) {
                    d->run(c.handle, frames);
                } else {
                    static_cast<Instance*>(c.handle)->runOn(c.path, frames);
                }
                check(allocations == before, "run allocated");
            }
            check(FloatControlGuard::read() == controlRegister,
                  "run changed the caller's floating-point control register");
            checkWrites(c, runs ? frames : 0);
        }
        comparePaths();
        if constexpr (Instance::kHasDisplay) {
            checkPictures(frames);
        }

        if (!runs) {
            return;
        }
        tally->runs += frames > 0 ? 1 : 0;
        tally->frames += frames;
        static float bound[kMaxFrames];
        for (std::uint32_t i = 0; i < frames; ++i) {
            if constexpr (Oracle::kAmplifier) {
                maxAmplified = std::max(maxAmplified, amplified[i]);
                wetInputs[i] = maxAmplified;
            }
            // 1e-5 covers rounding in any mode; a subnormal input flushed to zero only lowers
            // the outputs.
            const float peak = std::max(maxGain * wetPeak * wetInputs[i], dryPeaks[i]);
            bound[i]         = peak * 1.00001f + 1e-30f;
        }
        for (std::uint32_t port : kSignalPorts) {
            if (roleOf(port) != SignalRole::output) {
                continue;
            }
            const float* out = copies[0].buffers[binding[port]];
            for (std::uint32_t i = 0; i < frames; ++i) {
                if (!clean[i]) {
                    continue;
                }
                if (kTrace && !(std::fabs(out[i]) <= bound[i])) {
                    std::fprintf(stderr, "port %u frame %u of %u: %g, bound %g\n", port, i, frames,
                                 static_cast<double>(out[i]), static_cast<double>(bound[i]));
                }
                check(std::isfinite(out[i]), "non-finite output once the history is clean");
                check(std::fabs(out[i]) <= bound[i], "output beyond the plugin's bound");
            }
        }
    }

    // The pictures of the first copy and the last, as a host's GUI thread asks for them between
    // runs, at a size that the run's length picks, the tiny and the empty ones included: null
    // only for an empty size, else within it, every pixel opaque, and the same in both copies,
    // whose rotors stand alike on every path.
    void checkPictures(std::uint32_t frames)
    {
        const auto* display = static_cast<const halvory::lv2::InlineDisplayInterface*>(
            d->extension_data(halvory::lv2::kInlineDisplayInterfaceUri));
        const std::uint32_t        width = frames % 301, height = (frames / 7) % 157;
        std::vector<std::uint32_t> pictures[2];
        for (int k = 0; k < 2; ++k) {
            const halvory::lv2::InlineDisplaySurface* s =
                display->render((k == 0 ? copies.front() : copies.back()).handle, width, height);
            check((s == nullptr) == (width == 0 || height == 0), "no picture for a size");
            if (s == nullptr) {
                return;
            }
            check(s->width >= 1 && static_cast<std::uint32_t>(s->width) <= width &&
                      s->height >= 1 && static_cast<std::uint32_t>(s->height) <= height &&
                      s->stride >= 4 * s->width,
                  "a picture beyond its size");
            for (int y = 0; y < s->height; ++y) {
                for (int x = 0; x < s->width; ++x) {
                    std::uint32_t pixel;
                    std::memcpy(&pixel, s->data + y * s->stride + 4 * x, sizeof pixel);
                    check(pixel >> 24 == 0xffu, "a pixel not opaque");
                    pictures[k].push_back(pixel);
                }
            }
        }
        check(pictures[0] == pictures[1], "the copies' pictures differ");
    }

    // The run in pieces through the descriptor, the signal ports moved along before each and
    // back at the start after the last; with `amplifierBounds`, every piece's amplifier samples
    // held to them and their magnitudes kept in `amplified`. A run of no frames is still one
    // call, which applies the controls.
    void runInPieces(Copy& c, std::uint32_t frames, const float* amplifierBounds, float* amplified)
    {
        std::uint32_t start = 0;
        do {
            const std::uint32_t n = std::min(frames - start, kPieceFrames);
            moveSignals(c, start);
            const std::size_t before = allocations;
            d->run(c.handle, n);
            check(allocations == before, "run allocated");
            if constexpr (Oracle::kAmplifier) {
                if (amplifierBounds != nullptr) {
                    checkAmplifier(c, start, n, amplifierBounds, amplified);
                }
            }
            start += n;
        } while (start < frames);
        moveSignals(c, 0);
    }

    void checkAmplifier(const Copy& c, std::uint32_t start, std::uint32_t n,
                        const float* amplifierBounds, float* amplified)
    {
        const float* samples = Oracle::amplified(static_cast<Instance*>(c.handle)->engine);
        for (std::uint32_t i = 0; i < n; ++i) {
            const float magnitude = std::fabs(samples[i]);
            const float limit     = amplifierBounds[start + i];
            if (kTrace && !(magnitude <= limit)) {
                std::fprintf(stderr, "amplifier frame %u: %g, bound %g\n", start + i,
                             static_cast<double>(samples[i]), static_cast<double>(limit));
            }
            check(magnitude <= limit, "amplifier sample beyond its bound");
            amplified[start + i] = magnitude;
        }
        tally->amplifierFrames += n;
    }

    // Only the output ports' first `written` frames and the latency report may have changed.
    void checkWrites(const Copy& c, std::uint32_t written)
    {
        check(std::memcmp(c.controls, c.controlsBefore, sizeof c.controls) == 0,
              "run wrote a control port");
        for (int b = 0; b < kSignalBuffers; ++b) {
            bool output = false;
            for (std::uint32_t port : kSignalPorts) {
                output = output || (roleOf(port) == SignalRole::output && binding[port] == b);
            }
            const std::size_t from = output ? written : 0;
            check(std::memcmp(c.buffers[b] + from, c.before[b] + from,
                              (kBufferLength - from) * sizeof(float)) == 0,
                  output ? "run wrote past sample_count" : "run wrote a buffer it must only read");
        }
        if (!latencyBound) {
            check(bitsOf(c.latency) == kGuardBits, "run wrote an unbound latency port");
            return;
        }
        // A host reads the latency after any run, and the rate fixes it.
        const float latency = c.latency;
        check(latency >= 0.0f && latency == std::floor(latency) &&
                  latency < static_cast<float>(historyLength),
              "the latency port holds no whole number of frames within the history");
        if (reportedLatency < 0.0f) {
            reportedLatency = latency;
        }
        check(latency == reportedLatency, "the latency changed within an instance's life");
    }

    void comparePaths() const
    {
        const Copy& reference = copies[0];
        for (const Copy& c : copies) {
            for (int b = 0; b < kSignalBuffers; ++b) {
                for (std::uint32_t i = 0; i < kBufferLength; ++i) {
                    if (!sameSample(c.buffers[b][i], reference.buffers[b][i])) {
                        std::fprintf(stderr, "buffer %d frame %u: %s%s gives %a, %s gives %a\n", b,
                                     i, halvory::test::nameOf(c.path),
                                     c.inPieces ? " in pieces" : "",
                                     static_cast<double>(c.buffers[b][i]),
                                     halvory::test::nameOf(reference.path),
                                     static_cast<double>(reference.buffers[b][i]));
                        check(false, "the copies disagree");
                    }
                }
            }
            check(bitsOf(c.latency) == bitsOf(reference.latency),
                  "the copies report different latencies");
        }
    }

    void setControl(Bytes& in)
    {
        const std::size_t which = in.byte() % kControlCount;
        const float       value = in.anyFloat();
        for (Copy& c : copies) {
            c.controls[which] = value;
        }
    }

    void fill(Bytes& in)
    {
        const int           buffer = in.byte() % kSignalBuffers;
        const std::uint8_t  mode   = in.byte();
        const std::uint32_t start  = (in.byte() * 16u) % kMaxFrames;
        const std::uint32_t count =
            std::min<std::uint32_t>(1u + in.byte() * 4u, kMaxFrames - start);
        for (std::uint32_t i = 0; i < count; ++i) {
            float value;
            switch (mode % 3) {
            case 0: value = in.anyFloat(); break; // any bits
            case 1:
                value = static_cast<float>(static_cast<std::int8_t>(in.byte())) / 64.0f;
                break; // audio-like
            default:
                value = static_cast<float>(start + i) * static_cast<float>(mode) * 0.01f;
                break; // a turning rotor
            }
            for (Copy& c : copies) {
                c.buffers[buffer][start + i] = value;
            }
        }
    }

    void trace(std::uint8_t op) const
    {
        std::fprintf(stderr, "op %d bindings", op % 9);
        for (std::uint32_t port : kSignalPorts) {
            if (roleOf(port) == SignalRole::latency) {
                std::fprintf(stderr, " %s", latencyBound ? "latency" : "-");
            } else {
                std::fprintf(stderr, " %u:%d", port, binding[port]);
            }
        }
        std::fprintf(stderr, " controls");
        for (std::size_t i = 0; i < kControlCount; ++i) {
            std::fprintf(stderr, " %s=%g", Plugin::kParameterSpecs[i].name,
                         static_cast<double>(copies[0].controls[i]));
        }
        std::fprintf(stderr, "\n");
    }
};

template <class Plugin>
void fuzz(const LV2_Descriptor& descriptor, Tally& tally, Bytes& in,
          FloatControlGuard::Register caller)
{
    static Host<Plugin>* shared = new Host<Plugin>(descriptor); // large buffers, made once
    Host<Plugin>&        host   = *shared;
    host.tally                  = &tally;
    host.start();
    host.instantiate(in);
    for (int steps = 0; !in.empty() && steps < 64; ++steps) {
        const std::uint8_t op = in.byte();
        if (!host.open() && op % 9 != 0) {
            continue;
        }
        if (kTrace) {
            host.trace(op);
        }
        switch (op % 9) {
        case 0: host.instantiate(in); break;
        case 1: host.connect(in); break;
        case 2: host.activate(); break;
        case 3: host.deactivate(); break;
        case 4: host.run(in); break;
        case 5: host.setControl(in); break;
        case 6: host.fill(in); break;
        case 7: FloatControlGuard::write(floatControlFor(in.byte(), caller)); break;
        default: host.close(); break;
        }
    }
    host.close();
}

using Fuzz = void (*)(const LV2_Descriptor&, Tally&, Bytes&, FloatControlGuard::Register);

struct Target
{
    const LV2_Descriptor* descriptor;
    Fuzz                  fuzz;
    Tally                 tally;
};

// The host for a descriptor, by its URI, among the plugins the glue describes.
template <class... Plugins> Fuzz fuzzFor(const LV2_Descriptor& d)
{
    Fuzz found = nullptr;
    ((found = std::string_view(d.URI) == Plugins::kUri ? &fuzz<Plugins> : found), ...);
    return found;
}

std::vector<Target> targets;

void printSummary()
{
    for (const Target& t : targets) {
        const Tally& s = t.tally;
        std::fprintf(stderr,
                     "fuzzed %s descriptor %u (%s): %llu inputs, %llu instances, %llu runs, "
                     "%llu frames",
                     s.module, s.index, s.uri, static_cast<unsigned long long>(s.inputs),
                     static_cast<unsigned long long>(s.instances),
                     static_cast<unsigned long long>(s.runs),
                     static_cast<unsigned long long>(s.frames));
        if (s.amplifierFrames > 0) {
            std::fprintf(stderr, ", %llu of them through the amplifier checked",
                         static_cast<unsigned long long>(s.amplifierFrames));
        }
        std::fprintf(stderr, "\n");
    }
}

// Every descriptor of both modules, in their order; one the fuzzer has no host for stops it.
void findTargets()
{
    using Entry = const LV2_Descriptor* (*)(std::uint32_t);
    struct Module
    {
        const char* name;
        Entry       entry;
    };
    constexpr Module kModules[] = {
        {"halvory",         halvoryModuleDescriptor},
        {"halvory-cabinet", cabinetModuleDescriptor},
    };
    for (const Module& m : kModules) {
        for (std::uint32_t index = 0; m.entry(index) != nullptr; ++index) {
            const LV2_Descriptor& d = *m.entry(index);
            const Fuzz            f = fuzzFor<halvory::HalvoryPlugin, halvory::HalvoryCabinetPlugin,
                                   halvory::HalvoryCabinetStereoInPlugin>(d);
            if (f == nullptr) {
                std::fprintf(stderr, "%s's descriptor %u (%s) has no host in the fuzzer\n", m.name,
                             index, d.URI);
                std::abort();
            }
            targets.push_back({
                &d, f, {m.name, index, d.URI}
            });
        }
    }
    std::atexit(printSummary);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    findTargets();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    check(hooks >= 0, "allocation hooks");
    const FloatControlGuard::Register caller = FloatControlGuard::read();
    Bytes                             in(data, size);
    // One corpus and one run for every descriptor, so that coverage steers the time between
    // them.
    Target& target = targets[in.byte() % targets.size()];
    ++target.tally.inputs;
    target.fuzz(*target.descriptor, target.tally, in, caller);
    FloatControlGuard::write(caller);
    return 0;
}
