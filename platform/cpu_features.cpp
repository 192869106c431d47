// Processor feature queries through the compiler's <cpuid.h> and __builtin_cpu_supports.
#include "platform/cpu_features.h"

#include <atomic>
#include <cpuid.h>

namespace {
// Shared by all the queries below; a cleared bit hides that feature process-wide.
std::atomic<unsigned> g_mask{ZCPU_ALL};

// The OSXSAVE test must come first, because XGETBV faults as an invalid instruction without it.
bool os_saves_ymm() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  if (!(c & (1u << 27))) return false;  // OSXSAVE: XGETBV is usable
  unsigned lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (lo & 0x6u) == 0x6u;  // XMM and YMM state enabled
}
}  // namespace

extern "C" int zcpu_supports_avx(void) {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx") && os_saves_ymm() && (g_mask.load() & ZCPU_AVX) ? 1 : 0;
}

extern "C" unsigned zcpu_max_leaf(void) { return __get_cpuid_max(0, nullptr); }

extern "C" void zcpu_cpuid(unsigned leaf, unsigned subleaf, unsigned regs[4]) {
  regs[0] = regs[1] = regs[2] = regs[3] = 0;
  // Intel processors answer a too-high leaf with data from another leaf, so zeros are returned
  // instead.
  if (leaf > zcpu_max_leaf()) return;
  __cpuid_count(leaf, subleaf, regs[0], regs[1], regs[2], regs[3]);
  const unsigned mask = g_mask.load();
  if (leaf == 1) {
    if (!(mask & ZCPU_AVX)) regs[2] &= ~(1u << 28);
    if (!(mask & ZCPU_FMA3)) regs[2] &= ~(1u << 12);
  } else if (leaf == 7 && subleaf == 0) {
    if (!(mask & ZCPU_AVX2)) regs[1] &= ~(1u << 5);
  }
}

extern "C" unsigned zcpu_features(void) {
  unsigned f = 0;
  // Hiding AVX alone therefore hides all three: a mask of just ZCPU_AVX2 yields 0.
  if (!zcpu_supports_avx()) return 0;  // AVX2 and FMA3 need the YMM state too
  f |= ZCPU_AVX;
  unsigned r[4];
  // Reading through zcpu_cpuid means the mask is already applied to the bits tested here.
  zcpu_cpuid(1, 0, r);
  if (r[2] & (1u << 12)) f |= ZCPU_FMA3;
  if (zcpu_max_leaf() >= 7) {
    zcpu_cpuid(7, 0, r);
    if (r[1] & (1u << 5)) f |= ZCPU_AVX2;
  }
  return f;
}

// Replaces the previous mask rather than narrowing it.
extern "C" void zcpu_set_mask(unsigned mask) { g_mask.store(mask & ZCPU_ALL); }
extern "C" void zcpu_clear_mask(void) { g_mask.store(ZCPU_ALL); }
