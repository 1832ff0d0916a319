// The cabinets' picture in a host's mixer strip, through the inline-display extension as a host
// of that extension uses it: the built module found and instantiated by lilv with the host's
// queue_draw feature, its interface taken with extension_data, pictures read from render().
// Each picture is read back by its colours, as a player would read it: where the horn's mouth
// and the drum's opening stand round their hubs, and how far each speed bar is filled.

#include "cabinet_instance.hpp"
#include "inline_display.hpp"
#include "plugin_uri.hpp"
#include "rotor_display.hpp"
#include "support/test_world.hpp"

#include <lilv/lilv.h>
#include <lv2/core/lv2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

using halvory::RotorDisplay;
using halvory::lv2::InlineDisplayFeature;
using halvory::lv2::InlineDisplayInterface;
using halvory::lv2::InlineDisplaySurface;

namespace
{

// A picture copied out of the plugin's pixels.
struct Picture
{
    int                        width  = 0;
    int                        height = 0;
    std::vector<std::uint32_t> pixels;

    std::uint32_t at(int x, int y) const
    {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
    bool operator==(const Picture& other) const
    {
        return width == other.width && height == other.height && pixels == other.pixels;
    }

    struct Spot
    {
        double x = 0.0, y = 0.0;
        int    count = 0;
    };
    // The centre of the pixels of exactly `colour` in the columns [left, right): those wholly
    // inside a part, never an edge blended with what is under it.
    Spot centreOf(std::uint32_t colour, int left, int right) const
    {
        Spot spot;
        for (int y = 0; y < height; ++y) {
            for (int x = left; x < right; ++x) {
                if (at(x, y) == colour) {
                    spot.x += x + 0.5;
                    spot.y += y + 0.5;
                    ++spot.count;
                }
            }
        }
        if (spot.count > 0) {
            spot.x /= spot.count;
            spot.y /= spot.count;
        }
        return spot;
    }
    // Where `mark` stands round `hub`, in turns from the bottom (the front) towards the right
    // (microphone B), within [0, 1).
    double turnsOf(std::uint32_t mark, std::uint32_t hub, int left, int right) const
    {
        const Spot centre = centreOf(hub, left, right);
        const Spot at     = centreOf(mark, left, right);
        EXPECT_GT(centre.count, 0);
        EXPECT_GT(at.count, 0);
        const double turns = std::atan2(at.x - centre.x, at.y - centre.y) / (2.0 * M_PI);
        return turns < 0.0 ? turns + 1.0 : turns;
    }
    // The share of a speed bar filled: its row with the most of the bar in the columns
    // [left, right), the filled pixels over the filled and the empty ones. The one pixel where
    // the two meet counts as neither, and the share is within a pixel of the bar's length.
    double filledShare(std::uint32_t fill, int left, int right) const
    {
        int bestFilled = 0, bestAll = 0;
        for (int y = 0; y < height; ++y) {
            int filled = 0, empty = 0;
            for (int x = left; x < right; ++x) {
                filled += at(x, y) == fill ? 1 : 0;
                empty += at(x, y) == RotorDisplay::kTrack ? 1 : 0;
            }
            if (filled + empty > bestAll) {
                bestAll    = filled + empty;
                bestFilled = filled;
            }
        }
        EXPECT_GT(bestAll, 0);
        return bestAll > 0 ? static_cast<double>(bestFilled) / bestAll : 0.0;
    }
};

// Turns from a to b the short way round, in (-1/2, 1/2].
double turnsBetween(double a, double b)
{
    double d = std::fmod(b - a, 1.0);
    d        = d > 0.5 ? d - 1.0 : d;
    return d <= -0.5 ? d + 1.0 : d;
}

// A host of the extension: a lilv world of the build's bundle, one instance with its buffers
// bound and the controls at their defaults, and the host's queue_draw counting its calls.
template <class Plugin> class DisplayHost
{
public:
    using Instance                        = halvory::lv2::Instance<Plugin>;
    static constexpr std::uint32_t kBlock = 4096; // the most frames a run takes

    explicit DisplayHost(bool offerQueueDraw = true, double rate = 48000.0)
        : world(halvory::test::newTestWorld()), rate(rate)
    {
        LilvNode* uri = lilv_new_uri(world, Plugin::kUri);
        plugin        = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        lilv_node_free(uri);
        if (plugin == nullptr) {
            throw std::runtime_error(std::string("not found: ") + Plugin::kUri);
        }
        const LV2_Feature  queueDraw  = {halvory::lv2::kInlineDisplayQueueDrawUri, &feature};
        const LV2_Feature* features[] = {offerQueueDraw ? &queueDraw : nullptr, nullptr};
        instance                      = lilv_plugin_instantiate(plugin, rate, features);
        if (instance == nullptr) {
            throw std::runtime_error("not instantiated");
        }
        interface = static_cast<const InlineDisplayInterface*>(
            lilv_instance_get_extension_data(instance, halvory::lv2::kInlineDisplayInterfaceUri));
        for (auto& buffer : inputs) {
            buffer.assign(kBlock, 0.0f);
        }
        for (auto& buffer : outputs) {
            buffer.assign(kBlock, 0.0f);
        }
        for (std::uint32_t port = 0; port < Instance::kPortCount; ++port) {
            if (!Instance::isSignal(port)) {
                continue;
            }
            const halvory::lv2::SignalPort signal = Instance::signalAt(port);
            void*                          data   = &latency;
            if (signal.role == halvory::lv2::SignalRole::input) {
                data = inputs[signal.slot].data();
            } else if (signal.role == halvory::lv2::SignalRole::output) {
                data = outputs[signal.slot].data();
            }
            lilv_instance_connect_port(instance, port, data);
        }
        for (std::size_t i = 0; i < Instance::kControlCount; ++i) {
            controls[i] = Plugin::kParameterSpecs[i].defaultValue;
            lilv_instance_connect_port(instance, Plugin::kParameterSpecs[i].portIndex,
                                       &controls[i]);
        }
    }
    ~DisplayHost()
    {
        if (instance != nullptr) {
            lilv_instance_free(instance);
        }
        lilv_world_free(world);
    }
    DisplayHost(const DisplayHost&)            = delete;
    DisplayHost& operator=(const DisplayHost&) = delete;

    float& control(const char* symbol)
    {
        for (std::size_t i = 0; i < Instance::kControlCount; ++i) {
            if (std::string(symbol) == Plugin::kParameterSpecs[i].name) {
                return controls[i];
            }
        }
        throw std::invalid_argument(symbol);
    }
    void activate() { lilv_instance_activate(instance); }

    // `seconds` of silence, in blocks of `block` frames.
    void runFor(double seconds, std::uint32_t block = 256)
    {
        auto left = static_cast<std::uint64_t>(seconds * rate);
        while (left > 0) {
            const std::uint32_t n = left < block ? static_cast<std::uint32_t>(left) : block;
            lilv_instance_run(instance, n);
            left -= n;
        }
    }
    InlineDisplaySurface* render(std::uint32_t width, std::uint32_t height)
    {
        return interface->render(lilv_instance_get_handle(instance), width, height);
    }
    Picture picture(std::uint32_t width = 200, std::uint32_t height = 120)
    {
        const InlineDisplaySurface* surface = render(width, height);
        Picture                     p;
        if (surface == nullptr) {
            ADD_FAILURE() << "no picture at " << width << " x " << height;
            return p;
        }
        p.width  = surface->width;
        p.height = surface->height;
        for (int y = 0; y < surface->height; ++y) {
            for (int x = 0; x < surface->width; ++x) {
                std::uint32_t pixel;
                std::memcpy(&pixel, surface->data + y * surface->stride + 4 * x, sizeof pixel);
                p.pixels.push_back(pixel);
            }
        }
        return p;
    }
    // The motors as the engine holds them, which the picture must show.
    const Instance& inside() const
    {
        return *static_cast<const Instance*>(lilv_instance_get_handle(instance));
    }
    int draws() const { return drawsAskedFor; }

    const InlineDisplayInterface* interface = nullptr;

private:
    static void countDraw(void* handle) { ++static_cast<DisplayHost*>(handle)->drawsAskedFor; }

    LilvWorld*                                             world;
    double                                                 rate;
    const LilvPlugin*                                      plugin   = nullptr;
    LilvInstance*                                          instance = nullptr;
    InlineDisplayFeature                                   feature{this, countDraw};
    int                                                    drawsAskedFor = 0;
    std::array<std::vector<float>, Instance::kInputCount>  inputs;
    std::array<std::vector<float>, Instance::kOutputCount> outputs;
    std::array<float, Instance::kControlCount>             controls{};
    float                                                  latency = 0.0f;
};

template <class Plugin> class InlineDisplay : public testing::Test
{};

using Cabinets =
    testing::Types<halvory::HalvoryCabinetPlugin, halvory::HalvoryCabinetStereoInPlugin>;
struct CabinetName
{
    template <class T> static std::string GetName(int)
    {
        return std::is_same_v<T, halvory::HalvoryCabinetPlugin> ? "Mono" : "StereoIn";
    }
};
TYPED_TEST_SUITE(InlineDisplay, Cabinets, CabinetName);

// Where a 400-pixel-wide picture puts a rotor's mark against where its motor stands: the
// centre of the mark's whole pixels falls within a few tenths of a pixel of its true place on a
// radius of 60 pixels (0.0005 turns at most, measured), and the moment holds 16 bits a turn.
constexpr double kTurnsTolerance = 0.0015;
// A pixel of the 88 that each bar is long at a width of 200 (the one where the filled and the
// empty part meet counts as neither), and a little more.
constexpr double kShareTolerance = 0.015;

// The horn's and the drum's angles as the picture shows them, against their motors: the drum
// turns the other way, so its angle is the whole turn less the motor's turns.
template <class Host> void expectRotorsWhereTheMotorsAre(Host& host, const Picture& p)
{
    const int                     half = p.width / 2;
    const halvory::CabinetEngine& e    = host.inside().engine;
    const double horn = p.turnsOf(RotorDisplay::kHornMouth, RotorDisplay::kHub, 0, half);
    const double drum = p.turnsOf(RotorDisplay::kDrumOpening, RotorDisplay::kHub, half, p.width);
    EXPECT_NEAR(turnsBetween(e.hornMotor.turns(), horn), 0.0, kTurnsTolerance);
    EXPECT_NEAR(turnsBetween(1.0 - e.drumMotor.turns(), drum), 0.0, kTurnsTolerance);
}

} // namespace

TEST(InlineDisplayDescription, TheCabinetsOfferItAndHalvoryDoesNot)
{
    LilvWorld*         world     = halvory::test::newTestWorld();
    LilvNode*          interface = lilv_new_uri(world, halvory::lv2::kInlineDisplayInterfaceUri);
    LilvNode*          queueDraw = lilv_new_uri(world, halvory::lv2::kInlineDisplayQueueDrawUri);
    const LilvPlugins* all       = lilv_world_get_all_plugins(world);
    for (const char* uri :
         {halvory::kCabinetUri, halvory::kStereoInCabinetUri, halvory::kPluginUri}) {
        SCOPED_TRACE(uri);
        const bool        cabinet = std::string(uri) != halvory::kPluginUri;
        LilvNode*         node    = lilv_new_uri(world, uri);
        const LilvPlugin* plugin  = lilv_plugins_get_by_uri(all, node);
        lilv_node_free(node);
        ASSERT_NE(plugin, nullptr);
        EXPECT_EQ(lilv_plugin_has_extension_data(plugin, interface), cabinet);
        LilvNodes* optional = lilv_plugin_get_optional_features(plugin);
        EXPECT_EQ(lilv_nodes_contains(optional, queueDraw), cabinet);
        lilv_nodes_free(optional);
        LilvNodes* required = lilv_plugin_get_required_features(plugin);
        EXPECT_EQ(lilv_nodes_size(required), 0u);
        lilv_nodes_free(required);
        LilvInstance* instance = lilv_plugin_instantiate(plugin, 48000.0, nullptr);
        ASSERT_NE(instance, nullptr);
        const void* data =
            lilv_instance_get_extension_data(instance, halvory::lv2::kInlineDisplayInterfaceUri);
        EXPECT_EQ(data != nullptr, cabinet);
        if (data != nullptr) {
            EXPECT_NE(static_cast<const InlineDisplayInterface*>(data)->render, nullptr);
        }
        EXPECT_EQ(lilv_instance_get_extension_data(instance, LV2_CORE_URI "#nothing"), nullptr);
        lilv_instance_free(instance);
    }
    lilv_node_free(queueDraw);
    lilv_node_free(interface);
    lilv_world_free(world);
}

// Picture after picture while the rotors turn, slow and then spinning up: each differs from the
// one before, and each shows both rotors where their motors stand, before the first run too.
TYPED_TEST(InlineDisplay, PictureShowsEachRotorAtItsMotorsAngle)
{
    DisplayHost<TypeParam> host;
    expectRotorsWhereTheMotorsAre(host, host.picture(400, 240));
    host.activate();
    Picture last = host.picture(400, 240);
    expectRotorsWhereTheMotorsAre(host, last);
    for (double seconds : {0.05, 0.13, 0.3, 0.71, 1.2, -0.07, 0.19, 0.33, 0.6, 2.9}) {
        if (seconds < 0.0) {
            host.control("fast") = 1.0f;
            seconds              = -seconds;
        }
        SCOPED_TRACE(seconds);
        host.runFor(seconds, 333);
        const Picture now = host.picture(400, 240);
        EXPECT_FALSE(now == last);
        expectRotorsWhereTheMotorsAre(host, now);
        last = now;
    }
}

// Each bar shows its rotor's speed against its fast speed: slow, then rising after the switch
// to fast, the light horn ahead of the heavy drum, until both are full; braked, both empty, and
// the picture still.
TYPED_TEST(InlineDisplay, SpeedBarsShowTheRotorsComingUpToSpeed)
{
    DisplayHost<TypeParam> host;
    host.activate();
    host.runFor(0.5);
    const halvory::CabinetEngine& e = host.inside().engine;
    const auto expected             = [&](const halvory::MotorModel& motor, const char* fast) {
        return motor.turnsPerSecond() / static_cast<double>(host.control(fast));
    };
    Picture p    = host.picture();
    int     half = p.width / 2;
    EXPECT_NEAR(p.filledShare(RotorDisplay::kHornBar, 0, half), 0.8 / 6.7, kShareTolerance);
    EXPECT_NEAR(p.filledShare(RotorDisplay::kDrumBar, half, p.width), 0.7 / 5.7, kShareTolerance);

    host.control("fast") = 1.0f;
    double hornBefore = 0.0, drumBefore = 0.0;
    for (int step = 0; step < 12; ++step) {
        SCOPED_TRACE(step);
        host.runFor(0.1);
        p                 = host.picture();
        const double horn = p.filledShare(RotorDisplay::kHornBar, 0, half);
        const double drum = p.filledShare(RotorDisplay::kDrumBar, half, p.width);
        EXPECT_NEAR(horn, expected(e.hornMotor, "hornFast"), kShareTolerance);
        EXPECT_NEAR(drum, expected(e.drumMotor, "drumFast"), kShareTolerance);
        EXPECT_GT(horn, hornBefore);
        EXPECT_GE(drum, drumBefore);
        EXPECT_GT(horn, drum);
        hornBefore = horn;
        drumBefore = drum;
    }
    host.runFor(8.0);
    p = host.picture();
    EXPECT_NEAR(p.filledShare(RotorDisplay::kHornBar, 0, half), 1.0, kShareTolerance);
    EXPECT_NEAR(p.filledShare(RotorDisplay::kDrumBar, half, p.width), 1.0, kShareTolerance);

    host.control("brake") = 1.0f;
    host.runFor(10.0);
    p = host.picture();
    EXPECT_NEAR(p.filledShare(RotorDisplay::kHornBar, 0, half), 0.0, kShareTolerance);
    EXPECT_NEAR(p.filledShare(RotorDisplay::kDrumBar, half, p.width), 0.0, kShareTolerance);
    host.runFor(1.0);
    EXPECT_TRUE(host.picture() == p);
}

// A picture is asked for at most ten times a second of audio, whatever the blocks, and not at
// all while nothing moves; a host without queue_draw gets pictures all the same.
TYPED_TEST(InlineDisplay, AsksForPicturesAtMostTenTimesASecondAndNoneWhileStill)
{
    for (std::uint32_t block : {16u, 64u, 1000u, 4096u}) {
        SCOPED_TRACE(block);
        DisplayHost<TypeParam> host;
        host.activate();
        host.runFor(3.0, block);
        // The first run asks at once; the next ones when a tenth of a second has passed, at the
        // end of the block that passes it: ten a second at most, fewer for long blocks.
        EXPECT_LE(host.draws(), 31);
        EXPECT_GE(host.draws(), block < 4096u ? 27 : 17);
        host.control("brake") = 1.0f;
        host.runFor(2.0, block);
        ASSERT_EQ(host.inside().engine.hornMotor.turnsPerSecond(), 0.0);
        ASSERT_EQ(host.inside().engine.drumMotor.turnsPerSecond(), 0.0);
        const int still = host.draws();
        host.runFor(2.0, block);
        EXPECT_EQ(host.draws(), still);
    }
    DisplayHost<TypeParam> host(false);
    host.activate();
    host.runFor(1.3);
    expectRotorsWhereTheMotorsAre(host, host.picture(400, 240));
    EXPECT_EQ(host.draws(), 0);
}

// Any size a host may ask for, tiny, odd, thin or huge, in an order that grows and shrinks the
// pixels: null for no room at all, else a picture within the size, every pixel opaque and
// validly premultiplied, every row readable.
TYPED_TEST(InlineDisplay, AnySizeGivesAPictureWithinIt)
{
    DisplayHost<TypeParam> host;
    host.activate();
    host.runFor(0.2);
    constexpr std::uint32_t            kHuge   = std::numeric_limits<std::uint32_t>::max();
    const std::array<std::uint32_t, 2> sizes[] = {
        {0,     0    },
        {0,     50   },
        {50,    0    },
        {1,     1    },
        {2,     3    },
        {3,     2    },
        {7,     13   },
        {13,    7    },
        {1,     1000 },
        {1000,  1    },
        {201,   77   },
        {4096,  4096 },
        {5,     5    },
        {kHuge, kHuge},
        {kHuge, 9    },
        {9,     kHuge},
        {64,    20   },
        {200,   120  },
    };
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size[0] << " x " << size[1]);
        const InlineDisplaySurface* s = host.render(size[0], size[1]);
        if (size[0] == 0 || size[1] == 0) {
            EXPECT_EQ(s, nullptr);
            continue;
        }
        ASSERT_NE(s, nullptr);
        EXPECT_GE(s->width, 1);
        EXPECT_GE(s->height, 1);
        EXPECT_LE(static_cast<std::uint32_t>(s->width),
                  std::min(size[0], RotorDisplay::kMaximumWidth));
        EXPECT_LE(static_cast<std::uint32_t>(s->height),
                  std::min(size[1], RotorDisplay::kMaximumHeight));
        EXPECT_GE(s->stride, 4 * s->width);
        EXPECT_EQ(s->stride % 4, 0);
        int bad = 0;
        for (int y = 0; y < s->height; ++y) {
            for (int x = 0; x < s->width; ++x) {
                std::uint32_t pixel;
                std::memcpy(&pixel, s->data + y * s->stride + 4 * x, sizeof pixel);
                const std::uint32_t alpha = pixel >> 24;
                bad += alpha != 0xffu || ((pixel >> 16) & 0xffu) > alpha ||
                               ((pixel >> 8) & 0xffu) > alpha || (pixel & 0xffu) > alpha
                           ? 1
                           : 0;
            }
        }
        EXPECT_EQ(bad, 0);
    }
}
