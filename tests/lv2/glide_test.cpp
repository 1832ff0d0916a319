// Every continuous control of every plugin glides without a burst or a click, through
// the built modules as a host drives them: 48 kHz, blocks of 256 frames, a steady tone in, and
// each control stepped, or swept over 20 ms or 100 ms (a value a block, linear in time), from its
// default to its maximum, back to its default, to its minimum, to its maximum and to its minimum
// again; so every control goes from its minimum to its maximum and back, and from its default to
// each end. After each change, on each output, the peak from the change on stays within 1 dB of
// the larger of the settled peaks before and after it, and the largest step from one frame to the
// next within 1.5 times the larger of the two settled states' largest steps.
//
// The rows are every control of each plugin's table but its toggles, which switch rather than
// glide (the bypass's crossfade is tested in cabinet_test.cpp), under each of the plugin's
// conditions that applies to it: a control added to a table is in this one too. Each row prints
// its worst figures.

#include "cabinet_instance.hpp"
#include "plugin_instance.hpp"
#include "support/hosted_plugin.hpp"
#include "support/plugin_library.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <ostream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

using halvory::test::HostedPlugin;
using halvory::test::PluginLibrary;

namespace
{

constexpr double        kRate            = 48000.0;
constexpr std::uint32_t kBlock           = 256;
constexpr double        kMostOvershootDb = 1.0;
constexpr double        kMostStepRatio   = 1.5;
constexpr double        kSweepMs[]       = {0.0, 20.0, 100.0};

struct Setting
{
    const char* control;
    float       value;
};

// What a row's plugin is set to around the control it sweeps, and what it hears; the setters
// after the first three fields return the condition, so that a table names only what differs.
struct Condition
{
    const char*          name;
    std::vector<Setting> settings; // before activation, the row's own control left out
    double               hz;       // the tone, at an amplitude of 0.3
    // The controls this condition is for, if any are named; else every continuous control but
    // those in `except`.
    std::vector<std::string> only   = {};
    std::vector<std::string> except = {};
    // Halvory's rotor position input, held (10 units a turn).
    float position = 0.0f;
    // The cabinet's brake, if it is to come on this long after activation, and the time before
    // the first change: the rotors then come to rest where they are, not where they start.
    double brakeAtSeconds = -1.0;
    double startSeconds   = 0.5;
    // Where the rotor heard turns: the control that sets its speed. Each settled window then
    // holds a whole turn of it at least.
    const char* speedControl = nullptr;
    // After a change has swept in, the time for every glide to land, then the settled window.
    double settleSeconds = 0.3;
    double windowSeconds = 0.1;

    Condition forOnly(std::vector<std::string> controls) const
    {
        Condition c = *this;
        c.only      = std::move(controls);
        return c;
    }
    Condition forAllBut(std::vector<std::string> controls) const
    {
        Condition c = *this;
        c.except    = std::move(controls);
        return c;
    }
    Condition heldAt(float rotorPosition) const
    {
        Condition c = *this;
        c.position  = rotorPosition;
        return c;
    }
    Condition brakedAt(double seconds, double firstChangeSeconds) const
    {
        Condition c      = *this;
        c.brakeAtSeconds = seconds;
        c.startSeconds   = firstChangeSeconds;
        return c;
    }
    Condition turningAt(const char* control, double settle) const
    {
        Condition c     = *this;
        c.speedControl  = control;
        c.settleSeconds = settle;
        return c;
    }

    bool appliesTo(const std::string& control) const
    {
        if (!only.empty()) {
            return std::find(only.begin(), only.end(), control) != only.end();
        }
        return std::find(except.begin(), except.end(), control) == except.end();
    }
};

// The peak and the largest step from one frame to the next of frames [from, to) of y.
struct Measure
{
    double peak = 0.0;
    double step = 0.0;
};

Measure measured(const std::vector<float>& y, std::size_t from, std::size_t to)
{
    Measure m;
    for (std::size_t i = from; i < to; ++i) {
        m.peak = std::max(m.peak, std::fabs(static_cast<double>(y[i])));
        m.step = std::max(m.step, std::fabs(static_cast<double>(y[i]) - y[i - 1]));
    }
    return m;
}

// One change, on one output.
struct Change
{
    float   from, to;
    int     output;
    Measure before, after, glide;

