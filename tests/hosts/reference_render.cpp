// halvory-reference-render: the render every host check compares against. Any plugin of the
// bundle, found through lilv in LV2_PATH and nothing else, with the file's channels on its audio
// inputs in port order and its audio outputs written in port order; controls take their
// defaults from the description, then the --set values, all before activate.
//
//   halvory-reference-render --list URI
//   halvory-reference-render URI IN.wav OUT.wav [--block N] [--set SYMBOL=VALUE]...
//
// --list prints one line a port, "<kind> <index> <symbol> <default> <designation> <side-chain>
// <group>": kind one of audio-in, audio-out, control-in, control-out; the default of a control
// input or "-"; the local name of the port's lv2:designation (enabled, latency, left...) or "-";
// "side-chain" for an lv2:isSideChain port or "-"; the local name of its pg:group or "-". Then
// "bundle <path>", "library <path>", "name <name>", "version <minor>.<micro>" and a line
// "group <local name> <label>" a group that a port is in, its label "-" when it has none, or
// when the group is not declared a pg:Group. A render
// ends with one "control-out <symbol> <value>" line a control output, as it stood after the last
// block.

#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/port-groups/port-groups.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

// Loads one plugin's ports and groups from its RDF description, then either lists them or runs the
// plugin over a sound file. main calls World::load before anything else in both modes, because the
// plugin pointer, the ports and the groups that the other methods read are filled there. render
// takes a copy of the port list, puts the settings into it, and moves each block from file to
// interleaved frames, channel buffers, plugin and back. Errors go to stderr, which leaves stdout
// to the listing and the control-out lines.
int fail(const std::string& message)
{
    std::fprintf(stderr, "halvory-reference-render: %s\n", message.c_str());
    return 1;
}

enum class Kind
{
    audioIn,
    audioOut,
    controlIn,
    controlOut
};

// load appends ports in index order, so a port's index is also its place in the vector; render
// relies on this when it indexes controls by it.
struct Port
{
    std::uint32_t index;
    Kind          kind;
    std::string   symbol;
    // Zero where the description gives no default. In render's copy this field also carries the
    // --set value.
    float         defaultValue;
    std::string   designation; // the URI's fragment, or "-"
    bool          sideChain;
    std::string   group; // the URI's fragment, or "-"
};

// The local name of a URI: what follows its last '#' or '/'.
std::string localName(const LilvNode* uri)
{
    // The text after "core#latency" is cut to "latency". With neither character present, npos + 1
    // wraps to 0 and the whole string comes back.
    const std::string full = lilv_node_as_uri(uri);
    return full.substr(full.find_last_of("#/") + 1);
}

// halvory-module-render compares these exact words when it reads the listing and skips lines that
// start with another word, so both programs must change together.
const char* nameOf(Kind kind)
{
    switch (kind) {
    case Kind::audioIn: return "audio-in";
    case Kind::audioOut: return "audio-out";
    case Kind::controlIn: return "control-in";
    case Kind::controlOut: return "control-out";
    }
    return "?";
}

// The world holds only what LV2_PATH names: the checks point it at the build's bundle and the
// LV2 core and extension bundles, so that no installed copy can stand in for the build.
struct World
{
    // Owned here, while plugin below is borrowed from it and is valid only as long as this world.
    // Pass a World by reference: a copy would free the same pointer twice.
    LilvWorld*        world  = lilv_world_new();
    const LilvPlugin* plugin = nullptr;
    std::vector<Port> ports;
    // Each group a port is in, by local name, with its label ("-" for none, or not a pg:Group).
    std::vector<std::pair<std::string, std::string>> groups;

    ~World() { lilv_world_free(world); }

