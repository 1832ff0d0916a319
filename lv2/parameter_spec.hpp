#pragma once

#include <cstdint>

namespace halvory
{

// One control port of a plugin: what its description declares for the port and the setter of
// `Engine` that receives the clamped value.
template <class Engine> struct ParameterSpec
{
    std::uint32_t portIndex;
    const char*   name; // also the port's symbol
    float         minimum;
    float         maximum;
    float         defaultValue;
    void (Engine::*setter)(float) noexcept;
};

} // namespace halvory
