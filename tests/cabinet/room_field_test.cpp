// The room's diffuse field: how long it lasts, how unlike its two microphones are, and that its
// bits follow from the input alone, on every arithmetic path.

#include "cabinet/room_field.hpp"
#include "core/float_control_guard.hpp"
#include "core/parameter_smoother.hpp"
#include "support/bits.hpp"
#include "support/paths.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using halvory::RoomField;
using halvory::test::firstBitDifference;

namespace
{

struct Heard
{
    std::vector<float> a, b;
};

// The room's setting, changed at a few frames, at which every block split ends a block.
struct RoomSteps
{
    std::vector<std::size_t> at;
    std::vector<float>       room; // before at[0], then from each
    float                    operator()(std::size_t frame) const
    {
        std::size_t k = 0;
        while (k < at.size() && frame >= at[k]) {
            ++k;
        }
        return room[k];
    }
    std::size_t nextChange(std::size_t frame) const
    {
        for (std::size_t change : at) {
            if (change > frame) {
                return change;
            }
        }
        return static_cast<std::size_t>(-1);
    }
};

// The field of `horn` (its band alone, the drum's silent), in blocks of the given sizes in turn,
// on `path`. The room glides to each setting as the rotors' smoothers glide it (20 ms at 48 kHz),
// frame by frame while it moves, the level gains steady.
Heard heard(float rate, const std::vector<float>& horn, const std::vector<std::size_t>& blocks,
            const RoomSteps&        roomAt,
            halvory::ArithmeticPath path = halvory::preferredArithmeticPath())
{
    RoomField field;
    field.prepare(rate);
    halvory::ParameterSmoother room;
    room.coefficient = 0.99895888f;
    room.target      = roomAt(0);
    room.snap();
    const std::vector<float>         silence(horn.size(), 0.0f);
    Heard                            out{silence, silence};
    float                            frames[RoomField::kChunkFrames];
    const halvory::FloatControlGuard flushToZero;
    std::size_t                      k = 0;
    for (std::size_t at = 0; at < horn.size();) {
        const std::size_t n = std::min({blocks[k++ % blocks.size()], horn.size() - at,
                                        static_cast<std::size_t>(RoomField::kChunkFrames),
                                        roomAt.nextChange(at) - at});
        room.target         = roomAt(at);
        const bool gliding  = !room.settled();
        for (std::size_t i = 0; gliding && i < n; ++i) {
            frames[i] = room.step();
        }
        field.render(path, {&horn[at], &silence[at], &silence[at], 1.0f, 0.0f, 0.0f},
                     {room.target, 1.0f, 0.5f, gliding ? frames : nullptr, nullptr, nullptr},
                     &out.a[at], &out.b[at], static_cast<std::uint32_t>(n));
        at += n;
    }
    return out;
}

// The time in seconds at which the energy still to come falls 30 dB under the whole.
double thirtyDecibelsDown(const std::vector<float>& y, float rate)
{
    double whole = 0.0;
    for (float v : y) {
        whole += static_cast<double>(v) * static_cast<double>(v);
    }
    double left = whole;
    for (std::size_t i = 0; i < y.size(); ++i) {
        left -= static_cast<double>(y[i]) * static_cast<double>(y[i]);
        if (left < 1e-3 * whole) {
            return static_cast<double>(i) / static_cast<double>(rate);
        }
    }
    return -1.0;
}

double correlation(const std::vector<float>& x, const std::vector<float>& y)
{
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        xy += static_cast<double>(x[i]) * static_cast<double>(y[i]);
        xx += static_cast<double>(x[i]) * static_cast<double>(x[i]);
        yy += static_cast<double>(y[i]) * static_cast<double>(y[i]);
    }
    return xy / std::sqrt(xx * yy);
}

} // namespace

// The room's reverberation time fixes the decay at any rate: an impulse's field falls 30 dB in
// about half of it (the highs go sooner), it arrives after the shortest path across the room,
// and the two microphones' tails have next to nothing in common.
TEST(RoomField, DecaysInTheRoomsTimeAtEveryRateAndDiffersAtEachMicrophone)
{
    for (const float rate : {8000.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f}) {
        SCOPED_TRACE(rate);
        std::vector<float> impulse(static_cast<std::size_t>(rate), 0.0f);
        impulse[0]       = 1.0f;
        const Heard  h   = heard(rate, impulse, {256}, RoomSteps{{}, {1.0f}});
        const double t30 = thirtyDecibelsDown(h.a, rate);
        EXPECT_GT(t30, 0.35 * RoomField::kDecaySeconds);
        EXPECT_LT(t30, 0.5 * RoomField::kDecaySeconds);
        std::size_t first = 0;
        while (h.a[first] == 0.0f && h.b[first] == 0.0f) {
            ++first;
        }
        // Within the rounding of the shortest line to whole frames.
        EXPECT_GE(static_cast<double>(first + 1) / static_cast<double>(rate),
                  RoomField::kLineMetres[0] / 343.0f);
        EXPECT_LT(std::fabs(correlation(h.a, h.b)), 0.1);
    }
}

// The field's frames within a block do not wait on one another, so no split of the blocks, no
// glide of the room and no arithmetic path changes a bit. At 0 the room adds nothing at all, yet
// it rings on, so that turned up again it fades in what it holds, without building up from
// silence.
TEST(RoomField, EveryBlockSplitAndPathGivesTheSameBitsAndTheRoomAtZeroAddsNothing)
{
    std::mt19937                          random(5);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    std::vector<float>                    x(48000);
    for (float& v : x) {
        v = uniform(random);
    }
    const RoomSteps roomAt{
        {12000, 36000, 42000},
        { 0.7f, 0.0f,  1.0f,  0.3f}
    };
    const Heard whole = heard(48000.0f, x, {256}, roomAt);
    for (const std::vector<std::size_t>& blocks : {
             std::vector<std::size_t>{1,    7, 64, 300},
             std::vector<std::size_t>{33, 255 }
    }) {
        const Heard split = heard(48000.0f, x, blocks, roomAt);
        EXPECT_EQ(firstBitDifference(split.a, whole.a), -1);
        EXPECT_EQ(firstBitDifference(split.b, whole.b), -1);
    }
    for (const halvory::ArithmeticPath path : halvory::test::pathsThisCpuRuns()) {
        SCOPED_TRACE(halvory::test::nameOf(path));
        const Heard on = heard(48000.0f, x, {64, 7}, roomAt, path);
        EXPECT_EQ(firstBitDifference(on.a, whole.a), -1);
        EXPECT_EQ(firstBitDifference(on.b, whole.b), -1);
    }
    // The glide to 0 lands within 16000 frames (0.7 e^(-t / 20 ms) under 1e-7); then nothing
    // until the room is turned up again at 36000.
    for (std::size_t i = 12000 + 16000; i < 36000; ++i) {
        ASSERT_EQ(whole.a[i], 0.0f) << i;
        ASSERT_EQ(whole.b[i], 0.0f) << i;
    }
    // Turned up again, the field is heard from the first frame on, rising with the level's glide,
    // long before the shortest path across the room could bring anything new.
    const auto shortest = static_cast<std::size_t>(RoomField::kLineMetres[0] / 343.0f * 48000.0f);
    double     early = 0.0, late = 0.0;
    for (std::size_t i = 36000; i < 36000 + shortest / 2; ++i) {
        (i < 36000 + shortest / 4 ? early : late) += std::fabs(whole.a[i]);
    }
    EXPECT_GT(early, 0.0);
    EXPECT_GT(late, early);
}
