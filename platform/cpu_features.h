// Processor feature queries, in place of the runtime's processor model and raw CPUID.
// Tests may hide features (never add them) so every SIMD tier can be chosen on purpose.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

enum {
  ZCPU_AVX = 1u << 0,
  ZCPU_AVX2 = 1u << 1,
  ZCPU_FMA3 = 1u << 2,
  ZCPU_ALL = ZCPU_AVX | ZCPU_AVX2 | ZCPU_FMA3
};

// The runtime's processor-model answer for AVX (includes the OS's saving of the YMM state).
int zcpu_supports_avx(void);

// CPUID leaf/sub-leaf into regs[0..3] = EAX, EBX, ECX, EDX. Hidden features are cleared
// from the answers: AVX (leaf 1 ECX bit 28), FMA3 (leaf 1 ECX bit 12), AVX2 (leaf 7 EBX bit 5).
void zcpu_cpuid(unsigned leaf, unsigned subleaf, unsigned regs[4]);

// Highest standard CPUID leaf (leaf 0 EAX).
unsigned zcpu_max_leaf(void);

// Bitmask of ZCPU_* the processor has, after hiding.
unsigned zcpu_features(void);

// Tests: report at most the features in mask (ANDed with what the processor has).
void zcpu_set_mask(unsigned mask);
// Tests: report everything the processor has again.
void zcpu_clear_mask(void);

#ifdef __cplusplus
}

// Restores the full feature set when it leaves scope.
struct ZcpuMaskGuard {
  explicit ZcpuMaskGuard(unsigned mask) { zcpu_set_mask(mask); }
  ~ZcpuMaskGuard() { zcpu_clear_mask(); }
  ZcpuMaskGuard(const ZcpuMaskGuard&) = delete;
  ZcpuMaskGuard& operator=(const ZcpuMaskGuard&) = delete;
};
#endif
