// SIMD twins of the scaled YCoCg kernels (slots 5, 7, 8), the DXT1 fast-path kernels (slots 11
// to 13) and the colour-block writers (slot 15; the pre-quantised writer is installed nowhere).
// Signatures are the slot typedefs of dxtenc/dxtenc_dsp.h.
#pragma once

extern "C" {

// The scalar twin, argb8_to_ycocg_4x4_c, lays out the record as Y at 0..15 with its bounds at 16
// and 17, Co at 24..39, Cg at 40..55 and the chroma bounds at 56..59. The kernels that read the
// record depend on these offsets.
void zi_argb8_to_ycocg_avx(float* ycocg, const unsigned char* src0, long stride0, long* black);
void zi_argb8_to_ycocg_avx2(float* ycocg, const unsigned char* src0, long stride0, long* black);
void zi_argb15_1_le_to_ycocg_avx(float* ycocg, const unsigned char* src0, long stride0,
                                 long* black);
void zi_argb15_1_le_to_ycocg_avx2(float* ycocg, const unsigned char* src0, long stride0,
                                  long* black);
// ycocg is not const because the scalar twin, comp_y_c, writes the inset luma bounds back to
// floats 16 and 17.
void zi_comp_y_avx(unsigned char* dst, float* ycocg);
void zi_comp_y_avx2_fma3(unsigned char* dst, float* ycocg);
// cocg points at float 24 of the record, not at its start. The scalar twin, comp_cocg_c, reads 36
// floats from there and overwrites the last four.
void zi_comp_cocg_avx(unsigned char* dst, float* cocg);
void zi_comp_cocg_avx2_fma3(unsigned char* dst, float* cocg);

void zi_mc_dxt1_avx(const unsigned char* planar, unsigned long long c0, unsigned long long c1,
                    unsigned long long* mask, const unsigned char* expand);
void zi_mc_dxt1_avx2(const unsigned char* planar, unsigned long long c0, unsigned long long c1,
                     unsigned long long* mask, const unsigned char* expand);
void zi_oc_dxt1_avx(const unsigned char* planar, unsigned long long* c0, unsigned long long* c1,
                    int* stats);
void zi_oc_dxt1_avx2(const unsigned char* planar, unsigned long long* c0, unsigned long long* c1,
                     int* stats);
// mask comes in by value here, whereas zi_mc_dxt1_avx takes a pointer to it.
void zi_rc_dxt1_avx(const unsigned char* planar, unsigned long long* c0, unsigned long long* c1,
                    unsigned long long mask, const int* stats);
void zi_rc_dxt1_avx2_fma3(const unsigned char* planar, unsigned long long* c0,
                          unsigned long long* c1, unsigned long long mask, const int* stats);

void zi_write_colour_block_avx2(const float* ends, const unsigned char* indices,
                                unsigned char* out);
// Takes ends as bytes where zi_write_colour_block_avx2 takes floats, so the two cannot share a
// slot typedef.
void zi_write_colour_block_sf_avx2(const unsigned char* ends, const unsigned char* indices,
                                   unsigned char* out);

}  // extern "C"
