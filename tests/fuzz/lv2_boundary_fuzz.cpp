// libFuzzer target: raw bytes become a sequence of host calls on the plugin's LV2 boundary,
// with any rate, any port binding (in place too), any bit pattern in controls, audio and
// position, and any floating-point mode of the calling thread. After every call it checks
// what a host relies on:
// - no allocation inside activate() or run();
// - run() leaves the thread's MXCSR exactly as it found it;
// - with finite audio since the last clear, every output is finite and no larger than
//   (largest level gain) * (largest input magnitude) * 1.25.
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
// there, as any single-precision evaluation of those steps does. The output check therefore
// covers inputs up to 1e36, which leaves 360 dB of headroom above full scale.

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

extern "C" const LV2_Descriptor* lv2_descriptor(uint32_t index);
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onAllocation)(const volatile void*,
                                                                              size_t),
                                                         void (*onRelease)(const volatile void*));

namespace
{

std::size_t allocations = 0;
void        countAllocation(const volatile void*, size_t)
{
    ++allocations;
}
void      ignoreRelease(const volatile void*) {}
const int hooks = __sanitizer_install_malloc_and_free_hooks(countAllocation, ignoreRelease);

constexpr std::uint32_t kFrames              = 1024;
constexpr float         kLargestCheckedInput = 1e36f;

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

float levelGain(float db)
{
    db = std::min(std::max(db, -60.0f), 12.0f);
    return db <= -60.0f ? 0.0f : std::exp(db * 0.115129255f);
}

struct Host
{
    const LV2_Descriptor* d      = lv2_descriptor(0);
    LV2_Handle            handle = nullptr;
    // Buffers 0-3 are signal buffers the ports can point at; a port may share one.
    float buffers[4][kFrames] = {};
    float controls[5]         = {0.4f, 90.0f, 0.3f, -8.0f, 0.0f};
    int   binding[9]          = {-1, -1, -1, -1, -1, -1, -1, -1, -1}; // buffer per signal port
    bool  controlBound[5]     = {};
    float maxInput            = 0.0f; // largest audio magnitude since the last clear
    bool  finiteInput         = true; // no audio since the last clear beyond the checked range
    float maxGain             = 0.39810717f;

    ~Host() { close(); }
    void close()
    {
        if (handle != nullptr) {
            d->cleanup(handle);
            handle = nullptr;
        }
    }

    void noteControls()
    {
        float level;
        std::memcpy(&level, &controls[3], 4);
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
        double             rate    = table[choice % (sizeof table / sizeof table[0])];
        if (choice >= 128) {
            rate = static_cast<double>(in.u32()) * (choice & 1 ? 1.0 : 1e-3);
            if (rate > 1e7) {
                rate = 1e7; // any larger rate is served too, with storage beyond a test's memory
            }
        }
        handle = d->instantiate(d, rate, "/", nullptr);
        if (kTrace) {
            std::fprintf(stderr, "instantiate %g -> %s\n", rate, handle ? "instance" : "null");
        }
        std::fill(std::begin(binding), std::end(binding), -1);
        std::fill(std::begin(controlBound), std::end(controlBound), false);
        maxInput    = 0.0f;
        finiteInput = true;
        maxGain     = 0.39810717f;
    }

    void connect(Bytes& in)
    {
        const std::uint32_t port   = in.byte() % 12; // 9 to 11 are beyond the last port
        const std::uint8_t  target = in.byte();
        if (port < 4) {
            const int buffer = target % 5 == 4 ? -1 : target % 5;
            binding[port]    = buffer;
            d->connect_port(handle, port, buffer < 0 ? nullptr : buffers[buffer]);
        } else if (port < 9) {
            const bool bound       = target % 4 != 0;
            controlBound[port - 4] = bound;
            d->connect_port(handle, port, bound ? &controls[port - 4] : nullptr);
        } else {
            d->connect_port(handle, port, buffers[0]);
        }
    }

    bool signalsBound() const
    {
        return binding[0] >= 0 && binding[1] >= 0 && binding[2] >= 0 && binding[3] >= 0;
    }

    void activate()
    {
        noteControls();
        const std::size_t before = allocations;
        d->activate(handle);
        check(allocations == before, "activate allocated");
        maxInput    = 0.0f; // the delay line is cleared
        finiteInput = true;
    }

    void run(Bytes& in)
    {
        const std::uint32_t frames = (in.byte() | (in.byte() << 8)) % (kFrames + 1);
        const bool          runs   = signalsBound();
        if (runs) {
            noteControls();
            const float* audio = buffers[binding[0]];
            for (std::uint32_t i = 0; i < frames; ++i) {
                finiteInput = finiteInput && std::fabs(audio[i]) <= kLargestCheckedInput;
                maxInput    = std::max(maxInput, std::fabs(audio[i]));
            }
        }
        const unsigned    mxcsr  = _mm_getcsr();
        const std::size_t before = allocations;
        d->run(handle, frames);
        check(allocations == before, "run allocated");
        check(_mm_getcsr() == mxcsr, "run changed the caller's MXCSR");
        if (!runs || !finiteInput) {
            return;
        }
        // 1e-5 covers rounding; a subnormal input flushed to zero only lowers the outputs.
        const float bound = maxGain * maxInput * 1.25f * 1.00001f + 1e-30f;
        for (int port : {1, 2}) {
            const float* out = buffers[binding[port]];
            for (std::uint32_t i = 0; i < frames; ++i) {
                if (kTrace && !std::isfinite(out[i])) {
                    std::fprintf(stderr, "port %d frame %u of %u: %g, max input %g\n", port, i,
                                 frames, static_cast<double>(out[i]),
                                 static_cast<double>(maxInput));
                }
                check(std::isfinite(out[i]), "non-finite output from finite input");
                check(std::fabs(out[i]) <= bound, "output beyond the gain and overshoot bound");
            }
        }
    }

    void fill(Bytes& in)
    {
        float*              buffer = buffers[in.byte() % 4];
        const std::uint8_t  mode   = in.byte();
        const std::uint32_t start  = (in.byte() * 4u) % kFrames;
        const std::uint32_t count  = std::min<std::uint32_t>(1u + in.byte(), kFrames - start);
        for (std::uint32_t i = 0; i < count; ++i) {
            switch (mode % 3) {
            case 0: buffer[start + i] = in.anyFloat(); break; // any bits
            case 1:
                buffer[start + i] = static_cast<float>(static_cast<std::int8_t>(in.byte())) / 64.0f;
                break; // audio-like
            default:
                buffer[start + i] =
                    static_cast<float>(start + i) * static_cast<float>(mode) * 0.01f;
                break; // a turning rotor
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
    Host           host;
    host.instantiate(in);
    for (int steps = 0; !in.empty() && steps < 64; ++steps) {
        const std::uint8_t op = in.byte();
        if (host.handle == nullptr && op % 9 != 0) {
            continue;
        }
        if (kTrace) {
            std::fprintf(
                stderr, "op %d bindings %d %d %d %d controls %g %g %g %g %g\n", op % 9,
                host.binding[0], host.binding[1], host.binding[2], host.binding[3],
                static_cast<double>(host.controls[0]), static_cast<double>(host.controls[1]),
                static_cast<double>(host.controls[2]), static_cast<double>(host.controls[3]),
                static_cast<double>(host.controls[4]));
        }
        switch (op % 9) {
        case 0: host.instantiate(in); break;
        case 1: host.connect(in); break;
        case 2: host.activate(); break;
        case 3: host.d->deactivate(host.handle); break;
        case 4: host.run(in); break;
        case 5: host.controls[in.byte() % 5] = in.anyFloat(); break;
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
