#pragma once

#include "core/float_control_guard.hpp"
#include "halvory/rotary_engine.hpp"

#include <cstddef>
#include <vector>

namespace halvory::test
{

struct StereoOut
{
    std::vector<float> a;
    std::vector<float> b;
};

// Runs `engine` over the whole signal in one call under flush-to-zero, as run() does.
inline StereoOut render(RotaryEngine& engine, const std::vector<float>& audio,
                        const std::vector<float>& position,
                        ArithmeticPath            path = preferredArithmeticPath())
{
    StereoOut         out{std::vector<float>(audio.size()), std::vector<float>(audio.size())};
    const float*      in[2]  = {audio.data(), position.data()};
    float*            dst[2] = {out.a.data(), out.b.data()};
    FloatControlGuard flushToZero;
    engine.processOn(path, in, dst, audio.size());
    return out;
}

} // namespace halvory::test
