// How control-port values reach the engine: NaN ignored, clamped to the port's range, and a
// setter called only for a new value (or any value after an activation).

#include "plugin_instance.hpp"
#include "support/bits.hpp"
#include "support/hosted_plugin.hpp"
#include "support/plugin_library.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using halvory::PluginInstance;
using halvory::test::bitsOf;
using halvory::test::floatFromBits;
using halvory::test::PluginLibrary;
using HostedPlugin = halvory::test::HostedPlugin<halvory::HalvoryPlugin>;

namespace
{

// Written over a target to see whether a setter runs: no setter here produces it, and it lies
// in the engine's range for every parameter, so the engine stays valid while it stands.
constexpr float kSentinel = 0.123f;

// The small language the sequences are written in; the switch in the test below carries out each
// word.
enum class Act
{
    set,     // write `value` to the control port
    // Used for NaNs, where the exact sign and payload matter and a float literal could not state
    // them.
    setBits, // write the bit pattern `bits`
    run,     // run one block of 64 frames
    activate,
    deactivate,
    unbind, // connect the control port to null
    bind,   // connect it to its value again
    poison, // overwrite the engine's target with the sentinel
    expect, // the engine's target must be `value`
};

// `set` and `expect` read `value`, `setBits` reads `bits`, and the other acts use neither. That is
// why a `setBits` step carries a 0 in the middle as a placeholder.
struct Step
{
    Act           act;
    float         value = 0.0f;
    std::uint32_t bits  = 0;
};

struct Sequence
{
    const char*       what;
    // Also gives the port, which is row + 4.
    std::size_t       row; // the control: depth, micAngle, crosstalk, level, doppler
    std::vector<Step> steps;
};

// Returns a reference to the engine's own field, so the same function serves to poison a target
// and to read it back. The array must keep the order of the rows, with level before doppler; a
// swap would test one control against another's smoother.
float& targetOf(PluginInstance& instance, std::size_t row)
{
    halvory::RotaryEngine&      e           = instance.engine;
    halvory::ParameterSmoother* smoothers[] = {&e.depthSmoother, &e.micAngleSmoother,
                                               &e.crosstalkSmoother, &e.levelSmoother,
                                               &e.dopplerSmoother};
    return smoothers[row]->target;
}

const float kInf = std::numeric_limits<float>::infinity();

// Expected values are in the engine's units, not the port's: +inf is clamped to 12 dB and arrives
// as a gain of about 3.98, and 200 degrees become 180, half a turn, 0.5. Newness is judged after
// the clamp: depth 1.5 and then 2.0 both become 1.0, so the second calls no setter and the
// sentinel stays. Zero and negative zero count as the same value. An activation makes the next
// valid value count as new, even if it equals the last one applied, and a NaN met during the
// activation does not use that up.
std::vector<Sequence> sequences()
{
    return {
        {"level +inf reaches setLevel as 12",
         3, {{Act::set, kInf}, {Act::run}, {Act::expect, std::exp(12.0f * 0.115129255f)}} },
        {"level -inf reaches setLevel as -60",
         3, {{Act::set, -kInf}, {Act::run}, {Act::expect, 0.0f}}                          },
        {"micAngle 200 reaches setMicAngle as 180",
         1, {{Act::set, 200.0f}, {Act::run}, {Act::expect, 0.5f}}                         },
        {"doppler exactly 0.75 passes unchanged",
         4, {{Act::set, 0.75f}, {Act::run}, {Act::expect, 0.75f}}                         },
        {"depth 0.5, 1.5, 2.0: the third block calls no setter",
         0, {{Act::set, 0.5f},
          {Act::run},
          {Act::expect, 0.5f},
          {Act::set, 1.5f},
          {Act::run},
          {Act::expect, 1.0f},
          {Act::poison},
          {Act::set, 2.0f},
          {Act::run},
          {Act::expect, kSentinel}}                                            },
        {"NaN of either sign is ignored",
         3, {{Act::set, -20.0f},
          {Act::run},
          {Act::poison},
          {Act::setBits, 0, 0x7fc00000u},
          {Act::run},
          {Act::expect, kSentinel},
          {Act::setBits, 0, 0xffc00001u},
          {Act::run},
          {Act::expect, kSentinel},
          {Act::setBits, 0, 0x7f800001u},
          {Act::activate},
          {Act::expect, kSentinel}}                                            },
        {"NaN during activate, then the last applied value is applied anyway",
         0, {{Act::set, 0.0f},
          {Act::run},
          {Act::poison},
          {Act::setBits, 0, 0xffc00000u},
          {Act::activate},
          {Act::expect, kSentinel},
          {Act::set, 0.0f},
          {Act::run},
          {Act::expect, 0.0f}}                                                 },
        {"a port bound only after activate is applied by the first run",
         1, {{Act::unbind},
          {Act::activate},
          {Act::expect, 0.25f},
          {Act::set, 36.0f},
          {Act::bind},
          {Act::run},
          {Act::expect, 36.0f * 0.0027777778f}}                                },
        {"0.0 right after instantiation is applied",
         0, {{Act::set, 0.0f}, {Act::run}, {Act::expect, 0.0f}}                           },
        {"0.0 then -0.0 calls no setter",
         2, {{Act::set, 0.0f},
          {Act::run},
          {Act::poison},
          {Act::set, -0.0f},
          {Act::run},
          {Act::expect, kSentinel}}                                            },
        {"a value moving beyond a bound calls no setter",
         4, {{Act::set, 0.9f},
          {Act::run},
          {Act::poison},
          {Act::set, 5.0f},
          {Act::run},
          {Act::expect, kSentinel}}                                            },
        {"activate, deactivate, activate applies in both activations",
         3, {{Act::set, 0.0f},
          {Act::activate},
          {Act::expect, 1.0f},
          {Act::poison},
          {Act::deactivate},
          {Act::activate},
          {Act::expect, 1.0f}}                                                 },
        {"an unbound port keeps the last value",
         2, {{Act::set, 0.9f}, {Act::run}, {Act::unbind}, {Act::run}, {Act::expect, 0.9f}}},
    };
}

} // namespace

