/*
 * Finds an LV2 plugin through lilv and runs it on buffers that the caller owns. find() looks the
 * plugin up and lists its input controls, start() instantiates it, connects its ports and
 * activates it, and run() then processes one block per call over those same buffers. The plugin
 * keeps the addresses it was given, so the buffers and control values must outlive the last run.
 * The lilv handles sit in one object that releases them in dependency order.
 */
#include "plugin_host.hpp"

#include <lilv/lilv.h>
#include <lv2/core/lv2.h>

#include <cstdio>
#include <cstdlib>

namespace halvory::render
{

struct PluginHost::Lilv
{
    LilvWorld*        world    = nullptr;
    // Belongs to the world and goes with it, so the destructor does not free it.
    const LilvPlugin* plugin   = nullptr;
    LilvInstance*     instance = nullptr;
    bool              active   = false; // deactivate only what was activated
    // Where the output control ports write: one slot per port of the plugin.
    std::vector<float> outputControls;

    // The order matters: the instance must be deactivated before it is freed, and the world goes
    // last because the plugin's data lives in it. outputControls is destroyed after this body,
    // when no instance can write to it any more.
    ~Lilv()
    {
        if (active) {
            lilv_instance_deactivate(instance);
        }
        if (instance != nullptr) {
            lilv_instance_free(instance);
        }
        lilv_world_free(world);
    }
};

// Gives wording for a message, not a path to search with: two of its results carry a remark in
// brackets.
std::string lv2SearchPath()
{
    const char* path = std::getenv("LV2_PATH");
    if (path != nullptr) { // lilv searches exactly what it says, even when that is nothing
        return *path != '\0' ? path : "nowhere (LV2_PATH is set but empty)";
    }
    return "~/.lv2:/usr/local/lib/lv2:/usr/lib/lv2 (lilv's default)";
}

std::unique_ptr<PluginHost> PluginHost::find(const char* uri, std::string& error)
{
    std::unique_ptr<PluginHost> host(new PluginHost);
    host->lilv        = std::make_unique<Lilv>();
    LilvWorld* world  = lilv_world_new();
    // Handed over at once, so that an early return below frees the world through the host.
    host->lilv->world = world;
    lilv_world_load_all(world);

    LilvNode* uriNode  = lilv_new_uri(world, uri);
    host->lilv->plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uriNode);
    lilv_node_free(uriNode);
    const LilvPlugin* plugin = host->lilv->plugin;
    if (plugin == nullptr) {
        error = std::string("the plugin ") + uri +
                " is not installed where LV2 hosts look: " + lv2SearchPath() +
                ".\nInstall it (see the README) or point LV2_PATH at the directory that holds "
                "halvory.lv2, with absolute paths, e.g. LV2_PATH=\"$PWD/build/lv2:/usr/lib/lv2\".";
        return nullptr;
    }

    LilvNode* controlClass    = lilv_new_uri(world, LV2_CORE__ControlPort);
    LilvNode* inputClass      = lilv_new_uri(world, LV2_CORE__InputPort);
    LilvNode* unitProperty    = lilv_new_uri(world, "http://lv2plug.in/ns/extensions/units#unit");
    LilvNode* unitSymbol      = lilv_new_uri(world, "http://lv2plug.in/ns/extensions/units#symbol");
    const std::uint32_t count = lilv_plugin_get_num_ports(plugin);
    // All three are indexed by port number, for ports of every kind. lilv puts NaN where a port
    // states no value, so a control's range or default can be NaN.
    std::vector<float>  minimum(count), maximum(count), defaults(count);
    lilv_plugin_get_port_ranges_float(plugin, minimum.data(), maximum.data(), defaults.data());
    for (std::uint32_t i = 0; i < count; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        // Skipped ports make list positions differ from port numbers: if only ports 4 and 6 are
        // input controls, they become entries 0 and 1. Each entry therefore keeps its port number
        // for start().
        if (!lilv_port_is_a(plugin, port, controlClass) ||
            !lilv_port_is_a(plugin, port, inputClass)) {
            continue;
        }
        ControlPort control{i,          lilv_node_as_string(lilv_port_get_symbol(plugin, port)),
                            "",         minimum[i],
                            maximum[i], defaults[i],
                            "",         ""};
        // Unlike the symbol, which stays the port's own, the name is a new node that must be freed
        // here; lilv_node_free accepts null.
        LilvNode*   name = lilv_port_get_name(plugin, port);
        control.name     = name != nullptr ? lilv_node_as_string(name) : control.symbol;
        lilv_node_free(name);
        if (LilvNode* unit = lilv_port_get(plugin, port, unitProperty)) {
            if (LilvNode* symbol = lilv_world_get(world, unit, unitSymbol, nullptr)) {
                control.unit = lilv_node_as_string(symbol);
                lilv_node_free(symbol);
            }
            if (control.unit.empty() && lilv_node_is_uri(unit)) {
                // A unit whose symbol is empty (units:coef), or that lilv has no description of.
                const std::string unitUri = lilv_node_as_uri(unit);
                // Keeps what follows the last # or /, so a URI ending in units#coef gives "coef".
                // With neither character, npos + 1 is 0 and the whole URI is kept.
                control.unit              = unitUri.substr(unitUri.find_last_of("#/") + 1);
            }
            lilv_node_free(unit);
        }
        if (LilvScalePoints* points = lilv_port_get_scale_points(plugin, port)) {
            LILV_FOREACH(scale_points, k, points)
            {
                const LilvScalePoint* point = lilv_scale_points_get(points, k);
                char                  value[32];
                std::snprintf(
                    value, sizeof value, "%g",
                    static_cast<double>(lilv_node_as_float(lilv_scale_point_get_value(point))));
                // Points 0 and 0.5 labelled Off and Half come out as "0: Off, 0.5: Half".
                control.scalePoints += (control.scalePoints.empty() ? "" : ", ") +
                                       std::string(value) + ": " +
                                       lilv_node_as_string(lilv_scale_point_get_label(point));
            }
            lilv_scale_points_free(points);
        }
        host->controlPorts.push_back(control);
    }
    // Every pass of the loop above uses these nodes, so they can go only now.
    for (LilvNode* n : {controlClass, inputClass, unitProperty, unitSymbol}) {
        lilv_node_free(n);
    }
    return host;
}