    double overshootDb() const // the glide's peak over the larger settled one
    {
        const double settled = std::max(before.peak, after.peak);
        if (settled > 0.0) {
            return 20.0 * std::log10(glide.peak / settled);
        }
        return glide.peak > 0.0 ? INFINITY : 0.0;
    }
    double stepRatio() const // the glide's largest step over the larger settled one
    {
        const double settled = std::max(before.step, after.step);
        if (settled > 0.0) {
            return glide.step / settled;
        }
        return glide.step > 0.0 ? INFINITY : 1.0;
    }
};

template <class Plugin> float defaultOf(const std::string& control)
{
    for (const auto& spec : Plugin::kParameterSpecs) {
        if (control == spec.name) {
            return spec.defaultValue;
        }
    }
    throw std::invalid_argument("no control " + control);
}

// `control` of `Plugin` under `condition` through `states`, each change swept over `sweepMs`.
template <class Plugin>
std::vector<Change> glidesOf(const PluginLibrary& library, const Condition& condition,
                             const std::string& controlName, const std::vector<float>& states,
                             double sweepMs)
{
    using Hosted = HostedPlugin<Plugin>;
    Hosted plugin(library, kRate, kBlock);
    for (const Setting& s : condition.settings) {
        plugin.control(s.control) = s.value;
    }
    float& control = plugin.control(controlName);
    control        = states[0];
    plugin.activate();

    std::array<std::vector<float>, Hosted::kOutputCount> out;
    std::size_t                                          frame = 0;
    // One block with the controls as they stand. Every input takes the tone (the stereo input
    // a centred source) but Halvory's rotor position.
    auto runBlock = [&] {
        for (std::uint32_t k = 0; k < Hosted::kInputCount; ++k) {
            const bool position = std::is_same_v<Plugin, halvory::HalvoryPlugin> && k == 1;
            for (std::uint32_t i = 0; i < kBlock; ++i) {
                const double t = static_cast<double>(frame + i) / kRate;
                plugin.inputs[k][i] =
                    position ? condition.position
                             : static_cast<float>(0.3 * std::sin(2.0 * M_PI * condition.hz * t));
            }
        }
        if (condition.brakeAtSeconds >= 0.0 &&
            static_cast<double>(frame) >= condition.brakeAtSeconds * kRate) {
            plugin.control("brake") = 1.0f;
        }
        plugin.run(kBlock);
        for (std::uint32_t k = 0; k < Hosted::kOutputCount; ++k) {
            out[k].insert(out[k].end(), plugin.outputs[k].begin(),
                          plugin.outputs[k].begin() + kBlock);
        }
        frame += kBlock;
    };
    auto framesOf = [](double seconds) {
        return static_cast<std::size_t>(std::ceil(seconds * kRate / kBlock)) * kBlock;
    };
    auto runFor = [&](std::size_t frames) {
        for (std::size_t b = 0; b < frames / kBlock; ++b) {
            runBlock();
        }
    };
    // A state's settled window: at least a whole turn of the rotor heard, where one turns.
    auto windowOf = [&](float state) {
        double seconds = condition.windowSeconds;
        if (condition.speedControl != nullptr) {
            float speed = defaultOf<Plugin>(condition.speedControl);
            for (const Setting& s : condition.settings) {
                speed = condition.speedControl == std::string(s.control) ? s.value : speed;
            }
            speed   = condition.speedControl == controlName ? state : speed;
            seconds = std::max(seconds, 1.02 / static_cast<double>(speed));
        }
        return framesOf(seconds);
    };

    runFor(framesOf(condition.startSeconds) + windowOf(states[0]));
    std::size_t         windowStart = frame - windowOf(states[0]);
    std::vector<Change> changes;
    for (std::size_t s = 1; s < states.size(); ++s) {
        const float       from = states[s - 1], to = states[s];
        const std::size_t changeAt    = frame;
        const double      sweepFrames = sweepMs * 0.001 * kRate;
        // The value at each block's start, linear in time, at the end with the sweep's.
        while (static_cast<double>(frame - changeAt) < sweepFrames) {
            const double share =
                std::min(1.0, static_cast<double>(frame - changeAt + kBlock) / sweepFrames);
            control = static_cast<float>(from + (to - from) * share);
            runBlock();
        }
        control                  = to;
        const std::size_t window = windowOf(to);
        runFor(framesOf(condition.settleSeconds) + window);
        for (std::uint32_t k = 0; k < Hosted::kOutputCount; ++k) {
            changes.push_back(
                {from, to, static_cast<int>(k), measured(out[k], windowStart, changeAt),
                 measured(out[k], frame - window, frame), measured(out[k], changeAt, frame)});
        }
        windowStart = frame - window;
    }
    return changes;
}

// The cabinet's controls of its motors. The brake holds the rotors whatever these say, and with
// no depth and no doppler nothing depends on where a rotor stands: they are swept with a rotor
// turning and heard alone, and left out where the rotors are at rest.
const std::vector<std::string>& motors()
{
    static const std::vector<std::string> all = {"hornSlow",     "hornFast",    "hornSpinUp",
                                                 "hornSpinDown", "drumSlow",    "drumFast",
                                                 "drumSpinUp",   "drumSpinDown"};
    return all;
}
std::vector<std::string> motorsAnd(std::initializer_list<const char*> more)
{
    std::vector<std::string> all = motors();
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

// A condition of `settings` that hears a tone of `hz`, for every continuous control until told.
Condition hearing(const char* name, std::vector<Setting> settings, double hz)
{
    return Condition{name, std::move(settings), hz};
}

// Halvory's rotor is held where neither microphone faces it or faces away (at 0.17 turns, with
// the microphones 90 degrees apart, A sees it at 106 degrees and B at 16): every control then
// sets a fixed gain or delay, and each settled state is one steady tone. A rotor that turned
// would swing the level through each state, whose settled peak would be the peak of a turn.
std::vector<Condition> halvoryConditions()
{
    std::vector<Condition> all;
    all.push_back(hearing("rotor held", {}, 220.0).heldAt(1.7f));
    // With the whole doppler the microphones' angle moves the reads too.
    const std::vector<Setting> wholeDoppler = {
        {"doppler", 0.75f}
    };
    all.push_back(hearing("rotor held, doppler 0.75", wholeDoppler, 220.0).heldAt(1.7f));
    return all;
}

// The cabinet's amplifier is clean (drive 0) unless its own control is swept, so that what each
// other control does is heard alone; the tone well inside the drum's band (220 Hz) or, with the
// balance at the horn alone, the horn's. Where a control moves the direct sound (the crossover,
// the microphones) the room is at its least (room 0) but under its own row and the last
// condition of the horn at rest: the room's field holds a steady tone steady, and the direct
// sound swept in and out of phase with it and with the box's paths swings the level past the
// settled ends by more than the bound, with no burst at all.
//
// The rotors turn at their slow speeds, unheard, for with no depth and no doppler no path depends
// on where a rotor stands.
Condition unheardRotorsCondition()
{
    const std::vector<Setting> unheard = {
        {"drive",       0.0f},
        {"room",        0.0f},
        {"hornDepth",   0.0f},
        {"hornDoppler", 0.0f},
        {"drumDepth",   0.0f},
        {"drumDoppler", 0.0f}
    };
    return hearing("clean, rotors unheard", unheard, 220.0)
        .forAllBut({"hornDepth", "hornDoppler", "drumDepth", "drumDoppler"});
}

// Braked 0.84 s after activation, the horn comes to rest at 0.85 turns (53 degrees to A's side of
// the front, 8 past microphone A) and the drum, turning the other way, at 0.89 turns (40 degrees
// to A's side), both by 2 s: every path is then a fixed filter, heard with its depth and
// doppler, and the two microphones hear each rotor differently.
constexpr double kBrakeAtSeconds  = 0.84;
constexpr double kAtRestBySeconds = 2.5;

std::vector<Condition> cabinetConditions()
{
    std::vector<Condition> all;
    all.push_back(unheardRotorsCondition());
    const std::vector<Setting> clean = {
        {"drive", 0.0f},
        {"room",  0.0f}
    };
    all.push_back(hearing("clean, rotors at rest", clean, 220.0)
                      .forAllBut(motors())
                      .brakedAt(kBrakeAtSeconds, kAtRestBySeconds));
    // The horn alone, at rest, in its band, where its mouth beams. The microphones' angle is left
    // out: microphone A passes the mouth's axis on its way from the front to the side, and the
    // settled level there is 2.9 dB above both ends' (at 2 kHz). It is swept on the horn under
    // the next condition instead.
    const std::vector<Setting> horn = {
        {"drive",   0.0f},
        {"room",    0.0f},
        {"balance", 1.0f}
    };
    all.push_back(hearing("clean, horn at rest alone", horn, 2000.0)
                      .forAllBut(motorsAnd({"micAngle"}))
                      .brakedAt(kBrakeAtSeconds, kAtRestBySeconds));
    // The horn alone at rest with the crossover at its lowest, on a tone low enough that neither
    // its mouth's beam nor the comb of its direct sound and its reflections (whose ways differ by
    // 0.4 to 1.3 m) swings the level much as the microphones move, and the room heard; its depth
    // at 0, for the distance alone puts microphone A 1.1 dB louder facing the mouth than at the
    // side, where the microphones' angle ends its sweep. The crossover is left out:
    // from its default up to its top this tone is in the horn band's stopband at both ends
    // (33 dB and more down), where any moving filter's transient outgrows the residue.
    const std::vector<Setting> low = {
        {"drive",     0.0f  },
        {"hornDepth", 0.0f  },
        {"balance",   1.0f  },
        {"crossover", 100.0f}
    };
    all.push_back(hearing("clean, horn at rest alone, low", low, 300.0)
                      .forAllBut(motorsAnd({"crossover"}))
                      .brakedAt(kBrakeAtSeconds, kAtRestBySeconds));
    // Each rotor alone and turning, with its whole depth and doppler, so that a jump of its
    // position would be heard; its spin times at the least, so that it reaches each speed within
    // 0.5 s. Each settled window holds a whole turn.
    struct Turning
    {
        const char* name;
        const char* speed;
        bool        fast;
        float       balance;
        double      hz;
        const char* spinUp;
        const char* spinDown;
    };
    const Turning turning[] = {
        {"horn turning alone",      "hornSlow", false, 1.0f,  2000.0, "hornSpinUp", "hornSpinDown"},
        {"horn turning fast alone", "hornFast", true,  1.0f,  2000.0, "hornSpinUp", "hornSpinDown"},
        {"drum turning alone",      "drumSlow", false, -1.0f, 220.0,  "drumSpinUp", "drumSpinDown"},
        {"drum turning fast alone", "drumFast", true,  -1.0f, 220.0,  "drumSpinUp", "drumSpinDown"},
    };
    for (const Turning& t : turning) {
        std::vector<std::string> controls = {t.speed};
        if (!t.fast) { // the spin times under the slow speed's condition
            controls.insert(controls.end(), {t.spinUp, t.spinDown});
        }
        const std::vector<Setting> settings = {
            {"drive",    0.0f                },
            {"fast",     t.fast ? 1.0f : 0.0f},
            {"balance",  t.balance           },
            {t.spinUp,   0.05f               },
            {t.spinDown, 0.05f               }
        };
        all.push_back(hearing(t.name, settings, t.hz).forOnly(controls).turningAt(t.speed, 0.8));
    }
    return all;
}

template <class Plugin> struct Traits;

template <> struct Traits<halvory::HalvoryPlugin>
{
    static constexpr const char*         kName   = "Halvory";
    static constexpr const char*         kModule = HALVORY_PLUGIN_PATH;
    static const std::vector<Condition>& conditions()
    {
        static const std::vector<Condition> all = halvoryConditions();
        return all;
    }
    static std::vector<std::string> toggles() { return {}; }
};

template <> struct Traits<halvory::HalvoryCabinetPlugin>
{
    static constexpr const char*         kName   = "HalvoryCabinet";
    static constexpr const char*         kModule = HALVORY_CABINET_PATH;
    static const std::vector<Condition>& conditions()
    {
        static const std::vector<Condition> all = cabinetConditions();
        return all;
    }
    static std::vector<std::string> toggles() { return {"enabled", "fast", "brake"}; }
};

template <>
struct Traits<halvory::HalvoryCabinetStereoInPlugin> : Traits<halvory::HalvoryCabinetPlugin>
{
    static constexpr const char* kName = "HalvoryCabinetStereoIn";
};

template <class Plugin> const PluginLibrary& libraryOf()
{
    static const PluginLibrary library(Traits<Plugin>::kModule);
    return library;
}

// One row: a plugin, a control, a condition.
struct Row
{
    std::string      plugin;
    std::string      control;
    const Condition* condition;
    std::vector<Change> (*run)(const Row&, double sweepMs);
};

void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.plugin << " " << row.control << " (" << row.condition->name << ")";
}

template <class Plugin> std::vector<Change> runRow(const Row& row, double sweepMs)
{
    for (const auto& spec : Plugin::kParameterSpecs) {
        if (row.control == spec.name) {
            const std::vector<float> states = {spec.defaultValue, spec.maximum, spec.defaultValue,
                                               spec.minimum,      spec.maximum, spec.minimum};
            return glidesOf<Plugin>(libraryOf<Plugin>(), *row.condition, spec.name, states,
                                    sweepMs);
        }
    }
    return {};
}

template <class Plugin> void addRows(std::vector<Row>& rows)
{
    const std::vector<std::string> toggles = Traits<Plugin>::toggles();
    for (const auto& spec : Plugin::kParameterSpecs) {
        if (std::find(toggles.begin(), toggles.end(), spec.name) != toggles.end()) {
            continue;
        }
        for (const Condition& condition : Traits<Plugin>::conditions()) {
            if (condition.appliesTo(spec.name)) {
                rows.push_back({Traits<Plugin>::kName, spec.name, &condition, &runRow<Plugin>});
            }
        }
    }
}

std::vector<Row> allRows()
{
    std::vector<Row> rows;
    addRows<halvory::HalvoryPlugin>(rows);
    addRows<halvory::HalvoryCabinetPlugin>(rows);
    addRows<halvory::HalvoryCabinetStereoInPlugin>(rows);
    return rows;
}

std::string rowName(const testing::TestParamInfo<Row>& info)
{
    std::string name = info.param.plugin + "_" + info.param.control + "_";
    for (const char c : std::string(info.param.condition->name)) {
        name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
    }
    return name;
}

// The figures of one change, for a failure's message.
std::string describe(const Change& c)
{
    char text[200];
    std::snprintf(text, sizeof text,
                  "%g to %g, output %d: peak %.4f, settled %.4f before and %.4f after; step %.5f, "
                  "settled %.5f and %.5f",
                  static_cast<double>(c.from), static_cast<double>(c.to), c.output, c.glide.peak,
                  c.before.peak, c.after.peak, c.glide.step, c.before.step, c.after.step);
    return text;
}

void expectNoBurstOrClick(const std::vector<Change>& changes, const std::string& what)
{
    double worstDb = -INFINITY, worstRatio = 0.0;
    for (const Change& c : changes) {
        worstDb    = std::max(worstDb, c.overshootDb());
        worstRatio = std::max(worstRatio, c.stepRatio());
        EXPECT_LE(c.overshootDb(), kMostOvershootDb) << describe(c);
        EXPECT_LE(c.stepRatio(), kMostStepRatio) << describe(c);
    }
    std::printf("%s: overshoot %+6.2f dB, step ratio %5.3f\n", what.c_str(), worstDb, worstRatio);
}

class EveryControlGlides : public testing::TestWithParam<Row>
{};

template <class Plugin> class GlideTable : public testing::Test
{};
using Plugins = testing::Types<halvory::HalvoryPlugin, halvory::HalvoryCabinetPlugin,
                               halvory::HalvoryCabinetStereoInPlugin>;
struct PluginName
{
    template <class T> static std::string GetName(int) { return Traits<T>::kName; }
};
TYPED_TEST_SUITE(GlideTable, Plugins, PluginName);

} // namespace