    // Returns false with error set. After a failure on a port, ports holds only those before it,
    // so the caller must not go on to use the object.
    bool load(const char* uri, std::string& error)
    {
        const char* path = std::getenv("LV2_PATH");
        // With the variable unset, lilv would fall back to its default search path and could find
        // an installed plugin.
        if (path == nullptr || *path == '\0') {
            error =
                "LV2_PATH must name the build's lv2 directory and LV2's core and extension bundles";
            return false;
        }
        LilvNode* pathNode = lilv_new_string(world, path);
        // Must come before lilv_world_load_all, which uses the option to decide where to look for
        // bundles.
        lilv_world_set_option(world, LILV_OPTION_LV2_PATH, pathNode);
        lilv_node_free(pathNode);
        lilv_world_load_all(world);
        LilvNode* uriNode = lilv_new_uri(world, uri);
        plugin            = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uriNode);
        lilv_node_free(uriNode);
        if (plugin == nullptr) {
            error = std::string("no plugin ") + uri + " in LV2_PATH=" + path;
            return false;
        }
        LilvNode*           audio       = lilv_new_uri(world, LV2_CORE__AudioPort);
        LilvNode*           control     = lilv_new_uri(world, LV2_CORE__ControlPort);
        LilvNode*           input       = lilv_new_uri(world, LV2_CORE__InputPort);
        LilvNode*           designation = lilv_new_uri(world, LV2_CORE__designation);
        LilvNode*           sideChain   = lilv_new_uri(world, LV2_CORE_PREFIX "isSideChain");
        LilvNode*           inGroup     = lilv_new_uri(world, LV2_PORT_GROUPS__group);
        LilvNode*           groupClass  = lilv_new_uri(world, LV2_PORT_GROUPS__Group);
        LilvNode*           subClassOf  = lilv_new_uri(world, LILV_NS_RDFS "subClassOf");
        LilvNode*           type        = lilv_new_uri(world, LILV_NS_RDF "type");
        LilvNode*           label       = lilv_new_uri(world, LILV_NS_RDFS "label");
        const std::uint32_t count       = lilv_plugin_get_num_ports(plugin);
        // lilv fills this with NaN for a port that has no default; the null arguments skip the
        // minimum and maximum.
        std::vector<float>  defaults(count);
        lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
        // The loop breaks instead of returning on a bad port, so that the nodes made above are
        // still freed below.
        bool known = true;
        for (std::uint32_t i = 0; i < count; ++i) {
            const LilvPort* port    = lilv_plugin_get_port_by_index(plugin, i);
            const bool      isInput = lilv_port_is_a(plugin, port, input);
            Kind            kind;
            if (lilv_port_is_a(plugin, port, audio)) {
                // A port that is not an input counts as an output; there is no separate test for
                // the output class.
                kind = isInput ? Kind::audioIn : Kind::audioOut;
            } else if (lilv_port_is_a(plugin, port, control)) {
                kind = isInput ? Kind::controlIn : Kind::controlOut;
            } else {
                error = "port " + std::to_string(i) + " is neither audio nor control";
                known = false;
                break;
            }
            // Keeps NaN from reaching a control port or the listing.
            const float value      = std::isnan(defaults[i]) ? 0.0f : defaults[i];
            std::string designated = "-";
            if (LilvNode* d = lilv_port_get(plugin, port, designation)) {
                designated = localName(d);
                lilv_node_free(d);
            }
            std::string grouped = "-";
            if (LilvNode* g = lilv_port_get(plugin, port, inGroup)) {
                grouped = localName(g);
                // A group enters once, at its first port: a left and a right port in the same
                // group give one entry. The comparison is by local name.
                if (std::none_of(groups.begin(), groups.end(),
                                 [&](const auto& seen) { return seen.first == grouped; })) {
                    groups.emplace_back(grouped,
                                        groupLabel(g, groupClass, subClassOf, type, label));
                }
                lilv_node_free(g);
            }
            ports.push_back({i, kind, lilv_node_as_string(lilv_port_get_symbol(plugin, port)),
                             value, designated, lilv_port_has_property(plugin, port, sideChain),
                             grouped});
        }
        for (LilvNode* n : {audio, control, input, designation, sideChain, inGroup, groupClass,
                            subClassOf, type, label}) {
            lilv_node_free(n);
        }
        return known;
    }

    // The group's label, or "-" when it has none or is not of a class of pg:Group.
    std::string groupLabel(const LilvNode* group, const LilvNode* groupClass,
                           const LilvNode* subClassOf, const LilvNode* type, const LilvNode* label)
    {
        bool       isGroup = false;
        LilvNodes* types   = lilv_world_find_nodes(world, group, type, nullptr);
        LILV_FOREACH(nodes, it, types)
        {
            const LilvNode* t = lilv_nodes_get(types, it);
            // A type counts when it is pg:Group itself or has a stated subClassOf triple to it.
            // The ask looks for that one triple and climbs no further.
            isGroup           = isGroup || lilv_node_equals(t, groupClass) ||
                      lilv_world_ask(world, t, subClassOf, groupClass);
        }
        lilv_nodes_free(types);
        LilvNode*         text   = lilv_world_get(world, group, label, nullptr);
        // The text is copied into a string here because the node that holds it is freed next.
        const std::string result = isGroup && text != nullptr ? lilv_node_as_string(text) : "-";
        lilv_node_free(text);
        return result;
    }

    static std::string pathOf(const LilvNode* uri)
    {
        // The parsed path is a new allocation that lilv_free must release; a URI that is not a
        // file URI gives null and so "?".
        char*       file   = lilv_file_uri_parse(lilv_node_as_uri(uri), nullptr);
        std::string result = file != nullptr ? file : "?";
        lilv_free(file);
        return result;
    }
    std::string bundlePath() const { return pathOf(lilv_plugin_get_bundle_uri(plugin)); }
    std::string libraryPath() const { return pathOf(lilv_plugin_get_library_uri(plugin)); }

    // lv2:minorVersion.lv2:microVersion, "?" for a number not given.
    std::string version()
    {
        std::string result;
        for (const char* part : {LV2_CORE__minorVersion, LV2_CORE__microVersion}) {
            LilvNode* predicate = lilv_new_uri(world, part);
            LilvNode* number =
                lilv_world_get(world, lilv_plugin_get_uri(plugin), predicate, nullptr);
            // Minor 2 and micro 4 give "2.4"; without a micro number the result is "2.?". The dot
            // is left out only while result is still empty.
            result += (result.empty() ? "" : ".") +
                      (lilv_node_is_int(number) ? std::to_string(lilv_node_as_int(number)) : "?");
            lilv_node_free(number);
            lilv_node_free(predicate);
        }
        return result;
    }

    std::size_t count(Kind kind) const
    {
        return static_cast<std::size_t>(std::count_if(
            ports.begin(), ports.end(), [kind](const Port& p) { return p.kind == kind; }));
    }
};

