// Scalar kernels, block compressors and constant tables of the texture encoder, shared with the
// cluster fit, the SIMD twins and the tests. Kernels are reached at run time only through the
// DxtEncDsp slots; these declarations let set-up code install them and tests call them.
#pragma once

#include "dxtenc/dxtenc.h"

// Per-block stack records are 32-byte aligned (the SIMD twins make aligned whole-vector accesses).
#define DXTENC_ALIGN alignas(32)

// --- constant tables ---
// expand_5_6[v] = (v << 3) | (v >> 2) for v < 32; expand_5_6[32 + v] = (v << 2) | (v >> 4).
extern const unsigned char expand_5_6[96];
// Single-colour tables: entry [i] = (e0, e1), the 5-bit (match5) or 6-bit (match6) ends whose
// colour two thirds of the way from e1 toward e0 comes closest to the 8-bit value i.
extern const unsigned char match5[256][2];
extern const unsigned char match6[256][2];

// --- slot 0: padding ---
void pad_partial_block_argb8_repeat(unsigned char*, const unsigned char* const*, const long*, unsigned short, unsigned short);
void pad_partial_block_argb8_black_opaque(unsigned char*, const unsigned char* const*, const long*, unsigned short, unsigned short);
void pad_partial_block_argb8_black_full(unsigned char*, const unsigned char* const*, const long*, unsigned short, unsigned short);
void pad_partial_block_argb15_1_le_repeat(unsigned char*, const unsigned char* const*, const long*, unsigned short, unsigned short);
void pad_partial_block_argb15_1_le_black_opaque(unsigned char*, const unsigned char* const*, const long*, unsigned short, unsigned short);
void pad_partial_block_argb15_1_le_black_full(unsigned char*, const unsigned char* const*, const long*, unsigned short, unsigned short);

// --- slots 1, 2: alpha and luma loaders ---
void to_alpha_argb8(unsigned char*, const unsigned char*, const unsigned char*, long, long, unsigned long long*, unsigned long long*);
void to_alpha_argb15_1_le(unsigned char*, const unsigned char*, const unsigned char*, long, long, unsigned long long*, unsigned long long*);
void to_alpha_from_opaque(unsigned char*, const unsigned char*, const unsigned char*, long, long, unsigned long long*, unsigned long long*);
void to_alpha_from_block_argb8(unsigned char*, const unsigned char*, const unsigned char*, long, long, unsigned long long*, unsigned long long*);
void to_alpha_from_block_argb15_1_le(unsigned char*, const unsigned char*, const unsigned char*, long, long, unsigned long long*, unsigned long long*);
void to_alpha_argb8_luma(unsigned char*, const unsigned char*, const unsigned char*, const unsigned char*, long, long, long, unsigned long long*, unsigned long long*);
void to_alpha_argb15_1_le_luma(unsigned char*, const unsigned char*, const unsigned char*, const unsigned char*, long, long, long, unsigned long long*, unsigned long long*);
// Common loader for any pixel format (luma = false: alpha).
void to_alpha_template(unsigned char* out, const unsigned char* const* planes, const long* strides,
                       unsigned long long* min, unsigned long long* max, int pix_fmt, bool luma);

// --- slots 3, 4: alpha-block search ---
void get_min_max_5_c(const unsigned char*, unsigned long long*, unsigned long long*);
void fit_codes_full_block_c(const unsigned char*, const unsigned char*, unsigned char*, unsigned long long*);

// --- slots 5, 7, 8: scaled YCoCg ---
void argb8_to_ycocg_4x4_c(float*, const unsigned char*, long, long*);
void argb15_1_le_to_ycocg_4x4_c(float*, const unsigned char*, long, long*);
void comp_y_c(unsigned char*, float*);
void comp_cocg_c(unsigned char*, float*);

// --- slots 9..13: planar RGB loading and the DXT1 fast path ---
void to_p_rgb_argb8(unsigned char*, const unsigned char*, const unsigned char*, const unsigned char*, long, long, long, long*);
void to_p_rgb_argb15_1_le(unsigned char*, const unsigned char*, const unsigned char*, const unsigned char*, long, long, long, long*);
void to_p_rgb_2_argb8(unsigned char*, const unsigned char*, const unsigned char*, const unsigned char*, long, long, long, long*);
void to_p_rgb_2_argb15_1_le(unsigned char*, const unsigned char*, const unsigned char*, const unsigned char*, long, long, long, long*);
// Common planar loader for any pixel format (range = false: single-colour flag).
void to_planar_rgb_template_c(unsigned char* dst, const unsigned char* const* planes,
                              const long* strides, long* result, int pix_fmt, bool range);
