// libFuzzer target: raw bytes become a sequence of host calls on the LV2 boundary of either
// plugin (the first byte picks it: even Halvory, odd the cabinet), with any rate, any port
// binding (in place too), any bit pattern in controls, audio and position, blocks of up to 4096
// frames, and any rounding mode and flush-to-zero setting of the calling thread.
//
// Every call goes to one instance per arithmetic path this CPU runs, each with its own copy of
// the buffers: the preferred path through the descriptor's run(), the others through
// Instance::runOn(). After every call it checks what a host relies on, the same for both:
// - the paths agree: every buffer holds the same bits in every copy, except that a NaN may
//   have another payload on another path;
// - no allocation inside connect_port(), activate(), run() or deactivate();
// - run() leaves the thread's floating-point control register exactly as it found it;
// - run() writes nothing but the output ports' first sample_count frames and the latency
//   report: guard values after the last frame of every buffer, buffers bound only to inputs and
//   the control values stay as they were, and an unbound signal port means nothing is written
//   at all. A bound latency port holds, after every run, a whole number of frames that stays
//   the same for the instance's life and that the plugin's history can hold;
// - once no non-finite or huge audio sample is left in the plugin's history, every output is
//   finite again and no larger than a bound that follows from the plugin's structure (below).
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
// A band sample depends on every input since the crossover was last cleared (activate), not
// only on those since the bad sample: the bound uses the largest input since activate, times
// the largest gain from the input to the two bands together. Settled, that gain is the sum of
// the bands' impulse responses' absolute sums, at most 2.25 (low) + 2.97 (high), 4.1 for any
// warp (worked out from the filter's impulse responses over the whole range of warps, 100 Hz
// at 4 MHz up to the 0.45 * rate limit). While the crossover glides its coefficients change
// every 32 frames, and a changing filter can exceed its settled gain: at the lowest rates,
// where a glide covers its distance in a few steps, glides restarted every 32 to 96 frames
// reached 11.6 (the time-varying responses' absolute sums, taken backwards from the output
// frame through the frame-by-frame state matrices). The check takes 16 for the two bands. The
// voicing's fixed filters multiply it by at most their own absolute sums: the amplifier's
// high-pass 2.0003 (a first sample just under 1, then a tail that adds up to about -1; above 2
// by rounding at 4 MHz), the horn's low-pass 2.544 and the woofer's 2.039, the largest at the
// lowest rates, where both corners sit at 0.45 * rate (measured from the impulse responses of
// voicing.hpp's sections, 100 Hz to 4 MHz). The two bands share the 16, so the output is at
// most G * 16 * 2.0003 * max(2.544 * (5.322 + 1.613 F), 2.039 * (2.802 + 1.291 F)), the horn's
// the larger at any F, times the largest input since activate: 433 G + 131 G F; the check takes
// 16 * 2.0003 * 2.544 * (5.33 + 1.62 F), 1 670 G at 48 kHz and 7 700 G at 4 MHz. A sample
// beyond it is a finding about the filters, the paths or the field. 1 covers the dry sample.
//
// The sums inside the interpolation and the mix reach about 8 times the largest input before
// they are scaled back, so inputs near the top of the float range (above about 4e37) overflow
// there, as any single-precision evaluation of those steps does. Audio above 1e36, which leaves
// 360 dB of headroom above full scale, therefore counts as huge, like infinities and NaN.

#include "cabinet_instance.hpp"
#include "core/float_control_guard.hpp"
#include "descriptor.hpp"
#include "plugin_instance.hpp"
#include "support/paths.hpp"

#include <lv2/core/lv2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string_view>
#include <vector>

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
constexpr std::uint32_t kAudioPort     = 0; // the audio input of both plugins

// HALVORY_FUZZ_TRACE=1 prints every call, to read a crash input.
const bool kTrace = std::getenv("HALVORY_FUZZ_TRACE") != nullptr;

// What the output check needs to know of each plugin, from the header's reasoning.
template <class Plugin> struct Recovery;

template <> struct Recovery<halvory::HalvoryPlugin>
{
    static std::uint64_t historyFrames(const halvory::RotaryEngine& e)
    {
        return e.delayBuffer.size();
    }
    // The largest output per unit of input: through the level (per unit of gain) and around it.
    static float           wetPeak(const halvory::RotaryEngine&) { return 1.25f; }
    static constexpr float kDryPeak = 0.0f;
    // Whether the outputs depend on inputs from before the bad sample too.
    static constexpr bool kRemembersSinceActivate = false;
};

