// The cabinet and the presets of both plugins as hosts see them: discovered through lilv in
// the built bundle, every port described, and every preset loaded and rendered with.

#include "cabinet_instance.hpp"
#include "cabinet_uri.hpp"
#include "support/test_world.hpp"

#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/port-props/port-props.h>
#include <lv2/presets/presets.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace
{

// The same text as kPluginUri, written out again here; the plugin is looked up by it, so a change
// to one has to be made in both.
constexpr const char* kHalvoryUri = "https://halvory.org/brannoch/pellmora/plugins/halvory";
constexpr const char* kUnitsUnit  = "http://lv2plug.in/ns/extensions/units#unit";

// The URID map a host hands to lilv for reading presets.
struct UridMap
{
    std::map<std::string, LV2_URID> ids;
    static LV2_URID                 map(LV2_URID_Map_Handle handle, const char* uri)
    {
        auto&      ids = static_cast<UridMap*>(handle)->ids;
        // The size is read before the insertion, so the first URI gets 1 and the second 2; 0 stays
        // unused because LV2 reserves it for failure. A URI seen before keeps its entry, and with
        // it its first number.
        const auto it  = ids.emplace(uri, static_cast<LV2_URID>(ids.size() + 1)).first;
        return it->second;
    }
    // The feature holds this object's own address, so a copy would still hand out numbers from the
    // original's table. The map must stay where it was built while lilv uses it.
    LV2_URID_Map feature{this, map};
};

// A lilv world that sees the built bundle and LV2's own core and extension bundles, nothing else.
class CabinetBundle : public testing::Test
{
protected:
    // Each test gets a fresh world. If the cabinet is missing, the assertion keeps the test body
    // from running, so the tests may use `cabinet` without checking it; TearDown runs all the
    // same.
    void SetUp() override
    {
        world   = halvory::test::newTestWorld();
        cabinet = find(halvory::kCabinetUri);
        ASSERT_NE(cabinet, nullptr) << "cabinet not found on " << HALVORY_TEST_LV2_PATH;
        // With a start position of 0, rfind matches only at the beginning of the path, so 0 means
        // that the library lies under the bundle directory and any other place gives npos.
        EXPECT_EQ(halvory::test::libraryFileOf(cabinet).rfind(HALVORY_BUNDLE_DIR, 0), 0u);
    }
    void TearDown() override
    {
        // Nodes belong to the world that made them, so they go first.
        for (LilvNode* n : nodes) {
            lilv_node_free(n);
        }
        lilv_world_free(world);
    }

    // Null if no plugin has this URI. The world owns the result, so callers do not free it.
    const LilvPlugin* find(const char* text)
    {
        return lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri(text));
    }
    // The fixture keeps the node until TearDown, so a call can be nested in another lilv call with
    // nothing to free. Growing the vector moves only the pointers, not the nodes.
    LilvNode*       uri(const char* text) { return nodes.emplace_back(lilv_new_uri(world, text)); }
    // Looks at the mono cabinet only, as has() does; tests of other plugins ask lilv for their
    // ports directly.
    const LilvPort* port(std::uint32_t index)
    {
        return lilv_plugin_get_port_by_index(cabinet, index);
    }
    bool has(std::uint32_t index, const char* property)
    {
        return lilv_port_has_property(cabinet, port(index), uri(property));
    }
    // Returns a std::string so that comparisons are of text and not of addresses.
    std::string symbolOf(const LilvPlugin* plugin, const LilvPort* p)
    {
        return lilv_node_as_string(lilv_port_get_symbol(plugin, p));
    }

    LilvWorld*             world   = nullptr;
    const LilvPlugin*      cabinet = nullptr;
    std::vector<LilvNode*> nodes;
};

} // namespace

