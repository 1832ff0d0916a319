#pragma once

// The object behind a host's handle, for both plugins: the engine, the host's buffer addresses
// (never the buffers) and the record of what each control last gave the engine.
//
// A plugin describes itself to the template with a small struct:
//   Engine          the engine type, held by value
//   kParameterSpecs its control table, rows in port order after the signal ports
//   kSignalPorts    what each port before the controls is: an input, an output or the
//                   latency report, and its slot
//   kSignalPortsAfterControls  the same for ports after the controls (a variant's extra
//                   input keeps the controls' indices those of the plugin it varies); often none
//   kFirstRunLandsGlides  whether the first run after activate lands every glide on what the
//                   host wrote in between, so that those values apply at once
//   kSetsTableDefaults    whether construction passes the table's defaults through the setters
//                   (else the engine's own construction defaults stand, which must equal them)
//   Display         what the host's inline display shows of the engine, or void: a type with
//                   attach (from instantiate), restart (activate), publish (the end of each run)
//                   and render (the host's GUI thread)
//   kSkipsStillControls   optional, false unless given: whether a run first compares every
//                   port's bits with those of the last run at once, and applies nothing when
//                   none moved, for a plugin of many controls

#include "control_changes.hpp"
#include "core/arithmetic_path.hpp"
#include "core/float_control_guard.hpp"
#include "parameter_spec.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>

