// libFuzzer target: raw bytes become a sequence of host calls on the plugin's LV2 boundary,
// with any rate, any port binding (in place too), any bit pattern in controls, audio and
// position, blocks of up to 4096 frames, and any rounding mode and flush-to-zero setting of
// the calling thread.
//
// Every call goes to one instance per arithmetic path this CPU runs, each with its own copy of
// the buffers: the preferred path through the descriptor's run(), the others through
// PluginInstance::runOn(). After every call it checks what a host relies on:
// - the paths agree: every buffer holds the same bits in every copy, except that a NaN may
//   have another payload on another path;
// - no allocation inside connect_port(), activate(), run() or deactivate();
// - run() leaves the thread's MXCSR exactly as it found it;
// - run() writes nothing but the two output ports' first sample_count frames: guard values
//   after the last frame of every buffer, buffers bound only to inputs and the control values
//   stay as they were, and an unbound signal port means nothing is written at all;
// - once no non-finite or huge audio sample is left in the delay line, every output is finite
//   again and no larger than (largest level gain) * (largest input since then) * 1.25.
//
// Why 1.25: the read interpolates four samples with the Catmull-Rom weights
//   w-1 = (-t^3 + 2t^2 - t)/2, w0 = (3t^3 - 5t^2 + 2)/2, w1 = (-3t^3 + 4t^2 + t)/2,
//   w2 = (t^3 - t^2)/2,
// of which w-1 and w2 are never positive and w0 and w1 never negative on 0 <= t < 1, so their
// absolute sum is 1 - 2(w-1 + w2) = 1 + t - t^2, largest at t = 1/2: 1.25. The gains lie in
// [1 - depth, 1] and the crosstalk mix is a weighted mean, so neither adds to it.
//
// The sums inside the interpolation and the mix reach about 8 times the largest input before
// they are scaled back, so inputs near the top of the float range (above about 4e37) overflow
// there, as any single-precision evaluation of those steps does. Audio above 1e36, which leaves
// 360 dB of headroom above full scale, therefore counts as huge, like infinities and NaN.

#include "plugin_instance.hpp"
#include "rotary_engine.hpp"
#include "support/paths.hpp"

#include <lv2/core/lv2.h>

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

extern "C" const LV2_Descriptor* lv2_descriptor(uint32_t index);
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onAllocation)(const volatile void*,
                                                                              size_t),
                                                         void (*onRelease)(const volatile void*));

namespace
{

using halvory::ArithmeticPath;

std::size_t allocations = 0;
void        countAllocation(const volatile void*, size_t)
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

// HALVORY_FUZZ_TRACE=1 prints every call, to read a crash input.
const bool kTrace = std::getenv("HALVORY_FUZZ_TRACE") != nullptr;

class Bytes
{
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}
    bool          empty() const { return size == 0; }
    std::uint8_t  byte() { return size == 0 ? 0 : (--size, *data++); }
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

// One instance and the buffers and control values its ports point at.
struct Copy
{
    ArithmeticPath path   = ArithmeticPath::roundToOdd;
    LV2_Handle     handle = nullptr;
    float          buffers[kSignalBuffers][kBufferLength];
    float          controls[halvory::kControlCount];
    // Taken before each run, to see what the run wrote.
    float before[kSignalBuffers][kBufferLength];
    float controlsBefore[halvory::kControlCount];
};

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

struct Host
{
    const LV2_Descriptor* d = lv2_descriptor(0);
    std::vector<Copy>     copies;
    // The same for every copy: where each port points.
    int  binding[4]                           = {-1, -1, -1, -1}; // buffer per signal port
    bool controlBound[halvory::kControlCount] = {};
    // What the delay line holds, for the output check: frames since the last non-finite or
    // huge audio sample (at least the ring's length once it has left), and the largest
    // magnitude written since then.
    std::uint64_t ringLength     = 0;
    std::uint64_t framesSinceBad = 0;
    float         maxSinceBad    = 0.0f;
    float         maxGain        = 0.39810717f; // the construction default, -8 dB