TEST_F(CabinetBundle, BothPluginsAreInTheBundleEachWithItsOwnModule)
{
    const LilvPlugin* halvory = find(kHalvoryUri);
    ASSERT_NE(halvory, nullptr);
    for (const LilvPlugin* plugin : {halvory, cabinet}) {
        EXPECT_TRUE(lilv_plugin_verify(plugin));
        // With an empty list, a host that offers no features at all can still load the plugin.
        LilvNodes* required = lilv_plugin_get_required_features(plugin);
        EXPECT_EQ(lilv_nodes_size(required), 0u);
        lilv_nodes_free(required);
    }
    EXPECT_STRNE(lilv_node_as_uri(lilv_plugin_get_library_uri(halvory)),
                 lilv_node_as_uri(lilv_plugin_get_library_uri(cabinet)));
    // The name is a new node that the caller frees, unlike the library and class URIs, which stay
    // with the plugin.
    LilvNode* name = lilv_plugin_get_name(cabinet);
    EXPECT_STREQ(lilv_node_as_string(name), "Halvory Cabinet");
    lilv_node_free(name);
    EXPECT_STREQ(lilv_node_as_uri(lilv_plugin_class_get_uri(lilv_plugin_get_class(cabinet))),
                 LV2_CORE__SimulatorPlugin);
}

TEST_F(CabinetBundle, PortsMatchTheParameterTableAndDescribeThemselves)
{
    // Fatal on a mismatch, because the arrays below have this many entries and are indexed by
    // port.
    ASSERT_EQ(lilv_plugin_get_num_ports(cabinet), halvory::CabinetInstance::kPortCount);
    const std::size_t  count = halvory::CabinetInstance::kPortCount;
    std::vector<float> minimum(count), maximum(count), defaults(count);
    // Fills one entry per port, by port index, with NaN where the description gives no value.
    lilv_plugin_get_port_ranges_float(cabinet, minimum.data(), maximum.data(), defaults.data());
    struct Signal
    {
        std::uint32_t index;
        const char*   symbol;
        const char*   type;
        const char*   direction;
    };
    const Signal signals[] = {
        {0, "audioIn", LV2_CORE__AudioPort,   LV2_CORE__InputPort },
        {1, "outA",    LV2_CORE__AudioPort,   LV2_CORE__OutputPort},
        {2, "outB",    LV2_CORE__AudioPort,   LV2_CORE__OutputPort},
        {3, "latency", LV2_CORE__ControlPort, LV2_CORE__OutputPort},
    };
    for (const Signal& s : signals) {
        SCOPED_TRACE(s.symbol);
        EXPECT_EQ(symbolOf(cabinet, port(s.index)), s.symbol);
        EXPECT_TRUE(lilv_port_is_a(cabinet, port(s.index), uri(s.type)));
        EXPECT_TRUE(lilv_port_is_a(cabinet, port(s.index), uri(s.direction)));
    }
    // The host lines the cabinet up with dry tracks from this port.
    EXPECT_TRUE(has(3, LV2_CORE__reportsLatency));
    EXPECT_EQ(lilv_plugin_get_latency_port_index(cabinet), 3u);

    // Strings rather than char pointers, so that std::find below compares the text of spec.name.
    const std::string toggles[] = {"enabled", "fast", "brake"};
    // Plain fractions and shares carry no unit, as in Halvory: with units:coef hosts show
    // "* 0.400".
    const std::string fractions[] = {"hornDepth", "hornDoppler", "drumDepth", "drumDoppler",
                                     "crosstalk", "balance",     "room",      "character"};
    for (const auto& spec : halvory::kCabinetParameterSpecs) {
        SCOPED_TRACE(spec.name);
        const std::uint32_t i = spec.portIndex;
        EXPECT_EQ(symbolOf(cabinet, port(i)), spec.name);
        EXPECT_TRUE(lilv_port_is_a(cabinet, port(i), uri(LV2_CORE__ControlPort)));
        EXPECT_TRUE(lilv_port_is_a(cabinet, port(i), uri(LV2_CORE__InputPort)));
        // The comparison is exact: the decimals in the description must read back as the very
        // floats of the table.
        EXPECT_EQ(minimum[i], spec.minimum);
        EXPECT_EQ(maximum[i], spec.maximum);
        EXPECT_EQ(defaults[i], spec.defaultValue);
        const bool toggle =
            std::find(std::begin(toggles), std::end(toggles), spec.name) != std::end(toggles);
        EXPECT_EQ(has(i, LV2_CORE__toggled), toggle);
        // Every quantity has its unit; ranges over a decade or more are logarithmic.
        const bool fraction =
            std::find(std::begin(fractions), std::end(fractions), spec.name) != std::end(fractions);
        LilvNode* unit = lilv_port_get(cabinet, port(i), uri(kUnitsUnit));
        // Checks both directions: a quantity without a unit fails, and so does a toggle or a
        // fraction with one. Freeing the null of an absent unit does nothing.
        EXPECT_EQ(unit != nullptr, !toggle && !fraction);
        lilv_node_free(unit);
        // A range from 0.5 to 5 must be logarithmic and one from 0.5 to 4 must not; a range
        // starting at 0 or below never is, since it has no logarithm there.
        EXPECT_EQ(has(i, LV2_PORT_PROPS__logarithmic),
                  spec.minimum > 0.0f && spec.maximum >= 10.0f * spec.minimum);
        if (toggle) {
            LilvScalePoints* points = lilv_port_get_scale_points(cabinet, port(i));
            EXPECT_EQ(lilv_scale_points_size(points), 2u);
            lilv_scale_points_free(points);
        }
    }
    // Relies on the table's first row being the `enabled` control; a new row in front of it would
    // break this check.
    const std::uint32_t enabled = halvory::kCabinetParameterSpecs[0].portIndex;
    LilvNode* designation       = lilv_port_get(cabinet, port(enabled), uri(LV2_CORE__designation));
    ASSERT_NE(designation, nullptr);
    EXPECT_STREQ(lilv_node_as_uri(designation), LV2_CORE__enabled);
    lilv_node_free(designation);
    designation = lilv_port_get(cabinet, port(3), uri(LV2_CORE__designation));
    ASSERT_NE(designation, nullptr);
    EXPECT_STREQ(lilv_node_as_uri(designation), LV2_CORE__latency);
    lilv_node_free(designation);
    // A sentence for every port, for hosts that show one.
    for (std::uint32_t i = 0; i < count; ++i) {
        LilvNode* comment = lilv_port_get(cabinet, port(i), uri(LILV_NS_RDFS "comment"));
        EXPECT_NE(comment, nullptr) << i;
        lilv_node_free(comment);
    }
}

