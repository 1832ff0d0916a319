#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace halvory::render
{

struct ControlPort
{
    std::uint32_t index;
    std::string   symbol;
    std::string   name;
    float         minimum;
    float         maximum;
    float         defaultValue;
    std::string   unit;        // the unit's symbol, such as "dB", or empty
    std::string   scalePoints; // the labelled values, as "-60: Silence", or empty
};

// The plugin as any LV2 host finds and drives it, through lilv: discovered on LV2_PATH, its
// ports read from its bundle description, its signal ports found by symbol.
class PluginHost
{
public:
    // Null with `error` set when the plugin is not installed where lilv looks.
    static std::unique_ptr<PluginHost> find(const char* uri, std::string& error);
    ~PluginHost();
    PluginHost(const PluginHost&)            = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    const std::vector<ControlPort>& controls() const { return controlPorts; }
    std::string                     bundlePath() const;
    std::string                     name() const;

    // Creates the instance and binds the buffers; false with `error` set on failure. `position`
    // is null for a plugin without a position input. `controlValues` holds one value per entry
    // of controls(), read at every run(); the plugin's output controls get storage of their own.
    bool start(double sampleRate, const float* audio, const float* position, float* outA,
               float* outB, const float* controlValues, std::string& error);
    void run(std::uint32_t frames);
    // The delay the plugin reports through its latency port after a run(), 0 without one.
    std::uint32_t latencyFrames() const;

private:
    PluginHost() = default;

    struct Lilv;
    std::unique_ptr<Lilv>    lilv;
    std::vector<ControlPort> controlPorts;
};

// Where lilv looks for plugins: LV2_PATH, or its default for this system.
std::string lv2SearchPath();

} // namespace halvory::render
