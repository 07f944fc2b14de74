// Which vector instructions the network's fast kernels use: AVX2 (with FMA) when the
// processor has it, else the SSE2 every x86-64 processor has. Tests and benchmarks may pin
// either one.
#pragma once

namespace simd {

// Instruction set of the kernels.
enum class Isa { kSse2, kAvx2 };

// The instruction set the kernels use now.
Isa ActiveIsa();
// Whether this processor can run the AVX2 kernels (AVX2 and FMA).
bool Avx2Available();
// Selects the kernels' instruction set (AVX2 only if available); for tests and benchmarks.
void SelectIsa(Isa isa);

}  // namespace simd