// The stereo input's cabinet, in the same module: the left input where the mono cabinet's input
// is, the right one after the controls, and every other port the mono cabinet's, by index,
// symbol and range, so that the two share presets and the glue.
TEST_F(CabinetBundle, TheStereoInputCabinetSharesEveryPortButItsInputs)
{
    using Stereo                   = halvory::StereoInCabinetInstance;
    // Unlike Halvory, this plugin must come from the same library file as the mono cabinet.
    const LilvPlugin* const stereo = find(halvory::kStereoInCabinetUri);
    ASSERT_NE(stereo, nullptr);
    EXPECT_TRUE(lilv_plugin_verify(stereo));
    EXPECT_STREQ(lilv_node_as_uri(lilv_plugin_get_library_uri(stereo)),
                 lilv_node_as_uri(lilv_plugin_get_library_uri(cabinet)));
    LilvNode* name = lilv_plugin_get_name(stereo);
    EXPECT_STREQ(lilv_node_as_string(name), "Halvory Stereo Cabinet");
    lilv_node_free(name);
    const std::uint32_t count = lilv_plugin_get_num_ports(stereo);
    ASSERT_EQ(count, Stereo::kPortCount);
    ASSERT_EQ(count, lilv_plugin_get_num_ports(cabinet) + 1u);
    for (std::uint32_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        const LilvPort* p = lilv_plugin_get_port_by_index(stereo, i);
        ASSERT_NE(p, nullptr);
        // The right input has to be the last port: the mono cabinet has one port fewer, so only
        // then does port(i) exist for every other index compared below.
        if (i == 0 || i == Stereo::kAfterControls) {
            EXPECT_EQ(symbolOf(stereo, p), i == 0 ? "audioInLeft" : "audioInRight");
            EXPECT_TRUE(lilv_port_is_a(stereo, p, uri(LV2_CORE__AudioPort)));
            EXPECT_TRUE(lilv_port_is_a(stereo, p, uri(LV2_CORE__InputPort)));
            // Asserted before signalAt is asked about the index. The left input must feed slot 0
            // and the right one slot 1.
            ASSERT_TRUE(Stereo::isSignal(i));
            EXPECT_EQ(Stereo::signalAt(i).role, halvory::lv2::SignalRole::input);
            EXPECT_EQ(Stereo::signalAt(i).slot, i == 0 ? 0u : 1u);
            continue;
        }
        EXPECT_EQ(symbolOf(stereo, p), symbolOf(cabinet, port(i)));
    }
}

