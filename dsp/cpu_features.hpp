#pragma once

namespace halvory
{

// Whether this CPU (and the operating system, which must save the AVX state that the FMA
// instructions use) can run fused multiply-add instructions.
bool cpuHasFma() noexcept;

} // namespace halvory