    Host()
    {
        for (ArithmeticPath p : pathsToCompare()) {
            copies.emplace_back().path = p;
        }
    }
    ~Host() { close(); }

    // Every input starts from the same buffers, so that a finding replays on its own.
    void start()
    {
        for (Copy& c : copies) {
            for (int b = 0; b < kSignalBuffers; ++b) {
                std::fill(c.buffers[b], c.buffers[b] + kMaxFrames, 0.0f);
                std::fill(c.buffers[b] + kMaxFrames, c.buffers[b] + kBufferLength,
                          floatFromBits(kGuardBits));
            }
            const float defaults[] = {0.4f, 90.0f, 0.3f, -8.0f, 0.0f};
            std::copy(std::begin(defaults), std::end(defaults), c.controls);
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
        framesSinceBad = ringLength;
        maxSinceBad    = 0.0f;
    }

    void noteControls()
    {
        const float level = copies[0].controls[3];
        if (controlBound[3] && !std::isnan(level)) {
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
            std::fprintf(stderr, "instantiate %g -> %s\n", rate, open() ? "instance" : "null");
        }
        std::fill(std::begin(binding), std::end(binding), -1);
        std::fill(std::begin(controlBound), std::end(controlBound), false);
        ringLength =
            open()
                ? static_cast<halvory::PluginInstance*>(copies[0].handle)->engine.delayBuffer.size()
                : 0;
        clearHistory();
        maxGain = 0.39810717f;
    }

    void connect(Bytes& in)
    {
        const std::uint32_t port   = in.byte() % 12; // 9 to 11 are beyond the last port
        const std::uint8_t  target = in.byte();
        for (Copy& c : copies) {
            void* data = nullptr;
            if (port < 4) {
                const int buffer = target % 5 == 4 ? -1 : target % 5;
                binding[port]    = buffer;
                data             = buffer < 0 ? nullptr : c.buffers[buffer];
            } else if (port < 9) {
                controlBound[port - 4] = target % 4 != 0;
                data                   = controlBound[port - 4] ? &c.controls[port - 4] : nullptr;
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
        return binding[0] >= 0 && binding[1] >= 0 && binding[2] >= 0 && binding[3] >= 0;
    }

    void activate()
    {
        noteControls();
        for (Copy& c : copies) {
            const std::size_t before = allocations;
            d->activate(c.handle);
            check(allocations == before, "activate allocated");
        }
        clearHistory(); // the delay line is cleared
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
        const std::uint32_t frames = (in.byte() | (in.byte() << 8)) % (kMaxFrames + 1);
        const bool          runs   = signalsBound();
        if (runs) {
            noteControls();
        }
        // Per frame, whether every audio sample the frame's reads can reach is finite and in
        // range, and the largest of them: taken before the run, which may write in place.
        static bool  clean[kMaxFrames];
        static float bound[kMaxFrames];
        if (runs) {
            const float* audio = copies[0].buffers[binding[0]];
            for (std::uint32_t i = 0; i < frames; ++i) {
                const float magnitude = std::fabs(audio[i]);
                if (!(magnitude <= kLargestInput)) {
                    framesSinceBad = 0;
                    maxSinceBad    = 0.0f;
                } else {
                    framesSinceBad = std::min(framesSinceBad + 1, ringLength);
                    maxSinceBad    = std::max(maxSinceBad, magnitude);
                }
                // A read reaches at most length - 1 frames back.
                clean[i] = framesSinceBad >= ringLength;
                // 1e-5 covers rounding in any mode; a subnormal input flushed to zero only
                // lowers the outputs.
                bound[i] = maxGain * maxSinceBad * 1.25f * 1.00001f + 1e-30f;
            }
        }

        for (Copy& c : copies) {
            std::memcpy(c.before, c.buffers, sizeof c.buffers);
            std::memcpy(c.controlsBefore, c.controls, sizeof c.controls);
            const unsigned    mxcsr  = _mm_getcsr();
            const std::size_t before = allocations;
            if (&c == &copies[0]) {
                d->run(c.handle, frames);
            } else {
                static_cast<halvory::PluginInstance*>(c.handle)->runOn(c.path, frames);
            }
            check(allocations == before, "run allocated");
            check(_mm_getcsr() == mxcsr, "run changed the caller's MXCSR");
            checkWrites(c, runs ? frames : 0);
        }
        comparePaths();

        if (!runs) {
            return;
        }
        for (int port : {1, 2}) {
            const float* out = copies[0].buffers[binding[port]];
            for (std::uint32_t i = 0; i < frames; ++i) {
                if (!clean[i]) {
                    continue;
                }
                if (kTrace && !(std::fabs(out[i]) <= bound[i])) {
                    std::fprintf(stderr, "port %d frame %u of %u: %g, bound %g\n", port, i, frames,
                                 static_cast<double>(out[i]), static_cast<double>(bound[i]));
                }
                check(std::isfinite(out[i]), "non-finite output once the delay line is clean");
                check(std::fabs(out[i]) <= bound[i], "output beyond the gain and overshoot bound");
            }
        }
    }

    // Only the output ports' first `written` frames may have changed.
    void checkWrites(const Copy& c, std::uint32_t written) const
    {
        check(std::memcmp(c.controls, c.controlsBefore, sizeof c.controls) == 0,
              "run wrote a control port");
        for (int b = 0; b < kSignalBuffers; ++b) {
            const bool        output = binding[1] == b || binding[2] == b;
            const std::size_t from   = output ? written : 0;
            check(std::memcmp(c.buffers[b] + from, c.before[b] + from,
                              (kBufferLength - from) * sizeof(float)) == 0,
                  output ? "run wrote past sample_count" : "run wrote a buffer it must only read");
        }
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
        }
    }

    void setControl(Bytes& in)
    {
        const std::uint8_t which = in.byte() % halvory::kControlCount;
        const float        value = in.anyFloat();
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
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    check(hooks >= 0, "allocation hooks");
    const unsigned callerMxcsr = _mm_getcsr();
    Bytes          in(data, size);
    static Host*   shared = new Host(); // large buffers, made once
    Host&          host   = *shared;
    host.start();
    host.instantiate(in);
    for (int steps = 0; !in.empty() && steps < 64; ++steps) {
        const std::uint8_t op = in.byte();
        if (!host.open() && op % 9 != 0) {
            continue;
        }
        if (kTrace) {
            const float* c = host.copies[0].controls;
            std::fprintf(stderr, "op %d bindings %d %d %d %d controls %g %g %g %g %g\n", op % 9,
                         host.binding[0], host.binding[1], host.binding[2], host.binding[3],
                         static_cast<double>(c[0]), static_cast<double>(c[1]),
                         static_cast<double>(c[2]), static_cast<double>(c[3]),
                         static_cast<double>(c[4]));
        }
        switch (op % 9) {
        case 0: host.instantiate(in); break;
        case 1: host.connect(in); break;
        case 2: host.activate(); break;
        case 3: host.deactivate(); break;
        case 4: host.run(in); break;
        case 5: host.setControl(in); break;
        case 6: host.fill(in); break;
        case 7: {
            // Any rounding mode, FTZ and DAZ on or off, sticky flags; exceptions stay masked.
            const unsigned mode = in.byte();
            _mm_setcsr(0x1f80u | ((mode & 3u) << 13) | (mode & 4u ? 0x8000u : 0u) |
                       (mode & 8u ? 0x40u : 0u) | ((mode >> 4) & 0x3fu));
            break;
        }
        default: host.close(); break;
        }
    }
    host.close();
    _mm_setcsr(callerMxcsr);
    return 0;
}