// Defaulted here, where Lilv is a complete type, as the deletion of the owned Lilv requires.
PluginHost::~PluginHost() = default;

std::string PluginHost::bundlePath() const
{
    const LilvNode* bundle = lilv_plugin_get_bundle_uri(lilv->plugin);
    char*           path   = lilv_file_uri_parse(lilv_node_as_uri(bundle), nullptr);
    // A URI that does not parse as a file path is returned as it is. Either way the text is copied
    // before lilv_free releases the path.
    std::string     result = path != nullptr ? path : lilv_node_as_uri(bundle);
    lilv_free(path);
    return result;
}

std::string PluginHost::name() const
{
    LilvNode*         node   = lilv_plugin_get_name(lilv->plugin);
    const std::string result = node != nullptr ? lilv_node_as_string(node) : "the plugin";
    lilv_node_free(node);
    return result;
}

// controlValues must hold one value per entry of controlPorts, in that order. audio, position,
// outA and outB may be null only where the plugin lacks the matching port.
bool PluginHost::start(double sampleRate, const float* audio, const float* position, float* outA,
                       float* outB, const float* controlValues, std::string& error)
{
    LilvInstance* instance = lilv_plugin_instantiate(lilv->plugin, sampleRate, nullptr);
    if (instance == nullptr) {
        char rate[32];
        std::snprintf(rate, sizeof rate, "%g", sampleRate);
        error = std::string("the plugin (") +
                lilv_node_as_uri(lilv_plugin_get_library_uri(lilv->plugin)) +
                ") could not be loaded or refused to start at " + rate + " Hz";
        return false;
    }
    // Stored before the ports are checked, so that a failed start still gets its instance freed;
    // active stays false, so it is not deactivated.
    lilv->instance = instance;
    struct Signal
    {
        const char* symbol;
        const void* buffer;
    };
    const Signal signals[] = {
        {"audioIn",       audio   },
        {"rotorPosition", position},
        {"outA",          outA    },
        {"outB",          outB    }
    };
    // Every port gets a buffer, the output controls (such as the latency) their own slot.
    lilv->outputControls.assign(lilv_plugin_get_num_ports(lilv->plugin), 0.0f);
    // This must come before the connections below, which replace the slots of the signals and
    // input controls; run afterwards, it would cut them off from the caller's buffers.
    for (std::uint32_t i = 0; i < lilv->outputControls.size(); ++i) {
        lilv_instance_connect_port(instance, i, &lilv->outputControls[i]);
    }
    for (const Signal& s : signals) {
        LilvNode*       symbol = lilv_new_string(lilv->world, s.symbol);
        const LilvPort* port   = lilv_plugin_get_port_by_symbol(lilv->plugin, symbol);
        lilv_node_free(symbol);
        if (port == nullptr && s.buffer == nullptr) {
            continue; // not wanted and not there: the cabinet has no position input
        }
        // Exactly one of the two is missing here. A null position for a plugin that has a
        // rotorPosition port, for example, fails with "nothing to feed the plugin's port
        // 'rotorPosition'".
        if (port == nullptr || s.buffer == nullptr) {
            error = std::string(port == nullptr ? "the plugin has no port '"
                                                : "nothing to feed the plugin's port '") +
                    s.symbol + "'";
            return false;
        }
        lilv_instance_connect_port(instance, lilv_port_get_index(lilv->plugin, port),
                                   const_cast<void*>(s.buffer));
    }
    // The address is connected, not the value, so what the caller writes to controlValues[i]
    // between runs takes effect at the next run.
    for (std::size_t i = 0; i < controlPorts.size(); ++i) {
        lilv_instance_connect_port(instance, controlPorts[i].index,
                                   const_cast<float*>(&controlValues[i]));
    }
    lilv_instance_activate(instance);
    lilv->active = true;
    return true;
}

// Needs a start() that returned true, and signal buffers of at least `frames` samples. Each call
// begins again at the start of the buffers, so the caller refills the inputs and collects the
// outputs in between.
void PluginHost::run(std::uint32_t frames)
{
    lilv_instance_run(lilv->instance, frames);
}

// Call it after start(), which creates the slots. They begin at 0 and the plugin fills them as it
// runs, so the delay is known only after a run.
std::uint32_t PluginHost::latencyFrames() const
{
    if (!lilv_plugin_has_latency(lilv->plugin)) {
        return 0;
    }
    // The fraction is dropped: 64.9 gives 64 and 0.5 gives 0. NaN fails both comparisons and gives
    // 0 too, and the upper bound keeps the cast within range.
    const float latency = lilv->outputControls[lilv_plugin_get_latency_port_index(lilv->plugin)];
    // A plugin may report anything; only a sensible delay is compensated.
    return latency >= 1.0f && latency < 1e7f ? static_cast<std::uint32_t>(latency) : 0;
}

} // namespace halvory::render
