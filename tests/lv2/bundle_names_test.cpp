// What hosts show of all three plugins before a sound is played: their names, cut short as some
// hosts cut them, the brand and label that MOD's hosts show, the contact, and their control
// groups' headings and order, read through lilv from the built bundle.

#include "cabinet_uri.hpp"
#include "plugin_uri.hpp"
#include "support/test_world.hpp"

#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/port-groups/port-groups.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace
{

constexpr const char* kModBrand = "http://moddevices.com/ns/mod#brand";
constexpr const char* kModLabel = "http://moddevices.com/ns/mod#label";

class BundleNames : public testing::Test
{
protected:
    void SetUp() override
    {
        world = halvory::test::newTestWorld();
        for (const char* text :
             {halvory::kPluginUri, halvory::kCabinetUri, halvory::kStereoInCabinetUri}) {
            const LilvPlugin* plugin =
                lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri(text));
            ASSERT_NE(plugin, nullptr) << text << " not found on " << HALVORY_TEST_LV2_PATH;
            EXPECT_EQ(halvory::test::libraryFileOf(plugin).rfind(HALVORY_BUNDLE_DIR, 0), 0u);
            plugins.push_back(plugin);
        }
    }
    void TearDown() override
    {
        for (LilvNode* n : nodes) {
            lilv_node_free(n);
        }
        lilv_world_free(world);
    }

    LilvNode* uri(const char* text) { return nodes.emplace_back(lilv_new_uri(world, text)); }
    // The string value of SUBJECT's PREDICATE, or "" if it has none.
    std::string stringOf(const LilvNode* subject, const char* predicate)
    {
        LilvNode*         value = lilv_world_get(world, subject, uri(predicate), nullptr);
        const std::string text  = value != nullptr ? lilv_node_as_string(value) : "";
        lilv_node_free(value);
        return text;
    }

    std::string nameOf(const LilvPlugin* plugin)
    {
        LilvNode*         node = lilv_plugin_get_name(plugin);
        const std::string name = lilv_node_as_string(node);
        lilv_node_free(node);
        return name;
    }

    LilvWorld*                     world = nullptr;
    std::vector<const LilvPlugin*> plugins;
    std::vector<LilvNode*>         nodes;
};

bool startsCharacter(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0u) != 0x80u; // not a UTF-8 continuation
}

std::size_t characterCount(const std::string& text)
{
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), startsCharacter));
}

// The first COUNT characters of UTF-8 TEXT.
std::string firstCharacters(const std::string& text, std::size_t count)
{
    std::size_t end = 0;
    for (std::size_t seen = 0; end < text.size(); ++end) {
        if (startsCharacter(text[end]) && seen++ == count) {
            break;
        }
    }
    return text.substr(0, end);
}

} // namespace

// Ardour's mixer strip shows a plugin's name cut to 14 characters.
TEST_F(BundleNames, PluginNamesStayApartCutTo14Characters)
{
    std::set<std::string> cut;
    for (const LilvPlugin* plugin : plugins) {
        cut.insert(firstCharacters(nameOf(plugin), 14));
    }
    EXPECT_EQ(cut.size(), plugins.size());
}

// MOD's hosts show a brand of up to 11 characters above a label of up to 16. The brand is the
// project's name, and the two read as the plugin's name, or the label is the whole name.
TEST_F(BundleNames, ModBrandAndLabelFitAndReadAsThePluginsName)
{
    std::set<std::string> labels;
    for (const LilvPlugin* plugin : plugins) {
        SCOPED_TRACE(lilv_node_as_uri(lilv_plugin_get_uri(plugin)));
        const LilvNode*   subject = lilv_plugin_get_uri(plugin);
        const std::string brand   = stringOf(subject, kModBrand);
        const std::string label   = stringOf(subject, kModLabel);
        LilvNode*         project = lilv_plugin_get_project(plugin);
        ASSERT_NE(project, nullptr);
        EXPECT_EQ(brand, stringOf(project, LILV_NS_DOAP "name"));
        lilv_node_free(project);
        EXPECT_LE(characterCount(brand), 11u);
        EXPECT_GE(characterCount(label), 1u);
        EXPECT_LE(characterCount(label), 16u);
        const std::string name = nameOf(plugin);
        EXPECT_TRUE(name == label || name == brand + " " + label) << name;
        labels.insert(label);
    }
    EXPECT_EQ(labels.size(), plugins.size());
}

// Hosts and lv2lint ask lilv for a plugin's maintainer, which it takes from the plugin's
// project; the Debian package's Maintainer field is the same contact.
TEST_F(BundleNames, EveryPluginHasTheProjectsContact)
{
    using Get = LilvNode* (*)(const LilvPlugin*);
    struct Case
    {
        const char* what;
        Get         get;
        const char* value;
    };
    const Case cases[] = {
        {"name",     lilv_plugin_get_author_name,     "Halvory developers"           },
        {"e-mail",   lilv_plugin_get_author_email,    "mailto:developers@halvory.org"},
        {"homepage", lilv_plugin_get_author_homepage, "https://halvory.org/"         },
    };
    for (const LilvPlugin* plugin : plugins) {
        SCOPED_TRACE(lilv_node_as_uri(lilv_plugin_get_uri(plugin)));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            LilvNode* value = c.get(plugin);
            ASSERT_NE(value, nullptr);
            EXPECT_STREQ(lilv_node_as_string(value), c.value);
            lilv_node_free(value);
        }
    }
}

// jalv heads a group with its lv2:name ("(null)" without one), Ardour with its rdfs:label. jalv
// sorts the controls by their group's URI, keeping the port order within a group, and puts those
// without a group anywhere among them. So every control has a group, and the groups' URIs sort
// in the order of their first ports: jalv shows the controls in the order the ports read.
TEST_F(BundleNames, EveryControlGroupHasItsHeadingAndReadsInPortOrderInEveryHost)
{
    for (const LilvPlugin* plugin : plugins) {
        SCOPED_TRACE(lilv_node_as_uri(lilv_plugin_get_uri(plugin)));
        std::vector<std::string> controlGroups; // in the order of their first ports
        for (std::uint32_t i = 0; i < lilv_plugin_get_num_ports(plugin); ++i) {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
            SCOPED_TRACE(lilv_node_as_string(lilv_port_get_symbol(plugin, port)));
            const bool control = lilv_port_is_a(plugin, port, uri(LV2_CORE__ControlPort));
            LilvNode*  group   = lilv_port_get(plugin, port, uri(LV2_PORT_GROUPS__group));
            if (group == nullptr) {
                EXPECT_FALSE(control);
                continue;
            }
            const std::string name = stringOf(group, LV2_CORE__name);
            EXPECT_NE(name, "");
            EXPECT_EQ(name, stringOf(group, LILV_NS_RDFS "label"));
            const std::string groupUri = lilv_node_as_uri(group);
            lilv_node_free(group);
            if (control && std::find(controlGroups.begin(), controlGroups.end(), groupUri) ==
                               controlGroups.end()) {
                controlGroups.push_back(groupUri);
            }
        }
        EXPECT_GE(controlGroups.size(), 3u);
        EXPECT_TRUE(std::is_sorted(controlGroups.begin(), controlGroups.end()));
    }
}
