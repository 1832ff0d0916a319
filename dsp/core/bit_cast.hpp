#pragma once

#include <cstring>

namespace halvory
{

// Bit copy without a library call: memcpy of four or eight bytes compiles to a register move.
template <class To, class From> inline To bitCast(From from) noexcept
{
    static_assert(sizeof(To) == sizeof(From));
    To to;
    std::memcpy(&to, &from, sizeof(To));
    return to;
}

} // namespace halvory