TEST_P(EveryControlGlides, WithoutABurstOrAClick)
{
    const Row& row = GetParam();
    for (const double sweepMs : kSweepMs) {
        SCOPED_TRACE(testing::Message() << "sweep " << sweepMs << " ms");
        char what[160];
        std::snprintf(what, sizeof what, "%-22s %-12s %-31s sweep %3.0f ms", row.plugin.c_str(),
                      row.control.c_str(), row.condition->name, sweepMs);
        expectNoBurstOrClick(row.run(row, sweepMs), what);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, EveryControlGlides, testing::ValuesIn(allRows()), rowName);

// What the table leaves out or names is a control of the plugin's, so that a renamed control
// cannot drop out of the table unseen; and every continuous control has a row.
TYPED_TEST(GlideTable, NamesOnlyThePluginsControlsAndCoversEveryContinuousOne)
{
    using Plugin = TypeParam;
    auto has     = [](const std::string& name) {
        for (const auto& spec : Plugin::kParameterSpecs) {
            if (name == spec.name) {
                return true;
            }
        }
        return false;
    };
    for (const std::string& toggle : Traits<Plugin>::toggles()) {
        EXPECT_TRUE(has(toggle)) << toggle;
    }
    for (const Condition& c : Traits<Plugin>::conditions()) {
        SCOPED_TRACE(c.name);
        for (const Setting& s : c.settings) {
            EXPECT_TRUE(has(s.control)) << s.control;
        }
        for (const std::vector<std::string>* names : {&c.only, &c.except}) {
            for (const std::string& name : *names) {
                EXPECT_TRUE(has(name)) << name;
            }
        }
        if (c.speedControl != nullptr) {
            EXPECT_TRUE(has(c.speedControl)) << c.speedControl;
        }
    }
    const std::vector<std::string> toggles = Traits<Plugin>::toggles();
    const std::vector<Row>         rows    = allRows();
    for (const auto& spec : Plugin::kParameterSpecs) {
        const bool toggle  = std::find(toggles.begin(), toggles.end(), spec.name) != toggles.end();
        const bool covered = std::any_of(rows.begin(), rows.end(), [&](const Row& row) {
            return row.plugin == Traits<Plugin>::kName && row.control == spec.name;
        });
        EXPECT_EQ(covered, !toggle) << spec.name;
    }
}

// A drive step as a player makes it, alone: the mono cabinet, defaults but the drive at 0 and the
// rotors' depths and dopplers at 0, a 220 Hz sine at 0.3, blocks of 256; the drive from 0 to 36 dB
// and back, stepped and swept over 20 ms. The peak of the 200 ms after each change is at most 1 dB
// above the larger of the settled peaks (it is taken over the change's whole stretch, whose rest is
// the settled window), and as in every row of the table the largest step is within 1.5 times
// theirs.
TEST(DriveGlide, From0To36dBAndBackStaysWithin1dBOfTheSettledPeaks)
{
    for (const double sweepMs : {0.0, 20.0}) {
        SCOPED_TRACE(testing::Message() << "sweep " << sweepMs << " ms");
        char what[80];
        std::snprintf(what, sizeof what, "drive 0 to 36 to 0, sweep %3.0f ms", sweepMs);
        expectNoBurstOrClick(glidesOf<halvory::HalvoryCabinetPlugin>(
                                 libraryOf<halvory::HalvoryCabinetPlugin>(),
                                 unheardRotorsCondition(), "drive", {0.0f, 36.0f, 0.0f}, sweepMs),
                             what);
    }
}
