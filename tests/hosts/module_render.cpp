// halvory-module-render: renders one plugin straight through its module, dlopen() and
// lv2_descriptor() as a host calls them, for a machine that has no lilv of its own architecture:
// the AArch64 release under qemu-user, compared with the same render of the x86-64 build. The
// ports are read from PORTS, which `halvory-reference-render --list URI` wrote from the
// bundle's description; the input is made here from integers and basic operations only, so
// that it has the same bits on every machine: a chord of sawtooth waves with a noise burst on
// every audio input, and on a side-chain input a rotor position turning 4.8 times a second.
// Controls take their defaults, then the SYMBOL=VALUE settings, all before activate.
//
//   halvory-module-render MODULE URI PORTS OUT [SYMBOL=VALUE]...
//
// OUT receives the audio outputs as 32-bit floats, interleaved in port order, 1.5 s at 48 kHz
// in blocks of 256 frames; the control outputs are printed as "control-out SYMBOL VALUE".

#include <lv2/core/lv2.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

struct Port
{
    std::uint32_t index;
    std::string   kind; // audio-in, audio-out, control-in, control-out
    std::string   symbol;
    float         value;
    bool          sideChain;
};

int fail(const std::string& message)
{
    std::fprintf(stderr, "halvory-module-render: %s\n", message.c_str());
    return 1;
}

// One frame of the input: three sawtooth waves and a burst of noise, from counters.
float audioAt(std::uint32_t frame, std::uint32_t& noise)
{
    constexpr std::uint32_t periods[] = {218, 147, 37}; // about 220, 327 and 1297 Hz
    float                   sum       = 0.0f;
    for (std::uint32_t period : periods) {
        sum += static_cast<float>(frame % period) / static_cast<float>(period) - 0.5f;
    }
    noise = noise * 1664525u + 1013904223u;
    if (frame >= 24000 && frame < 26400) {
        sum += static_cast<float>(noise >> 8) / 16777216.0f - 0.5f;
    }
    return 0.25f * sum;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s MODULE URI PORTS OUT [SYMBOL=VALUE]...\n", argv[0]);
        return 2;
    }
    std::ifstream     list(argv[3]);
    std::vector<Port> ports;
    for (std::string line; std::getline(list, line);) {
        std::istringstream fields(line);
        Port               p{};
        std::string        value, designation, sideChain;
        fields >> p.kind >> p.index >> p.symbol >> value >> designation >> sideChain;
        if (p.kind == "audio-in" || p.kind == "audio-out" || p.kind == "control-in" ||
            p.kind == "control-out") {
            p.value     = p.kind == "control-in" ? std::strtof(value.c_str(), nullptr) : 0.0f;
            p.sideChain = sideChain == "side-chain";
            ports.push_back(p);
        }
    }
    if (ports.empty()) {
        return fail(std::string("no ports in ") + argv[3]);
    }
    for (int i = 5; i < argc; ++i) {
        const std::string setting = argv[i];
        const auto        equals  = setting.find('=');
        bool              found   = false;
        for (Port& p : ports) {
            if (p.kind == "control-in" && p.symbol == setting.substr(0, equals)) {
                p.value = std::strtof(setting.c_str() + equals + 1, nullptr);
                found   = true;
            }
        }
        if (equals == std::string::npos || !found) {
            return fail("no control input for " + setting);
        }
    }

    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        return fail(std::string("dlopen: ") + dlerror());
    }
    const auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(module, "lv2_descriptor"));
    const LV2_Descriptor* descriptor = nullptr;
    for (std::uint32_t i = 0; entry != nullptr && (descriptor = entry(i)) != nullptr; ++i) {
        if (std::strcmp(descriptor->URI, argv[2]) == 0) {
            break;
        }
    }
    if (descriptor == nullptr) {
        return fail(std::string(argv[1]) + " has no plugin " + argv[2]);
    }
    constexpr double        kRate  = 48000.0;
    constexpr std::uint32_t kBlock = 256, kFrames = 72000;
    const LV2_Feature*      features[] = {nullptr};
    LV2_Handle              instance   = descriptor->instantiate(descriptor, kRate, "", features);
    if (instance == nullptr) {
        return fail("the plugin did not instantiate");
    }
    std::vector<std::vector<float>> buffers(ports.size(), std::vector<float>(kBlock));
    std::vector<float>              controls(ports.size());
    std::size_t                     outputs = 0;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        controls[i]      = ports[i].value;
        const bool audio = ports[i].kind.rfind("audio", 0) == 0;
        descriptor->connect_port(instance, ports[i].index,
                                 audio ? buffers[i].data() : &controls[i]);
        outputs += ports[i].kind == "audio-out" ? 1 : 0;
    }
    if (descriptor->activate != nullptr) {
        descriptor->activate(instance);
    }
    std::FILE*         out = std::fopen(argv[4], "wb");
    std::vector<float> interleaved(kBlock * outputs);
    std::uint32_t      noise = 1;
    bool               wrote = out != nullptr;
    for (std::uint32_t start = 0; start < kFrames && wrote; start += kBlock) {
        for (std::uint32_t f = 0; f < kBlock; ++f) {
            const float sample = audioAt(start + f, noise);
            // 10 units a turn: 4.8 turns a second is 10000 frames a turn.
            const float position = static_cast<float>((start + f) % 10000) / 1000.0f;
            for (std::size_t i = 0; i < ports.size(); ++i) {
                if (ports[i].kind == "audio-in") {
                    buffers[i][f] = ports[i].sideChain ? position : sample;
                }
            }
        }
        descriptor->run(instance, kBlock);
        std::size_t channel = 0;
        for (std::size_t i = 0; i < ports.size(); ++i) {
            if (ports[i].kind == "audio-out") {
                for (std::uint32_t f = 0; f < kBlock; ++f) {
                    interleaved[f * outputs + channel] = buffers[i][f];
                }
                ++channel;
            }
        }
        wrote = std::fwrite(interleaved.data(), sizeof(float), interleaved.size(), out) ==
                interleaved.size();
    }
    if (descriptor->deactivate != nullptr) {
        descriptor->deactivate(instance);
    }
    descriptor->cleanup(instance);
    if (out == nullptr || std::fclose(out) != 0 || !wrote) {
        return fail(std::string("cannot write ") + argv[4]);
    }
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (ports[i].kind == "control-out") {
            std::printf("control-out %s %.9g\n", ports[i].symbol.c_str(),
                        static_cast<double>(controls[i]));
        }
    }
    dlclose(module);
    return 0;
}
