#pragma once

#include "cabinet/cabinet_engine.hpp"
#include "inline_display.hpp"

#include <lv2/core/lv2.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace halvory
{

// What the picture shows of one moment: where each rotor faces, in turns from the front (0 the
// microphones' side, a quarter turn microphone B's), and how fast that angle moves, as a share
// of the rotor's faster set speed: the horn's forwards, the drum's, which turns the other way,
// backwards. Packed into one word, so that run() publishes a whole moment with one store and the
// GUI thread takes one with one load, neither ever waiting for the other.
struct RotorsMoment
{
    float hornTurns = 0.0f; // [0, 1)
    float drumTurns = 0.0f;
    float hornSpeed = 0.0f; // [-1, 1]
    float drumSpeed = 0.0f;

    static RotorsMoment of(const CabinetEngine& engine) noexcept;
    std::uint64_t       packed() const noexcept;
    static RotorsMoment unpacked(std::uint64_t word) noexcept;
};

// The cabinet's picture in the host's mixer strip: the horn and the drum seen from above, the
// front (where the microphones stand) at the bottom and microphone B to the right, each at its
// angle with a trail behind it as long as its speed, and below each a bar of its speed up to
// its faster set speed. Drawn by hand into its own pixels: no toolkit, no libm.
class RotorDisplay
{
public:
    // At most this many pictures a second are asked for, which is plenty for the speed bars and
    // spares the host's GUI thread.
    static constexpr double kRedrawsPerSecond = 10.0;
    // The largest picture, so that a host's odd request cannot ask for a huge allocation.
    static constexpr std::uint32_t kMaximumWidth  = 1024;
    static constexpr std::uint32_t kMaximumHeight = 512;

    // The colours, opaque, as 0xAARRGGBB; each that a test looks for is used by one part alone.
    static constexpr std::uint32_t kBackground  = 0xff1c1f24u;
    static constexpr std::uint32_t kHousing     = 0xff5a6270u;
    static constexpr std::uint32_t kHub         = 0xffe8e8e8u;
    static constexpr std::uint32_t kHornBody    = 0xffa0a4acu;
    static constexpr std::uint32_t kHornMouth   = 0xfff0a830u;
    static constexpr std::uint32_t kDrumBody    = 0xff3a4a56u;
    static constexpr std::uint32_t kDrumOpening = 0xff40c8e0u;
    static constexpr std::uint32_t kTrack       = 0xff30343cu;
    static constexpr std::uint32_t kHornBar     = 0xffd89628u;
    static constexpr std::uint32_t kDrumBar     = 0xff38b0c8u;

    // From instantiate, before any other call: the host's queue_draw feature if it gave one,
    // and the moment the engine stands at.
    void attach(const LV2_Feature* const* features, double sampleRate,
                const CabinetEngine& engine) noexcept;
    // From activate: the moment after the reset; the next run asks for a picture.
    void restart(const CabinetEngine& engine) noexcept;
    // From run, at the end of each block: the new moment, and a picture asked for when the
    // moment has changed and a tenth of a second has passed since the last one. No allocation,
    // no lock, one atomic store.
    void publish(const CabinetEngine& engine, std::uint32_t frames) noexcept;

    RotorsMoment published() const noexcept
    {
        // A moment is one word: nothing else is read through it, so no ordering is needed.
        return RotorsMoment::unpacked(moment.load(std::memory_order_relaxed));
    }

    // From the host's GUI thread: the picture of the last published moment, at most maxWidth by
    // maxHeight pixels, or null for a size of 0 or when its pixels cannot be had. Allocates
    // only when the size grows.
    lv2::InlineDisplaySurface* render(std::uint32_t maxWidth, std::uint32_t maxHeight) noexcept;

private:
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free,
                  "the audio thread must never wait for the GUI thread");
    std::atomic<std::uint64_t> moment{0};

    // The audio thread's.
    const lv2::InlineDisplayFeature* host              = nullptr;
    std::uint64_t                    framesPerRedraw   = 4800;
    std::uint64_t                    framesSinceRedraw = 0;
    std::uint64_t                    lastAskedFor      = 0;
    bool                             askNext           = true; // the next run asks, changed or not

    // The GUI thread's.
    std::unique_ptr<std::uint32_t[]> pixels;
    std::size_t                      capacity = 0; // pixels
    lv2::InlineDisplaySurface        surface{};
};

} // namespace halvory
