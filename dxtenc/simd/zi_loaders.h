// SIMD twins of the block loaders (planar RGB, alpha, luma) and of the alpha-block kernels
// (six-value bounds, code fitting). Plain declarations only: tier units include this header.
// Each has the arguments of its scalar twin, in the same order.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Slot 9: 48 planar bytes (dst 16-byte aligned) and the single-colour flag.
void zi_argb8_to_p_avx(unsigned char* dst, const unsigned char* src0, const unsigned char* src1,
                       const unsigned char* src2, long stride0, long stride1, long stride2,
                       long* flag);
void zi_argb15_1_le_to_p_avx(unsigned char* dst, const unsigned char* src0,
                             const unsigned char* src1, const unsigned char* src2, long stride0,
                             long stride1, long stride2, long* flag);

// Slot 10: 48 planar bytes (dst 16-byte aligned) and the largest channel range.
void zi_argb8_to_p_2_avx(unsigned char* dst, const unsigned char* src0, const unsigned char* src1,
                         const unsigned char* src2, long stride0, long stride1, long stride2,
                         long* range);
void zi_argb15_1_le_to_p_2_avx(unsigned char* dst, const unsigned char* src0,
                               const unsigned char* src1, const unsigned char* src2, long stride0,
                               long stride1, long stride2, long* range);

// Slot 1: 16 alpha bytes (dst 16-byte aligned) with their minimum and maximum.
void zi_argb8_to_a_avx(unsigned char* dst, const unsigned char* src0, const unsigned char* src3,
                       long stride0, long stride3, unsigned long long* min,
                       unsigned long long* max);
void zi_argb15_1_le_to_a_avx(unsigned char* dst, const unsigned char* src0,
                             const unsigned char* src3, long stride0, long stride3,
                             unsigned long long* min, unsigned long long* max);

// Slot 2: 16 luma bytes (no alignment needed) with their minimum and maximum.
void zi_to_a_from_l_argb8_avx(unsigned char* dst, const unsigned char* src0,
                              const unsigned char* src1, const unsigned char* src2, long stride0,
                              long stride1, long stride2, unsigned long long* min,
                              unsigned long long* max);
void zi_to_a_from_l_argb15_1_le_avx(unsigned char* dst, const unsigned char* src0,
                                    const unsigned char* src1, const unsigned char* src2,
                                    long stride0, long stride1, long stride2,
                                    unsigned long long* min, unsigned long long* max);

// Slot 3: smallest value other than 0 (255 if none), largest other than 255 (0 if none).
void zi_get_min_max_5_avx(const unsigned char* values, unsigned long long* min,
                          unsigned long long* max);

// Slot 4: nearest of 8 codes per value (lowest index on ties) and the summed squared error.
void zi_fit_codes_full_block_avx(const unsigned char* values, const unsigned char* codes,
                                 unsigned char* indices, unsigned long long* error);
void zi_fit_codes_full_block_avx2(const unsigned char* values, const unsigned char* codes,
                                  unsigned char* indices, unsigned long long* error);

#ifdef __cplusplus
}  // extern "C"
#endif
