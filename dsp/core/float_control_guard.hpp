#pragma once

#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace halvory
{

// Switches flush-to-zero on for its lifetime and then restores the caller's floating-point
// control register bit for bit (the register belongs to the host's thread, not to us).
class FloatControlGuard
{
public:
#if defined(__aarch64__)
    static constexpr std::uint64_t kFlushToZero = 1u << 24; // FPCR.FZ
    using Register                              = std::uint64_t;
    static Register read() noexcept
    {
        Register value;
        __asm__ __volatile__("mrs %0, fpcr" : "=r"(value));
        return value;
    }
    static void write(Register value) noexcept
    {
        __asm__ __volatile__("msr fpcr, %0" : : "r"(value));
    }
#elif defined(__x86_64__)
    // MXCSR: FTZ flushes subnormal results, DAZ treats subnormal operands as zero; x86 needs
    // both for the effect one FZ bit has elsewhere.
    static constexpr std::uint32_t kFlushToZero = (1u << 15) | (1u << 6);
    using Register                              = std::uint32_t;
    static Register read() noexcept
    {
        return _mm_getcsr();
    }
    static void write(Register value) noexcept
    {
        _mm_setcsr(value);
    }
#else
    static constexpr std::uint32_t kFlushToZero = 0;
    using Register                              = std::uint32_t;
    static Register read() noexcept
    {
        return 0;
    }
    static void write(Register) noexcept {}
#endif

    FloatControlGuard() noexcept : saved(read())
    {
        write(saved | kFlushToZero);
    }
    ~FloatControlGuard()
    {
        write(saved);
    }

    FloatControlGuard(const FloatControlGuard&)            = delete;
    FloatControlGuard& operator=(const FloatControlGuard&) = delete;

private:
    Register saved;
};

} // namespace halvory