template <> struct Recovery<halvory::HalvoryCabinetPlugin>
{
    static std::uint64_t historyFrames(const halvory::CabinetEngine& e)
    {
        return std::max({e.horn.bandLine.size(), e.drum.bandLine.size(), e.dryBuffer.size()});
    }
    // The horn's paths and the room's field over bands of 82x (the header's reasoning).
    static float wetPeak(const halvory::CabinetEngine& e)
    {
        const float field = 2.0f * std::pow(e.horn.sampleRate / 1000.0f, 0.4f);
        return 16.0f * 2.0003f * 2.544f * (5.33f + 1.62f * field);
    }
    static constexpr float kDryPeak                = 1.0f; // the dry sample itself
    static constexpr bool  kRemembersSinceActivate = true; // the filters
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

    static constexpr std::uint32_t kSignalPortCount = Instance::kFirstControl;
    static constexpr std::size_t   kControlCount    = Instance::kControlCount;
    static constexpr std::size_t   kLevelRow        = rowNamed<Plugin>("level");
    // The callbacks the plugin's module exports: its lv2_descriptor() returns this table.
    static constexpr LV2_Descriptor kDescriptor = halvory::lv2::descriptorOf<Plugin>();

    // One instance and the buffers and control values its ports point at.
    struct Copy
    {
        ArithmeticPath path   = ArithmeticPath::roundToOdd;
        LV2_Handle     handle = nullptr;
        float          buffers[kSignalBuffers][kBufferLength];
        float          controls[kControlCount];
        float          latency;
        // Taken before each run, to see what the run wrote.
        float before[kSignalBuffers][kBufferLength];
        float controlsBefore[kControlCount];
    };

    const LV2_Descriptor* d = &kDescriptor;
    std::vector<Copy>     copies;
    // The same for every copy: where each port points.
    int  binding[kSignalPortCount]   = {}; // buffer per signal port, -1 unbound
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
    float         wetPeak          = 0.0f; // the largest output per unit of input and of gain

    Host()
    {
        for (ArithmeticPath p : pathsToCompare()) {
            copies.emplace_back().path = p;
        }
    }
    ~Host() { close(); }

    static SignalRole roleOf(std::uint32_t port) { return Plugin::kSignalPorts[port].role; }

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

    void clearHistory()
    {
        framesSinceBad   = historyLength;
        maxSinceBad      = 0.0f;
        maxSinceActivate = 0.0f;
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
        for (Copy& c : copies) {
            c.handle = d->instantiate(d, rate, "/", nullptr);
            check((c.handle != nullptr) == (copies[0].handle != nullptr),
                  "instantiate gave null for one copy only");
        }
        if (kTrace) {
            std::fprintf(stderr, "instantiate %s at %g -> %s\n", Plugin::kUri, rate,
                         open() ? "instance" : "null");
        }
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

    void connect(Bytes& in)
    {
        // The last three are beyond the last port.
        const std::uint32_t port   = in.byte() % (Instance::kPortCount + 3);
        const std::uint8_t  target = in.byte();
        for (Copy& c : copies) {
            void* data = nullptr;
            if (port < kSignalPortCount && roleOf(port) == SignalRole::latency) {
                latencyBound = target % 4 != 0;
                data         = latencyBound ? &c.latency : nullptr;
            } else if (port < kSignalPortCount) {
                const int buffer = target % 5 == 4 ? -1 : target % 5;
                binding[port]    = buffer;
                data             = buffer < 0 ? nullptr : c.buffers[buffer];
            } else if (port < Instance::kPortCount) {
                const std::uint32_t row = port - kSignalPortCount;
                controlBound[row]       = target % 4 != 0;
                data                    = controlBound[row] ? &c.controls[row] : nullptr;
            } else {
                data = c.buffers[0];
            }
            const std::size_t before = allocations;
            d->connect_port(c.handle, port, data);
            check(allocations == before, "connect_port allocated");
        }
    }

    bool signalsBound() const
    {
        for (std::uint32_t port = 0; port < kSignalPortCount; ++port) {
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
        clearHistory(); // the delay lines and the crossover are cleared
    }

    void deactivate()
    {
        for (Copy& c : copies) {
            const std::size_t before = allocations;
            d->deactivate(c.handle);
            check(allocations == before, "deactivate allocated");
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
        // in range, and the bound: taken before the run, which may write in place.
        static bool  clean[kMaxFrames];
        static float bound[kMaxFrames];
        if (runs) {
            const float* audio = copies[0].buffers[binding[kAudioPort]];
            const float  peak  = std::max(maxGain * wetPeak, Oracle::kDryPeak);
            for (std::uint32_t i = 0; i < frames; ++i) {
                const float magnitude = std::fabs(audio[i]);
                if (!(magnitude <= kLargestInput)) {
                    framesSinceBad = 0;
                    maxSinceBad    = 0.0f;
                } else {
                    framesSinceBad   = std::min(framesSinceBad + 1, historyLength);
                    maxSinceBad      = std::max(maxSinceBad, magnitude);
                    maxSinceActivate = std::max(maxSinceActivate, magnitude);
                }
                // A read reaches at most length - 1 frames back.
                clean[i] = framesSinceBad >= historyLength;
                const float input =
                    Oracle::kRemembersSinceActivate ? maxSinceActivate : maxSinceBad;
                // 1e-5 covers rounding in any mode; a subnormal input flushed to zero only
                // lowers the outputs.
                bound[i] = peak * input * 1.00001f + 1e-30f;
            }
        }

        for (Copy& c : copies) {
            std::memcpy(c.before, c.buffers, sizeof c.buffers);
            std::memcpy(c.controlsBefore, c.controls, sizeof c.controls);
            c.latency                                         = floatFromBits(kGuardBits);
            const FloatControlGuard::Register controlRegister = FloatControlGuard::read();
            const std::size_t                 before          = allocations;
            if (&c == &copies[0]) {
                d->run(c.handle, frames);
            } else {
                static_cast<Instance*>(c.handle)->runOn(c.path, frames);
            }
            check(allocations == before, "run allocated");
            check(FloatControlGuard::read() == controlRegister,
                  "run changed the caller's floating-point control register");
            checkWrites(c, runs ? frames : 0);
        }
        comparePaths();

        if (!runs) {
            return;
        }
        for (std::uint32_t port = 0; port < kSignalPortCount; ++port) {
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

    // Only the output ports' first `written` frames and the latency report may have changed.
    void checkWrites(const Copy& c, std::uint32_t written)
    {
        check(std::memcmp(c.controls, c.controlsBefore, sizeof c.controls) == 0,
              "run wrote a control port");
        for (int b = 0; b < kSignalBuffers; ++b) {
            bool output = false;
            for (std::uint32_t port = 0; port < kSignalPortCount; ++port) {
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
                        std::fprintf(stderr, "buffer %d frame %u: %s gives %a, %s gives %a\n", b, i,
                                     halvory::test::nameOf(c.path),
                                     static_cast<double>(c.buffers[b][i]),
                                     halvory::test::nameOf(reference.path),
                                     static_cast<double>(reference.buffers[b][i]));
                        check(false, "the arithmetic paths disagree");
                    }
                }
            }
            check(bitsOf(c.latency) == bitsOf(reference.latency),
                  "the arithmetic paths report different latencies");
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
        for (std::uint32_t port = 0; port < kSignalPortCount; ++port) {
            if (roleOf(port) == SignalRole::latency) {
                std::fprintf(stderr, " %s", latencyBound ? "latency" : "-");
            } else {
                std::fprintf(stderr, " %d", binding[port]);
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

template <class Plugin> void fuzz(Bytes& in, FloatControlGuard::Register caller)
{
    static Host<Plugin>* shared = new Host<Plugin>(); // large buffers, made once
    Host<Plugin>&        host   = *shared;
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    check(hooks >= 0, "allocation hooks");
    const FloatControlGuard::Register caller = FloatControlGuard::read();
    Bytes                             in(data, size);
    // One corpus and one run for both plugins, so that coverage steers the time between them.
    if (in.byte() % 2 == 0) {
        fuzz<halvory::HalvoryPlugin>(in, caller);
    } else {
        fuzz<halvory::HalvoryCabinetPlugin>(in, caller);
    }
    FloatControlGuard::write(caller);
    return 0;
}
