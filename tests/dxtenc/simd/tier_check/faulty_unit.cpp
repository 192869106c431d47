// A unit with one of each fault the tier-object check must report, checked as if it were an
// AVX unit: wide integer AVX2 instructions, a fused multiply-add, a 512-bit register, a weak
// definition, a static initialiser and a global that is not an entry point.
#include <cstdlib>

extern "C" void zi_faulty_kernel() {
  asm volatile(
      "vpaddd %ymm0, %ymm1, %ymm2\n\t"
      "vfmadd231ps %xmm0, %xmm1, %xmm2\n\t"
      "vpaddd %zmm0, %zmm1, %zmm2\n\t"
      "vbroadcastss %xmm0, %ymm1\n\t"
      "vpermilps $0, %ymm0, %ymm1\n\t"
      "vperm2f128 $0, %ymm0, %ymm1, %ymm2\n\t"
      "vptest %ymm0, %ymm1\n\t"
      "vcvttps2dq %ymm0, %ymm1\n\t");
}

__attribute__((weak)) int faulty_weak_helper() { return 1; }

int faulty_global() { return 2; }

static int faulty_loaded = std::rand();
extern "C" int zi_faulty_read() { return faulty_loaded; }