TEST(Controls, SequencesCauseExactlyTheirSetterCalls)
{
    // Declared outside the loop, so one library serves all sequences and outlives every plugin
    // made from it.
    PluginLibrary library;
    for (const Sequence& sequence : sequences()) {
        SCOPED_TRACE(sequence.what);
        // A fresh plugin for each sequence, because the last applied value is part of what is
        // tested and must not carry over.
        HostedPlugin    plugin(library);
        PluginInstance& instance = plugin.instance();
        // A reference to the float the port is bound to, so a `set` is seen by the next run or
        // activate without connecting again.
        float&          control  = plugin.controls[sequence.row];
        for (std::size_t i = 0; i < sequence.steps.size(); ++i) {
            const Step& step = sequence.steps[i];
            SCOPED_TRACE(i);
            switch (step.act) {
            case Act::set: control = step.value; break;
            case Act::setBits: control = floatFromBits(step.bits); break;
            case Act::run: plugin.run(64); break;
            case Act::activate: plugin.activate(); break;
            case Act::deactivate: plugin.deactivate(); break;
            case Act::unbind:
                plugin.connect(4 + static_cast<std::uint32_t>(sequence.row), nullptr);
                break;
            case Act::bind:
                plugin.connect(4 + static_cast<std::uint32_t>(sequence.row), &control);
                break;
            // Writes the target behind the setter's back. From here on only a setter call can
            // remove the sentinel, which is how a call is detected.
            case Act::poison: targetOf(instance, sequence.row) = kSentinel; break;
            case Act::expect:
                // Bits are compared so that 0.0 and -0.0 differ: a target of -0.0 would not pass
                // for 0.0.
                EXPECT_EQ(bitsOf(targetOf(instance, sequence.row)), bitsOf(step.value));
                break;
            }
        }
    }
}

TEST(Controls, SteadyControlsCallNoSetter)
{
    PluginLibrary library;
    HostedPlugin  plugin(library);
    // In row order: depth, microphone angle in degrees, crosstalk, level in dB, doppler.
    plugin.controls = {0.7f, 45.0f, 0.1f, 3.0f, 0.5f};
    plugin.activate();
    PluginInstance& instance = plugin.instance();
    for (std::size_t row = 0; row < 5; ++row) {
        // Poisoned after activate, which applies the controls once itself; the blocks that follow
        // then have nothing new to apply.
        targetOf(instance, row) = kSentinel;
    }
    for (int block = 0; block < 10; ++block) {
        plugin.run(64);
    }
    for (std::size_t row = 0; row < 5; ++row) {
        EXPECT_EQ(targetOf(instance, row), kSentinel) << row;
    }
}

TEST(Controls, AMovedControlGlidesInOverAbout20Milliseconds)
{
    PluginLibrary library;
    // 4800 frames at 48 kHz are 100 ms, five times the 20 ms time constant, so each run is long
    // enough for a glide to settle.
    HostedPlugin  plugin(library, 48000.0, 4800);
    // With depth, crosstalk and doppler at 0 and a constant input, the output is just the input
    // times the level gain, so it shows the smoother's curve directly.
    plugin.controls = {0.0f, 90.0f, 0.0f, -20.0f, 0.0f};
    plugin.activate();
    std::fill(plugin.audio.begin(), plugin.audio.end(), 0.5f);
    plugin.run(4800);
    // Read before the second run, which overwrites the same output buffer. The expected value is
    // 0.5 times the gain of 0.1 for -20 dB.
    const float quiet  = plugin.outA.back();
    plugin.controls[3] = 0.0f; // -20 dB to 0 dB: gain 0.1 to 1
    plugin.run(4800);
    const float loud = 0.5f;
    EXPECT_NEAR(quiet, 0.05f, 1e-6f);
    // Five time constants leave e^-5 of the way to go.
    EXPECT_NEAR(plugin.outA.back(), loud, 0.45f * std::exp(-5.0f) * 1.05f);
    // One time constant (960 frames) covers 1 - 1/e of the way; no frame jumps.
    const float share = (plugin.outA[959] - quiet) / (loud - quiet);
    // Frame 959 is the 960th of the glide, one time constant in. The share should be near 0.632,
    // an output of about 0.334 on the way from 0.05 to 0.5.
    EXPECT_NEAR(share, 1.0f - std::exp(-1.0f), 0.01f);
    float largestStep = 0.0f;
    for (std::size_t i = 1; i < plugin.outA.size(); ++i) {
        // The output may only rise: a dip or an overshoot would mean the gain does not approach
        // its target from one side.
        ASSERT_GE(plugin.outA[i], plugin.outA[i - 1]);
        largestStep = std::max(largestStep, plugin.outA[i] - plugin.outA[i - 1]);
    }
    // An exponential glide moves fastest at its start: 0.45 times (1 - 0.99895889), about 0.00047
    // per frame. The bound leaves room for that but not for a jump.
    EXPECT_LT(largestStep, 0.001f);
}
