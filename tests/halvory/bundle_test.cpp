// The bundle as hosts see it: discovered and instantiated through lilv.

#include "parameter_specs.hpp"
#include "plugin_uri.hpp"
#include "support/test_world.hpp"

#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/port-groups/port-groups.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{

// A lilv world that sees the built bundle and LV2's own core and extension bundles, nothing else.
class LilvBundle : public testing::Test
{
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests use `plugin` without
    // checking it for null. TearDown still runs and frees the world.
    void SetUp() override
    {
        world         = halvory::test::newTestWorld();
        LilvNode* uri = lilv_new_uri(world, halvory::kPluginUri);
        plugin        = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        lilv_node_free(uri);
        ASSERT_NE(plugin, nullptr) << "plugin not found on " << HALVORY_TEST_LV2_PATH;
        // The plugin lilv found is the one just built, not an installed copy.
        EXPECT_EQ(halvory::test::libraryFileOf(plugin).rfind(HALVORY_BUNDLE_DIR, 0), 0u);
    }
    // Nodes go before the world, because lilv nodes refer to the world that made them and must not
    // outlive it.
    void TearDown() override
    {
        for (LilvNode* n : nodes) {
            lilv_node_free(n);
        }
        lilv_world_free(world);
    }

    // A URI node that lives as long as the test.
    LilvNode* uri(const char* text) { return nodes.emplace_back(lilv_new_uri(world, text)); }

    // The port belongs to the plugin, so callers never free it.
    const LilvPort* port(std::uint32_t index)
    {
        return lilv_plugin_get_port_by_index(plugin, index);
    }
    // Copies the text out of a node that the port owns. Returning a std::string also makes the
    // tests' comparisons go by content, not by pointer.
    std::string symbol(std::uint32_t index)
    {
        return lilv_node_as_string(lilv_port_get_symbol(plugin, port(index)));
    }

    LilvWorld*             world  = nullptr;
    // Borrowed from the world's plugin list: it is never freed on its own and is valid only while
    // `world` is.
    const LilvPlugin*      plugin = nullptr;
    // Owns what uri() hands out, so a test can pass such nodes inline to lilv calls and must not
    // free them itself.
    std::vector<LilvNode*> nodes;
};

} // namespace

TEST_F(LilvBundle, DescribesAModulatorWithNoRequiredFeature)
{
    // Checks that the description holds the minimum lilv needs to treat it as a valid plugin,
    // before any single property is looked at.
    EXPECT_TRUE(lilv_plugin_verify(plugin));
    LilvNode* name = lilv_plugin_get_name(plugin);
    EXPECT_STREQ(lilv_node_as_string(name), "Halvory");
    lilv_node_free(name);
    const LilvNode* classUri = lilv_plugin_class_get_uri(lilv_plugin_get_class(plugin));
    EXPECT_STREQ(lilv_node_as_uri(classUri), LV2_CORE__ModulatorPlugin);

    // Feature collections are new objects that the caller frees, unlike the class and its URI
    // above, which stay with lilv.
    LilvNodes* required = lilv_plugin_get_required_features(plugin);
    EXPECT_EQ(lilv_nodes_size(required), 0u);
    lilv_nodes_free(required);
    LilvNodes* optional = lilv_plugin_get_optional_features(plugin);
    EXPECT_TRUE(lilv_nodes_contains(optional, uri(LV2_CORE__hardRTCapable)));
    lilv_nodes_free(optional);
    EXPECT_FALSE(lilv_plugin_has_feature(plugin, uri(LV2_CORE__inPlaceBroken)));
    // lilv answers null when the description declares no extension data at all.
    EXPECT_EQ(lilv_plugin_get_extension_data(plugin), nullptr);

    LilvNode* author = lilv_plugin_get_author_name(plugin);
    ASSERT_NE(author, nullptr);
    lilv_node_free(author);
    LilvNode* homepage = lilv_plugin_get_author_homepage(plugin);
    ASSERT_NE(homepage, nullptr);
    lilv_node_free(homepage);
}

TEST_F(LilvBundle, SignalPortsHaveTheirSymbolsAndKinds)
{
    // Four signal ports (0 to 3) and five controls (4 to 8). This is an assertion because a lookup
    // by index past the end gives a null port, which the calls below must not receive.
    ASSERT_EQ(lilv_plugin_get_num_ports(plugin), 9u);
    struct Case
    {
        std::uint32_t index;
        const char*   symbol;
        const char*   direction;
    };
    // `rotorPosition` is listed with the audio ports because it carries one value per frame, not
    // one per block as a control port does.
    const Case cases[] = {
        {0, "audioIn",       LV2_CORE__InputPort },
        {1, "outA",          LV2_CORE__OutputPort},
        {2, "outB",          LV2_CORE__OutputPort},
        {3, "rotorPosition", LV2_CORE__InputPort },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol);
        EXPECT_EQ(symbol(c.index), c.symbol);
        EXPECT_TRUE(lilv_port_is_a(plugin, port(c.index), uri(LV2_CORE__AudioPort)));
        EXPECT_TRUE(lilv_port_is_a(plugin, port(c.index), uri(c.direction)));
        LilvNode* label = lilv_port_get_name(plugin, port(c.index));
        // The std::string on the left makes this compare characters; two bare char pointers would
        // differ even for equal text.
        EXPECT_NE(std::string(lilv_node_as_string(label)), c.symbol); // a name for people
        lilv_node_free(label);
    }
    EXPECT_TRUE(lilv_port_has_property(plugin, port(3), uri(LV2_CORE_PREFIX "isSideChain")));
    // The audio input serves as the counter-example: a description that marked every input as a
    // side chain would fail here.
    EXPECT_FALSE(lilv_port_has_property(plugin, port(0), uri(LV2_CORE_PREFIX "isSideChain")));
}

