/*
 * Finds which vector instructions both the CPU and the operating system support. On x86-64 the
 * tests form a chain, AVX-512 calling AVX2 and AVX2 calling FMA, so each relies on what the
 * earlier ones established. CPUID tells what the CPU has, XCR0 which registers the system saves.
 */
#include "core/cpu_features.hpp"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace halvory
{

bool cpuHasFma() noexcept
{
#if defined(__aarch64__)
    return true;
#elif defined(__x86_64__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
        return false;
    }
    constexpr unsigned kFma = 1u << 12, kOsXsave = 1u << 27, kAvx = 1u << 28;
    if ((ecx & (kFma | kOsXsave | kAvx)) != (kFma | kOsXsave | kAvx)) {
        return false;
    }
    // XCR0 bits 1 and 2: the OS saves the XMM and YMM state.
    unsigned xcr0Low = 0, xcr0High = 0;
    // XGETBV faults unless the system has enabled XSAVE, so the OSXSAVE test above must come
    // first.
    __asm__("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    return (xcr0Low & 6u) == 6u;
#else
    return false;
#endif
}

bool cpuHasAvx2() noexcept
{
#if defined(__x86_64__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!cpuHasFma() || __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) {
        return false;
    }
    return (ebx & (1u << 5)) != 0;
#else
    return false;
#endif
}

bool cpuHasAvx512() noexcept
{
#if defined(__x86_64__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!cpuHasAvx2() || __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) {
        return false;
    }
    constexpr unsigned kF = 1u << 16, kDq = 1u << 17, kBw = 1u << 30, kVl = 1u << 31;
    if ((ebx & (kF | kDq | kBw | kVl)) != (kF | kDq | kBw | kVl)) {
        return false;
    }
    // XCR0 bits 5 to 7: opmask registers, upper halves of ZMM0-15, ZMM16-31.
    unsigned xcr0Low = 0, xcr0High = 0;
    __asm__("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    // If only the x87, XMM and YMM states are enabled, XCR0 is 0x07, and 0x07 & 0xe6 gives 0x06,
    // so this is false.
    return (xcr0Low & 0xe6u) == 0xe6u;
#else
    return false;
#endif
}

} // namespace halvory
