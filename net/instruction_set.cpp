// Detecting and selecting the kernels' instruction set.
#include "net/instruction_set.h"

#include <atomic>

namespace simd {
namespace {

// The setting, first the best the processor has.
std::atomic<Isa>& IsaSetting()
{
    static std::atomic<Isa> isa{Avx2Available() ? Isa::kAvx2 : Isa::kSse2};
    return isa;
}

}  // namespace

bool Avx2Available()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

Isa ActiveIsa()
{
    return IsaSetting().load(std::memory_order_relaxed);
}

void SelectIsa(Isa isa)
{
    if (isa == Isa::kAvx2 && !Avx2Available())
        isa = Isa::kSse2;
    IsaSetting().store(isa, std::memory_order_relaxed);
}

}  // namespace simd