// Lets unique_ptr close the files on each early return of render.
struct SoundFileCloser
{
    void operator()(SNDFILE* file) const { sf_close(file); }
};

int render(World& lv2, int argc, char** argv)
{
    const std::string in    = argv[2];
    const std::string out   = argv[3];
    std::uint32_t     block = 512;
    std::vector<Port> ports = lv2.ports;
    for (int i = 4; i < argc; ++i) {
        const std::string option = argv[i];
        // An option that is last on the line, with no value after it, falls through to the unknown
        // argument error.
        if (option == "--block" && i + 1 < argc) {
            // Text without digits parses as 0, so the zero check below refuses it as well.
            block = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
            if (block == 0 || block > 65536) {
                return fail("--block takes 1 to 65536 frames");
            }
        } else if (option == "--set" && i + 1 < argc) {
            const std::string setting = argv[++i];
            const auto        equals  = setting.find('=');
            // For "gain=0.5" equals is 4, the symbol is "gain" and the number is read from offset
            // 5. Without '=' the symbol is the whole setting, and the npos check below stops it
            // before the offset is used.
            const std::string symbol  = setting.substr(0, equals);
            auto              it = std::find_if(ports.begin(), ports.end(), [&](const Port& p) {
                return p.kind == Kind::controlIn && p.symbol == symbol;
            });
            if (equals == std::string::npos || it == ports.end()) {
                return fail("no control input '" + symbol + "'");
            }
            it->defaultValue = std::strtof(setting.c_str() + equals + 1, nullptr);
        } else {
            return fail("unknown argument " + option);
        }
    }

    // The info must start zeroed, since libsndfile wants format to be 0 when it opens a file for
    // reading.
    SF_INFO                                   inInfo{};
    std::unique_ptr<SNDFILE, SoundFileCloser> input(sf_open(in.c_str(), SFM_READ, &inInfo));
    if (!input) {
        return fail("cannot read " + in + ": " + sf_strerror(nullptr));
    }
    const std::size_t inputs  = lv2.count(Kind::audioIn);
    const std::size_t outputs = lv2.count(Kind::audioOut);
    // The counts must match exactly, because inputs is the stride that splits the interleaved
    // frames below.
    if (static_cast<std::size_t>(inInfo.channels) != inputs) {
        return fail(in + " has " + std::to_string(inInfo.channels) + " channels; the plugin has " +
                    std::to_string(inputs) + " audio inputs");
    }
    SF_INFO outInfo{};
    outInfo.samplerate = inInfo.samplerate;
    outInfo.channels   = static_cast<int>(outputs);
    // Float samples keep the plugin's output from being rounded or clipped to an integer format.
    outInfo.format     = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    std::unique_ptr<SNDFILE, SoundFileCloser> output(sf_open(out.c_str(), SFM_WRITE, &outInfo));
    if (!output) {
        return fail("cannot write " + out + ": " + sf_strerror(nullptr));
    }

    LilvInstance* instance = lilv_plugin_instantiate(lv2.plugin, inInfo.samplerate, nullptr);
    if (instance == nullptr) {
        return fail("the plugin did not instantiate");
    }
    // Sized once for the largest block and not resized afterwards, since the plugin keeps the
    // pointers it is given at connection.
    std::vector<std::vector<float>> inBuffers(inputs, std::vector<float>(block));
    std::vector<std::vector<float>> outBuffers(outputs, std::vector<float>(block));
    std::vector<float>              controls(ports.size());
    std::size_t                     nextIn = 0, nextOut = 0;
    for (const Port& p : ports) {
        // Audio ports have a slot in controls too, which stays unused, so that p.index works for
        // every port. nextIn and nextOut number the audio channels in port order.
        void* data        = &controls[p.index];
        controls[p.index] = p.defaultValue;
        if (p.kind == Kind::audioIn) {
            data = inBuffers[nextIn++].data();
        } else if (p.kind == Kind::audioOut) {
            data = outBuffers[nextOut++].data();
        }
        lilv_instance_connect_port(instance, p.index, data);
    }
    lilv_instance_activate(instance);

    // Serves both directions, so it takes the wider one: 1 input and 2 outputs at 512 frames need
    // 1024 floats.
    std::vector<float> interleaved(block * std::max(inputs, outputs));
    sf_count_t         frames = 0;
    for (;;) {
        // Counts frames, not samples. A file of 1000 frames at block 512 comes as 512, then 488,
        // then 0, which ends the loop.
        const sf_count_t n = sf_readf_float(input.get(), interleaved.data(), block);
        if (n <= 0) {
            break;
        }
        const auto count = static_cast<std::size_t>(n);
        for (std::size_t c = 0; c < inputs; ++c) {
            for (std::size_t f = 0; f < count; ++f) {
                inBuffers[c][f] = interleaved[f * inputs + c];
            }
        }
        // The last block runs at its true length without padding, so the output has as many frames
        // as were read.
        lilv_instance_run(instance, static_cast<std::uint32_t>(count));
        for (std::size_t c = 0; c < outputs; ++c) {
            for (std::size_t f = 0; f < count; ++f) {
                // Overwriting the input frames does no harm, as they were copied to inBuffers
                // before the run.
                interleaved[f * outputs + c] = outBuffers[c][f];
            }
        }
        if (sf_writef_float(output.get(), interleaved.data(), n) != n) {
            // The instance is a raw pointer and needs freeing by hand on this path; the files
            // close themselves.
            lilv_instance_deactivate(instance);
            lilv_instance_free(instance);
            return fail("cannot write " + out);
        }
        frames += n;
    }
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
    // Released first so that the result of closing can be checked and the deleter does not close
    // the file again.
    if (sf_close(output.release()) != 0) {
        return fail("cannot finish " + out);
    }
    std::fprintf(stderr, "halvory-reference-render: %lld frames in blocks of %u from %s\n",
                 static_cast<long long>(frames), block, lv2.bundlePath().c_str());
    for (const Port& p : ports) {
        if (p.kind == Kind::controlOut) {
            // controls belongs to render, not to the plugin, so the values can still be read after
            // the instance is freed.
            std::printf("control-out %s %.9g\n", p.symbol.c_str(),
                        static_cast<double>(controls[p.index]));
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const bool list = argc == 3 && std::strcmp(argv[1], "--list") == 0;
    if (!list && argc < 4) {
        std::fprintf(stderr,
                     "usage: %s --list URI\n       %s URI IN.wav OUT.wav [--block N] "
                     "[--set SYMBOL=VALUE]...\n",
                     argv[0], argv[0]);
        return 2;
    }
    World       lv2;
    std::string error;
    // The URI is the second argument with --list and the first for a render.
    if (!lv2.load(argv[list ? 2 : 1], error)) {
        return fail(error);
    }
    if (!list) {
        return render(lv2, argc, argv);
    }
    for (const Port& p : lv2.ports) {
        std::printf("%s %u %s ", nameOf(p.kind), p.index, p.symbol.c_str());
        if (p.kind == Kind::controlIn) {
            std::printf("%.9g", static_cast<double>(p.defaultValue));
        } else {
            // The dash holds the column: the listing is read back by whitespace, and an empty
            // field would shift those after it.
            std::printf("-");
        }
        std::printf(" %s %s %s\n", p.designation.c_str(), p.sideChain ? "side-chain" : "-",
                    p.group.c_str());
    }
    std::printf("bundle %s\n", lv2.bundlePath().c_str());
    std::printf("library %s\n", lv2.libraryPath().c_str());
    LilvNode* name = lilv_plugin_get_name(lv2.plugin);
    std::printf("name %s\n", name != nullptr ? lilv_node_as_string(name) : "?");
    lilv_node_free(name);
    std::printf("version %s\n", lv2.version().c_str());
    // The label comes last on its line, as the name does above, because either may contain spaces.
    for (const auto& [group, label] : lv2.groups) {
        std::printf("group %s %s\n", group.c_str(), label.c_str());
    }
    return 0;
}