// Each preset goes the way a host takes it: its files are loaded, its state is read, its values
// are laid over the defaults, and a fresh instance renders with them.
TEST_F(CabinetBundle, EveryPresetOfEveryPluginLoadsAndRenders)
{
    // Lives outside the loops, so a URI keeps its number across all presets and plugins, and the
    // map outlasts the states and instances that are given it.
    UridMap            map;
    const LV2_Feature  mapFeature = {LV2_URID__map, &map.feature};
    // LV2 feature arrays end with a null pointer.
    const LV2_Feature* features[] = {&mapFeature, nullptr};
    for (const char* pluginUri :
         {kHalvoryUri, halvory::kCabinetUri, halvory::kStereoInCabinetUri}) {
        SCOPED_TRACE(pluginUri);
        const LilvPlugin* plugin = find(pluginUri);
        ASSERT_NE(plugin, nullptr);
        LilvNodes* presets = lilv_plugin_get_related(plugin, uri(LV2_PRESETS__Preset));
        EXPECT_GE(lilv_nodes_size(presets), 4u);
        // The first argument is the macro's name for the kind of collection, from which it forms
        // the lilv_nodes_ calls; it is not the fixture's `nodes` member.
        LILV_FOREACH(nodes, it, presets)
        {
            const LilvNode* preset = lilv_nodes_get(presets, it);
            SCOPED_TRACE(lilv_node_as_uri(preset));
            // The state is built from what the world holds, so the files the preset refers to have
            // to be read first.
            ASSERT_GE(lilv_world_load_resource(world, preset), 0); // files read, or -1
            LilvState* state = lilv_state_new_from_world(world, &map.feature, preset);
            ASSERT_NE(state, nullptr);
            EXPECT_NE(lilv_state_get_label(state), nullptr);

            // The host's buffers: every port bound, controls at their defaults, then the
            // preset's values written by symbol.
            const std::uint32_t count = lilv_plugin_get_num_ports(plugin);
            std::vector<float>  minimum(count), maximum(count), values(count);
            // The defaults go straight into `values`, so a control that the preset leaves out is
            // rendered at its default.
            lilv_plugin_get_port_ranges_float(plugin, minimum.data(), maximum.data(),
                                              values.data());
            // What the callback needs, handed over through its void pointer: a lambda that
            // captures could not be passed as a C function pointer.
            struct Target
            {
                const LilvPlugin*   plugin;
                std::vector<float>* values;
                std::size_t         written;
            } target{plugin, &values, 0};
            // No instance is given, so lilv only reports the port values to the callback; they
            // reach the plugin later, through the connected ports.
            lilv_state_restore(
                state, nullptr,
                [](const char* symbol, void* data, const void* value, uint32_t size, uint32_t) {
                    auto* t = static_cast<Target*>(data);
                    // A failure here leaves only the callback: this value is skipped, the test is
                    // marked as failed and the remaining values still come.
                    ASSERT_EQ(size, sizeof(float));
                    // A symbol that matches no port changes nothing and is not counted.
                    for (std::uint32_t i = 0; i < t->values->size(); ++i) {
                        const LilvPort* p = lilv_plugin_get_port_by_index(t->plugin, i);
                        if (std::string(lilv_node_as_string(lilv_port_get_symbol(t->plugin, p))) ==
                            symbol) {
                            (*t->values)[i] = *static_cast<const float*>(value);
                            ++t->written;
                        }
                    }
                },
                &target, 0, features);
            // Without this count, a preset whose symbols match no port would pass by rendering the
            // plain defaults.
            EXPECT_GE(target.written, 5u);
            for (std::uint32_t i = 0; i < count; ++i) {
                const LilvPort* p = lilv_plugin_get_port_by_index(plugin, i);
                // Only control inputs are values that a preset sets; both ends of the range are
                // allowed.
                if (lilv_port_is_a(plugin, p, uri(LV2_CORE__ControlPort)) &&
                    lilv_port_is_a(plugin, p, uri(LV2_CORE__InputPort))) {
                    EXPECT_GE(values[i], minimum[i]) << i;
                    EXPECT_LE(values[i], maximum[i]) << i;
                }
            }

            LilvInstance* instance = lilv_plugin_instantiate(plugin, 48000.0, features);
            ASSERT_NE(instance, nullptr);
            constexpr std::uint32_t         frames = 24000;
            // Control ports keep an empty vector. Each audio buffer gets its full size before its
            // address is handed over and is not resized later, so the connected pointers stay
            // valid.
            std::vector<std::vector<float>> audio(count);
            for (std::uint32_t i = 0; i < count; ++i) {
                const LilvPort* p = lilv_plugin_get_port_by_index(plugin, i);
                if (lilv_port_is_a(plugin, p, uri(LV2_CORE__AudioPort))) {
                    audio[i].resize(frames);
                    // On Halvory, port 3 climbs by 0.001 a frame from 0 to 9.999 and starts again
                    // at frame 10000. On the cabinets, port 3 is the latency control and never
                    // gets here. The sine's 0.05 radians a frame make about 382 Hz at 48 kHz.
                    for (std::uint32_t k = 0; k < frames; ++k) {
                        // Audio, or a turning rotor on Halvory's position input.
                        audio[i][k] = i == 3 ? 0.001f * static_cast<float>(k % 10000)
                                             : 0.5f * std::sin(0.05f * static_cast<float>(k));
                    }
                    lilv_instance_connect_port(instance, i, audio[i].data());
                } else {
                    // Outputs such as the latency are bound here too, so the plugin may write into
                    // `values`; the range check above is already done by then.
                    lilv_instance_connect_port(instance, i, &values[i]);
                }
            }
            // Comes after every port is connected, because Halvory's activate already reads its
            // controls.
            lilv_instance_activate(instance);
            lilv_instance_run(instance, frames);
            lilv_instance_deactivate(instance);
            lilv_instance_free(instance);
            // The outputs are ports 1 and 2 in all three plugins.
            for (std::uint32_t out : {1u, 2u}) {
                float peak = 0.0f;
                for (float s : audio[out]) {
                    // Tested before the peak is taken, since std::max(peak, NaN) returns the old
                    // peak and would hide the NaN.
                    ASSERT_TRUE(std::isfinite(s));
                    peak = std::max(peak, std::fabs(s));
                }
                // A tenth of the sine's amplitude of 0.5, so a preset that renders near silence
                // fails.
                EXPECT_GT(peak, 0.05f) << "output " << out;
            }
            lilv_state_free(state);
        }
        lilv_nodes_free(presets);
    }
}