TEST_F(LilvBundle, OutputsAreTheLeftAndRightOfOneStereoGroup)
{
    // lilv_port_get returns a node that the caller owns, so these four are freed at the end of the
    // test, while the uri() arguments are left to the fixture.
    LilvNode* groupA = lilv_port_get(plugin, port(1), uri(LV2_PORT_GROUPS__group));
    LilvNode* groupB = lilv_port_get(plugin, port(2), uri(LV2_PORT_GROUPS__group));
    // Both must exist before they are compared, since lilv counts two null nodes as equal and two
    // ports without a group would pass.
    ASSERT_NE(groupA, nullptr);
    ASSERT_NE(groupB, nullptr);
    EXPECT_TRUE(lilv_node_equals(groupA, groupB));
    // Asks for the statement "group is of type StereoGroup" itself: sharing a group would not show
    // that the group is a stereo one.
    EXPECT_TRUE(
        lilv_world_ask(world, groupA, uri(LILV_NS_RDF "type"), uri(LV2_PORT_GROUPS__StereoGroup)));
    LilvNode* left  = lilv_port_get(plugin, port(1), uri(LV2_CORE__designation));
    LilvNode* right = lilv_port_get(plugin, port(2), uri(LV2_CORE__designation));
    EXPECT_STREQ(lilv_node_as_uri(left), LV2_PORT_GROUPS__left);
    EXPECT_STREQ(lilv_node_as_uri(right), LV2_PORT_GROUPS__right);
    for (LilvNode* n : {groupA, groupB, left, right}) {
        lilv_node_free(n);
    }
}

TEST_F(LilvBundle, ControlPortsMatchTheParameterTable)
{
    const std::size_t  count = lilv_plugin_get_num_ports(plugin);
    // lilv writes one entry for each port, audio ports included, so the arrays are sized by the
    // port count and indexed by port, not by row of the table.
    std::vector<float> minimum(count), maximum(count), defaults(count);
    lilv_plugin_get_port_ranges_float(plugin, minimum.data(), maximum.data(), defaults.data());
    EXPECT_EQ(minimum[3], 0.0f); // one turn of the rotor: 0 to 10
    EXPECT_EQ(maximum[3], 10.0f);
    for (const auto& spec : halvory::kParameterSpecs) {
        SCOPED_TRACE(spec.name);
        const std::uint32_t i = spec.portIndex;
        EXPECT_EQ(symbol(i), spec.name);
        EXPECT_TRUE(lilv_port_is_a(plugin, port(i), uri(LV2_CORE__ControlPort)));
        EXPECT_TRUE(lilv_port_is_a(plugin, port(i), uri(LV2_CORE__InputPort)));
        // Exact equality is meant: the decimal text in the description has to parse to the same
        // float as the table's. A bound missing from the description arrives as NaN, which equals
        // nothing and so fails too.
        EXPECT_EQ(minimum[i], spec.minimum);
        EXPECT_EQ(maximum[i], spec.maximum);
        EXPECT_EQ(defaults[i], spec.defaultValue);
    }
    // Ports 5, 7 and 8 are the microphone angle, the level and the doppler control: row plus 4,
    // with the rows counted from depth at 0.
    const std::pair<std::uint32_t, const char*> units[] = {
        {5, "http://lv2plug.in/ns/extensions/units#degree"},
        {7, "http://lv2plug.in/ns/extensions/units#db"    },
        {8, "http://lv2plug.in/ns/extensions/units#ms"    },
    };
    for (const auto& [index, unit] : units) {
        LilvNode* declared =
            lilv_port_get(plugin, port(index), uri("http://lv2plug.in/ns/extensions/units#unit"));
        ASSERT_NE(declared, nullptr) << index;
        EXPECT_STREQ(lilv_node_as_uri(declared), unit);
        lilv_node_free(declared);
    }
}

TEST_F(LilvBundle, LilvInstanceRendersTheDefaultSound)
{
    // A null feature list is enough because the plugin requires no feature.
    LilvInstance* instance = lilv_plugin_instantiate(plugin, 48000.0, nullptr);
    ASSERT_NE(instance, nullptr);
    std::vector<float> audio(256, 1.0f), position(256, 0.0f), a(256), b(256);
    // Filled completely before any address is taken, since a later push_back could move the
    // storage and leave the ports pointing at freed memory.
    std::vector<float> controls;
    for (const auto& spec : halvory::kParameterSpecs) {
        controls.push_back(spec.defaultValue);
    }
    lilv_instance_connect_port(instance, 0, audio.data());
    lilv_instance_connect_port(instance, 1, a.data());
    lilv_instance_connect_port(instance, 2, b.data());
    lilv_instance_connect_port(instance, 3, position.data());
    for (std::uint32_t i = 0; i < controls.size(); ++i) {
        // Row i goes to port 4 + i, so this relies on the table listing the controls in port
        // order.
        lilv_instance_connect_port(instance, 4 + i, &controls[i]);
    }
    // Every port is connected by now; run must come between activate and deactivate, and the
    // instance is freed last.
    lilv_instance_activate(instance);
    lilv_instance_run(instance, 256);
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
    // The input is 1.0 from frame 0 and the delay at 48 kHz is 44 frames, so frame 43 is still
    // silent and frame 44 is the first to sound. The value is about 0.9414 times the default level
    // gain of 0.39810717. Finding it again at the last frame of the other output shows a steady
    // level, with no glide after activation.
    EXPECT_EQ(a[43], 0.0f);
    EXPECT_EQ(a[44], 0.374786615f);
    EXPECT_EQ(b[255], 0.374786615f);
}
