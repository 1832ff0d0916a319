#pragma once

#include <lilv/lilv.h>

#include <string>

namespace halvory::test
{

// A lilv world that sees the build's bundle and LV2's own core and extension bundles, nothing else:
// neither other plugins nor an installed Halvory (HALVORY_TEST_LV2_PATH, set in
// tests/CMakeLists.txt).
inline LilvWorld* newTestWorld()
{
    LilvWorld* world = lilv_world_new();
    LilvNode*  path  = lilv_new_string(world, HALVORY_TEST_LV2_PATH);
    lilv_world_set_option(world, LILV_OPTION_LV2_PATH, path);
    lilv_node_free(path);
    lilv_world_load_all(world);
    return world;
}

// The file of the plugin's module, to check that it is the one just built.
inline std::string libraryFileOf(const LilvPlugin* plugin)
{
    char* file =
        lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_library_uri(plugin)), nullptr);
    std::string result = file;
    lilv_free(file);
    return result;
}

} // namespace halvory::test
