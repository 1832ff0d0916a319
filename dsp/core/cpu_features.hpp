#pragma once

namespace halvory
{

// Whether this CPU (and the operating system, which must save the AVX state that the FMA
// instructions use) can run fused multiply-add instructions.
bool cpuHasFma() noexcept;
// Whether it also has AVX2.
bool cpuHasAvx2() noexcept;
// Whether it also has AVX-512 F, DQ, BW and VL, and the operating system saves the mask and
// 512-bit register state.
bool cpuHasAvx512() noexcept;

} // namespace halvory