namespace halvory::lv2
{

enum class SignalRole
{
    input,
    output,
    latency, // a control output that reports the engine's latency in frames
};

struct SignalPort
{
    SignalRole    role;
    std::uint32_t slot; // index into inputs or outputs
};

template <class Ports> constexpr std::uint32_t countOf(const Ports& ports, SignalRole role)
{
    std::uint32_t count = 0;
    for (const SignalPort& port : ports) {
        count += port.role == role ? 1u : 0u;
    }
    return count;
}

template <class Plugin> constexpr std::uint32_t signalCountOf(SignalRole role)
{
    return countOf(Plugin::kSignalPorts, role) + countOf(Plugin::kSignalPortsAfterControls, role);
}

// Fields only some plugins have, as empty bases for the others, so that an instance holds
// exactly the fields its plugin uses.
template <bool Reports> struct LatencyReport
{};
template <> struct LatencyReport<true>
{
    float* latency = nullptr;
};
template <bool Lands> struct FirstRunFlag
{};
template <> struct FirstRunFlag<true>
{
    bool firstRun = true; // set by activate, cleared by the first run that processes
};
template <class Display> struct DisplayField
{
    Display display;
};
template <> struct DisplayField<void>
{};

template <class Plugin, class = void> struct SkipsStillControls : std::false_type
{};
template <class Plugin>
struct SkipsStillControls<Plugin, std::void_t<decltype(Plugin::kSkipsStillControls)>>
    : std::bool_constant<Plugin::kSkipsStillControls>
{};
template <bool Skips, std::size_t N> struct HeldControls
{};
template <std::size_t N> struct HeldControls<true, N>
{
    const float*  watched[N] = {};    // each control port, or kUnboundControl (watchedFrom)
    std::uint32_t seen[N]    = {};    // every port's bits at the last run's applyControls
    bool          seenValid  = false; // cleared by activate
};

template <class Plugin>
struct Instance
    : LatencyReport<signalCountOf<Plugin>(SignalRole::latency) != 0>,
      FirstRunFlag<Plugin::kFirstRunLandsGlides>,
      DisplayField<typename Plugin::Display>,
      HeldControls<SkipsStillControls<Plugin>::value, std::size(Plugin::kParameterSpecs)>
{
    using Engine = typename Plugin::Engine;

    static constexpr std::uint32_t kInputCount  = signalCountOf<Plugin>(SignalRole::input);
    static constexpr std::uint32_t kOutputCount = signalCountOf<Plugin>(SignalRole::output);
    static constexpr bool kReportsLatency       = signalCountOf<Plugin>(SignalRole::latency) != 0;
    static constexpr bool kHasDisplay           = !std::is_void_v<typename Plugin::Display>;
    static constexpr auto kFirstControl =
        static_cast<std::uint32_t>(std::size(Plugin::kSignalPorts));
    static constexpr std::size_t   kControlCount = std::size(Plugin::kParameterSpecs);
    static constexpr std::uint32_t kAfterControls =
        kFirstControl + static_cast<std::uint32_t>(kControlCount);
    static constexpr std::uint32_t kPortCount =
        kAfterControls + static_cast<std::uint32_t>(std::size(Plugin::kSignalPortsAfterControls));

    // Whether `port` is a signal port, and what it is: for hosts that bind every signal port.
    static constexpr bool isSignal(std::uint32_t port)
    {
        return port < kFirstControl || (port >= kAfterControls && port < kPortCount);
    }
    static constexpr SignalPort signalAt(std::uint32_t port)
    {
        return port < kFirstControl ? Plugin::kSignalPorts[port]
                                    : Plugin::kSignalPortsAfterControls[port - kAfterControls];
    }

    Engine       engine;
    const float* inputs[kInputCount]        = {};
    float*       outputs[kOutputCount]      = {};
    const float* controls[kControlCount]    = {};
    float        lastApplied[kControlCount] = {}; // clamped value the setter last received
    bool         applied[kControlCount]     = {}; // cleared by activate: apply whatever it holds

    Instance()
    {
        if constexpr (SkipsStillControls<Plugin>::value) {
            for (std::size_t i = 0; i < kControlCount; ++i) {
                this->watched[i] = watchedFrom(controls[i]);
            }
        }
        if constexpr (Plugin::kSetsTableDefaults) {
            // Ports a host leaves unbound keep the description's defaults.
            for (const auto& spec : Plugin::kParameterSpecs) {
                (engine.*spec.setter)(spec.defaultValue);
            }
        }
    }

    // Stores the address, null included (and where a control is watched from, for a plugin that
    // skips still controls), and nothing else; a port beyond the last is ignored.
    void connectPort(std::uint32_t port, void* data) noexcept
    {
        if (port < kFirstControl) {
            connectSignal(Plugin::kSignalPorts[port], data);
        } else if (port < kAfterControls) {
            controls[port - kFirstControl] = static_cast<const float*>(data);
            if constexpr (SkipsStillControls<Plugin>::value) {
                this->watched[port - kFirstControl] = watchedFrom(controls[port - kFirstControl]);
            }
        } else if (port < kPortCount) {
            connectSignal(Plugin::kSignalPortsAfterControls[port - kAfterControls], data);
        }
    }

    // Passes every bound, non-NaN control that is new (or not yet applied) to its setter.
    void applyControls() noexcept
    {
        if constexpr (SkipsStillControls<Plugin>::value) {
            const bool moved = recordControls(this->watched, this->seen);
            if (this->seenValid && !moved) {
                return;
            }
            this->seenValid = true;
            applyChangedControls(Plugin::kParameterSpecs, controls, lastApplied, applied, engine);
        } else {
            applyChangedControls(Plugin::kParameterSpecs, controls, lastApplied, applied, engine);
        }
    }

    void activate() noexcept
    {
        for (bool& flag : applied) {
            flag = false;
        }
        if constexpr (SkipsStillControls<Plugin>::value) {
            this->seenValid = false;
        }
        applyControls();
        engine.reset();
        if constexpr (Plugin::kFirstRunLandsGlides) {
            this->firstRun = true;
        }
        if constexpr (kHasDisplay) {
            this->display.restart(engine);
        }
        reportLatency();
    }

    void run(std::uint32_t sampleCount) noexcept { runOn(preferredArithmeticPath(), sampleCount); }

    // run() with the engine on a chosen arithmetic path, so that the paths can be compared
    // through the whole instance.
    void runOn(ArithmeticPath path, std::uint32_t sampleCount) noexcept
    {
        reportLatency();
        if (!signalsBound()) {
            return;
        }
        const FloatControlGuard flushToZero;
        applyControls();
        if (sampleCount == 0) {
            return;
        }
        if constexpr (Plugin::kFirstRunLandsGlides) {
            if (this->firstRun) {
                // Nothing has been processed since activate: only the glides move.
                engine.landGlides();
                this->firstRun = false;
            }
        }
        engine.processOn(path, inputs, outputs, sampleCount);
        if constexpr (kHasDisplay) {
            this->display.publish(engine, sampleCount);
        }
    }

private:
    void connectSignal(const SignalPort& signal, void* data) noexcept
    {
        switch (signal.role) {
        case SignalRole::input: inputs[signal.slot] = static_cast<const float*>(data); break;
        case SignalRole::output: outputs[signal.slot] = static_cast<float*>(data); break;
        case SignalRole::latency:
            if constexpr (kReportsLatency) {
                this->latency = static_cast<float*>(data);
            }
            break;
        }
    }

    bool signalsBound() const noexcept
    {
        for (const float* input : inputs) {
            if (input == nullptr) {
                return false;
            }
        }
        for (const float* output : outputs) {
            if (output == nullptr) {
                return false;
            }
        }
        return true;
    }

    void reportLatency() noexcept
    {
        if constexpr (kReportsLatency) {
            if (this->latency != nullptr) {
                *this->latency = static_cast<float>(engine.latencyFrames());
            }
        }
    }
};

} // namespace halvory::lv2
