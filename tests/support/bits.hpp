#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace halvory::test
{

inline std::uint32_t bitsOf(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline float floatFromBits(std::uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// FNV-1a over the bit patterns: a golden digest of a whole rendering.
inline std::uint64_t digestOf(const std::vector<float>& samples,
                              std::uint64_t             hash = 1469598103934665603ull)
{
    for (float s : samples) {
        std::uint32_t bits = bitsOf(s);
        for (int byte = 0; byte < 4; ++byte) {
            hash ^= (bits >> (8 * byte)) & 0xffu;
            hash *= 1099511628211ull;
        }
    }
    return hash;
}

// Index of the first sample whose bits differ, or -1.
inline long firstBitDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size()) {
        return 0;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (bitsOf(a[i]) != bitsOf(b[i])) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

// Whether two outputs count as the same sample: the same bits, or both NaN (a NaN's payload
// may differ from one arithmetic path to another).
inline bool sameSample(float a, float b)
{
    return bitsOf(a) == bitsOf(b) || (a != a && b != b);
}

// Index of the first pair that is not the same sample by that rule, or -1.
inline long firstDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size()) {
        return 0;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!sameSample(a[i], b[i])) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

} // namespace halvory::test