void mc_dxt1(const unsigned char*, unsigned long long, unsigned long long, unsigned long long*, const unsigned char*);
void oc_dxt1(const unsigned char*, unsigned long long*, unsigned long long*, int*);
void rc_dxt1(const unsigned char*, unsigned long long*, unsigned long long*, unsigned long long, const int*);

// --- slot 152: RGBA loaders for BC7 ---
void to_rgba_argb8(unsigned char*, const unsigned char*, const unsigned char*, const unsigned char*, const unsigned char*, long, long, long, long);
void to_rgba_argb8_opaque(unsigned char*, const unsigned char*, const unsigned char*, const unsigned char*, const unsigned char*, long, long, long, long);
void to_rgba_argb15_1_le(unsigned char*, const unsigned char*, const unsigned char*, const unsigned char*, const unsigned char*, long, long, long, long);
void to_rgba_argb15_1_le_opaque(unsigned char*, const unsigned char*, const unsigned char*, const unsigned char*, const unsigned char*, long, long, long, long);

// --- slots 153, 155: planar packing lines ---
void pp_pack_to_p_rgb_line_argb8_c(unsigned int, long, const unsigned char*, unsigned char*, unsigned char*, unsigned char*);
void pp_pack_to_p_rgb_line_argb16_le_c(unsigned int, long, const unsigned char*, unsigned char*, unsigned char*, unsigned char*);
void pp_pack_to_p_rgba_line_argb8_c(unsigned int, long, const unsigned char*, unsigned char*, unsigned char*, unsigned char*, unsigned char*);
void pp_pack_to_p_rgba_line_argb16_le_c(unsigned int, long, const unsigned char*, unsigned char*, unsigned char*, unsigned char*, unsigned char*);
void pp_pack_to_p_rgb_line_template_c(unsigned int blocks, long stride, const unsigned char* src,
                                      unsigned char* r, unsigned char* g, unsigned char* b,
                                      unsigned char* a, int pix_fmt, bool alpha);
void pp_p_to_p_rgb_line_template_c(unsigned int blocks, const long* strides,
                                   const unsigned char* const* src, unsigned char* r,
                                   unsigned char* g, unsigned char* b, unsigned char* a,
                                   int pix_fmt, bool alpha);

// --- pieces of the fast path reused by the Normal compressors ---
// Writes the 8-byte DXT1 block of a block of one colour through match5/match6.
void dxt1_write_single_colour(unsigned char* dst, unsigned int r, unsigned int g, unsigned int b);
// The fast DXT1 steps from the end-point estimate onward on a loaded planar block: slot 12, slot
// 11, one refinement (slot 13 or the match tables on the rounded mean), slot 11 again when the
// ends changed, then the 8 bytes. stats: 8 ints, zeroed by the caller.
void dxt1_fast_colour_steps(const DxtEncDsp* dsp, const unsigned char* planar, int* stats,
                            unsigned char* dst);
// Alpha block of 16 values whose minimum and maximum differ: the five-step and seven-step books
// fitted through slots 3 and 4, the smaller error written (8 bytes).
void compress_alpha_dxt5_full_block_v2(DxtEncDsp dsp, const unsigned char* values, int min,
                                       int max, unsigned char* dst);

// --- block compressors (DxtEncCompressFn) ---
void compress_dxt1_low(DxtEncDsp, unsigned char*, const unsigned char* const*, const long*);
void compress_dxt5_low(DxtEncDsp, unsigned char*, const unsigned char* const*, const long*);
// 8-byte RGTC1 block of the alpha (slot 1) or luma (slot 2); also the DXT5 Normal/Slow alpha half.
void compress_alpha_squish(DxtEncDsp, unsigned char*, const unsigned char* const*, const long*);
void compress_rgtc1_luma_squish(DxtEncDsp, unsigned char*, const unsigned char* const*, const long*);
void compress_packed_dxt5_ycocg(DxtEncDsp, unsigned char*, const unsigned char* const*, const long*);
void compress_planar_dxt5_ycocg(DxtEncDsp, unsigned char*, const unsigned char* const*, const long*);
