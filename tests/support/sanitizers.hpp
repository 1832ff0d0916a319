#pragma once

namespace halvory::test
{

// AddressSanitizer aborts on an allocation that cannot be had instead of throwing
// std::bad_alloc, so cases that need that failure skip under it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

} // namespace halvory::test
