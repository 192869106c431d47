// SIMD kernel selection: the permission word reduced to the processor's features, the per-tier
// twin tables laid over the scalar kernels slot by slot, and print_cpu_info.
#include <cstdio>

#include "dxtenc/dxtenc_hooks.h"
#include "dxtenc/engine_internal.h"
#include "platform/cpu_features.h"
#ifdef ZELVO_DXTENC_SIMD
#include "dxtenc/simd/twins.h"
#endif

namespace {

#ifndef ZELVO_DXTENC_SIMD
// Built without SIMD units: no slot has a twin.
const DxtEncDsp kNoTwins = {};
#endif

struct CpuAnswers {
  bool avx, avx2, fma3;
};

// AVX gates the other answers: without it the function returns before any leaf is read, so avx2
// and fma3 can be true only when avx is.
CpuAnswers detect() {
  CpuAnswers a = {false, false, false};
  if (!zcpu_supports_avx()) return a;
  a.avx = true;
  const unsigned top = zcpu_max_leaf();
  if (top == 0) return a;
  unsigned regs[4] = {0, 0, 0, 0};
  // Leaf 7 is queried only when the processor reports it; below that avx2 stays false, while leaf
  // 1 can still set fma3.
  if (top >= 7) {
    zcpu_cpuid(7, 0, regs);
    a.avx2 = (regs[1] >> 5) & 1;
  }
  // This overwrites the leaf 7 answers in regs, so the AVX2 bit has to be taken out first.
  zcpu_cpuid(1, 0, regs);
  a.fma3 = (regs[2] >> 12) & 1;
  return a;
}

}  // namespace

extern "C" {

// Only clears bits, so a feature the caller withheld stays off even when the processor has it.
unsigned int dxtenc_reduce_permission(unsigned int permission) {
  const CpuAnswers a = detect();
  if (!a.avx) return permission & ~(unsigned)(DXTENC_PERM_AVX | DXTENC_PERM_FMA3 | DXTENC_PERM_AVX2);
  if (!a.avx2) permission &= ~(unsigned)DXTENC_PERM_AVX2;
  if (!a.fma3) permission &= ~(unsigned)DXTENC_PERM_FMA3;
  return permission;
}

// The SIMD bit is a master switch: without it each tier is refused, whatever the other bits say.
int dxtenc_tier_allowed(DxtEncSimdTier tier, unsigned int f) {
  if (!(f & DXTENC_PERM_SIMD)) return 0;
  switch (tier) {
    case DXTENC_TIER_AVX: return (f & DXTENC_PERM_AVX) != 0;
    case DXTENC_TIER_AVX2: return (f & DXTENC_PERM_AVX2) != 0;
    case DXTENC_TIER_AVX2_FMA3: return (f & DXTENC_PERM_AVX2) && (f & DXTENC_PERM_FMA3);
    case DXTENC_TIER_AVX_FMA3: return (f & DXTENC_PERM_AVX) && (f & DXTENC_PERM_FMA3);
    default: return 0;
  }
}

const DxtEncDsp* dxtenc_simd_twins(DxtEncSimdTier tier, DxtEnc_PixFmt pix_fmt) {
#ifdef ZELVO_DXTENC_SIMD
  // The second index picks the row for 16-bit ARGB; every other pixel format shares row 0.
  return &dxtenc_twin_tables()[tier][pix_fmt == DXTENC_PIX_ARGB15_1_LE ? 1 : 0];
#else
  (void)tier;
  (void)pix_fmt;
  return &kNoTwins;
#endif
}

// Tiers are tried in enum order and a later twin replaces an earlier one, so the order of
// DxtEncSimdTier decides which wins. A tier without a twin leaves the slot as it was.
void dxtenc_overlay_slot(DxtEncDsp* dsp, unsigned int slot, unsigned int permission,
                         DxtEnc_PixFmt pix_fmt) {
  if (slot >= DXTENC_SLOT_COUNT) return;
  for (int t = 0; t < DXTENC_TIER_COUNT; ++t) {
    const DxtEncSimdTier tier = (DxtEncSimdTier)t;
    if (!dxtenc_tier_allowed(tier, permission)) continue;
    const DxtEncAnyFn twin = dxtenc_dsp_get_slot(dxtenc_simd_twins(tier, pix_fmt), slot);
    if (twin) dxtenc_dsp_set_slot(dsp, slot, twin);
  }
}

void print_cpu_info(uint16_t height) {
  unsigned n = dxtenc_engine::processor_count();
  if (n > DXTENC_MAX_SLICES) n = DXTENC_MAX_SLICES;
  unsigned slices = 1;
  if (n >= 2) {
    // One slice per started 32 rows, capped by the processor count: height 1080 gives 1111 / 32 =
    // 34, so 8 processors use 8 slices.
    const unsigned c = (height + 31u) / 32u;
    slices = n < c ? n : c;
  }
  std::printf("Threads Use : %d\n", (int)slices);
  const CpuAnswers a = detect();
  std::puts("Supported SIMD Features :");
  std::puts(a.avx ? "AVX  : YES" : "AVX  : NO");
  std::puts(a.avx2 ? "AVX2 : YES" : "AVX2 : NO");
  std::puts(a.fma3 ? "FMA3 : YES" : "FMA3 : NO");
}

}  // extern "C"
