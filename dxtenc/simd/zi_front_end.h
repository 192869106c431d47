// AVX twins of the cluster fit's front end: colour sets (slot 14), principal axis (17..31),
// projections (32..46) and range-sum tables (62..76). Signatures are those of the slots.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Slot 14. points and remap 16-byte aligned; the fourth float of each point is written as 0;
// records N..15 and remap[16 + N..31] are left alone. The 16-bit loader reads values above
// 32768 as 255 and steps rows by the exact stride.
void zi_cs_init_argb8_avx(float* points, unsigned long long* count, int* remap,
                          const unsigned char* src0, const unsigned char* src1,
                          const unsigned char* src2, long stride0, long stride1, long stride2);
void zi_cs_init_argb15_1_le_avx(float* points, unsigned long long* count, int* remap,
                                const unsigned char* src0, const unsigned char* src1,
                                const unsigned char* src2, long stride0, long stride1,
                                long stride2);

#define ZI_FRONT_END_DECLARE_SIZED(n)                                               \
  void zi_princc_##n##_avx(float* axis, const float* points, const float* weights); \
  void zi_cf_dot_##n##_avx(float* keys, const float* points, const float* axis);    \
  void zi_pc_cfv_##n##_avx(const float* points, float* table);
ZI_FRONT_END_DECLARE_SIZED(2)
ZI_FRONT_END_DECLARE_SIZED(3)
ZI_FRONT_END_DECLARE_SIZED(4)
ZI_FRONT_END_DECLARE_SIZED(5)
ZI_FRONT_END_DECLARE_SIZED(6)
ZI_FRONT_END_DECLARE_SIZED(7)
ZI_FRONT_END_DECLARE_SIZED(8)
ZI_FRONT_END_DECLARE_SIZED(9)
ZI_FRONT_END_DECLARE_SIZED(10)
ZI_FRONT_END_DECLARE_SIZED(11)
ZI_FRONT_END_DECLARE_SIZED(12)
ZI_FRONT_END_DECLARE_SIZED(13)
ZI_FRONT_END_DECLARE_SIZED(14)
ZI_FRONT_END_DECLARE_SIZED(15)
ZI_FRONT_END_DECLARE_SIZED(16)
#undef ZI_FRONT_END_DECLARE_SIZED

#ifdef __cplusplus
}  // extern "C"
#endif
