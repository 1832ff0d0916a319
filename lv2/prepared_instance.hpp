#pragma once

// How both plugins make an instance for a host's sample rate.

#include <limits>
#include <new>

namespace halvory
{

// A new Instance whose `engine` is prepared for `sampleRate`, or null: for a rate that is not a
// positive float the engine supports, and for any failure while allocating. Nothing escapes
// into the host: besides bad_alloc, a vector too long for the address space throws
// length_error.
template <class Instance> Instance* preparedInstance(double sampleRate) noexcept
{
    // Checked in double precision first: narrowing a value beyond the float range is undefined.
    if (!(sampleRate > 0.0 &&
          sampleRate <= static_cast<double>(std::numeric_limits<float>::max()))) {
        return nullptr;
    }
    const auto rate = static_cast<float>(sampleRate);
    if (!decltype(Instance::engine)::supportsSampleRate(rate)) {
        return nullptr;
    }
    Instance* instance = nullptr;
    try {
        instance = new (std::nothrow) Instance();
        if (instance == nullptr) {
            return nullptr;
        }
        instance->engine.prepare(rate);
        return instance;
    } catch (...) {
        delete instance;
        return nullptr;
    }
}

} // namespace halvory
