// The texture encoder's kernel table: one typedef per kernel signature (shared by the scalar
// kernels, their SIMD twins, the table and the tests) and the table itself, slot by slot.
#pragma once

#ifdef __cplusplus
#include <cstddef>
#include <cstring>
extern "C" {
#else
#include <stddef.h>
#include <string.h>
#endif

// Strides are signed 64-bit byte distances (long on LP64); 64-bit outputs are unsigned long long.

// Slot 0: packs a partial edge block (cols x rows present, 1..4 each) into a full packed 4x4 block.
// Reads planes[0] and strides[0] only.
typedef void (*DxtEncPadBlockFn)(unsigned char* out, const unsigned char* const* planes,
                                 const long* strides, unsigned short cols, unsigned short rows);

// Slot 1: alpha of a block as 16 bytes with their minimum and maximum.
typedef void (*DxtEncAlphaLoadFn)(unsigned char* out, const unsigned char* src0,
                                  const unsigned char* src3, long stride0, long stride3,
                                  unsigned long long* min, unsigned long long* max);

// Slot 2: luma of a block as 16 bytes with their minimum and maximum.
typedef void (*DxtEncLumaLoadFn)(unsigned char* out, const unsigned char* src0,
                                 const unsigned char* src1, const unsigned char* src2, long stride0,
                                 long stride1, long stride2, unsigned long long* min,
                                 unsigned long long* max);

// Slot 3: smallest value other than 0 and largest other than 255 of 16 values.
typedef void (*DxtEncMinMax5Fn)(const unsigned char* values, unsigned long long* min,
                                unsigned long long* max);

// Slot 4: nearest of 8 codes for each of 16 values (lowest index on ties) and the summed error.
typedef void (*DxtEncFitCodesFn)(const unsigned char* values, const unsigned char* codes,
                                 unsigned char* indices, unsigned long long* error);

// Slot 5: packed block to the 60-float YCoCg record; black set to 1 when every R, G, B is 0.
typedef void (*DxtEncYcocgLoadFn)(float* ycocg, const unsigned char* src0, long stride0,
                                  long* black);

// Slot 6: planar-source block (R, G, B planes) to the YCoCg record. No kernel installs it.
typedef void (*DxtEncYcocgPlanarLoadFn)(float* ycocg, const unsigned char* src0,
                                        const unsigned char* src1, const unsigned char* src2,
                                        long stride0, long stride1, long stride2, long* black);

// Slot 7: Y alpha block from the record (writes the inset bounds back into floats 16, 17).
typedef void (*DxtEncCompYFn)(unsigned char* dst, float* ycocg);

// Slot 8: scaled CoCg colour block from the chroma part of the record (record + 24 floats).
typedef void (*DxtEncCompCocgFn)(unsigned char* dst, float* cocg);

// Slots 9 and 10: block to 48 planar bytes (R[16], G[16], B[16]); result is the single-colour
// flag (slot 9) or the largest channel range (slot 10).
typedef void (*DxtEncPlanarRgbLoadFn)(unsigned char* dst, const unsigned char* src0,
                                      const unsigned char* src1, const unsigned char* src2,
                                      long stride0, long stride1, long stride2, long* result);

// Slot 11: index mask of the 16 pixels for two 5:6:5 end colours.
typedef void (*DxtEncMatchColoursFn)(const unsigned char* planar, unsigned long long c0,
                                     unsigned long long c1, unsigned long long* mask,
                                     const unsigned char* expand);

// Slot 12: first end colours from the principal axis, and the block statistics (8 ints).
typedef void (*DxtEncOptimizeColoursFn)(const unsigned char* planar, unsigned long long* c0,
                                        unsigned long long* c1, int* stats);

// Slot 13: least-squares refit of both end colours for an index mask.
typedef void (*DxtEncRefineColoursFn)(const unsigned char* planar, unsigned long long* c0,
                                      unsigned long long* c1, unsigned long long mask,
                                      const int* stats);

// Slot 14: distinct colours of a block: points (16 x 4 floats), count, remap[16] then counts[16].
typedef void (*DxtEncColourSetFn)(float* points, unsigned long long* count, int* remap,
                                  const unsigned char* src0, const unsigned char* src1,
                                  const unsigned char* src2, long stride0, long stride1,
                                  long stride2);

// Slot 15: DXT1 colour block from float ends (end a floats 0..2, end b floats 4..6) and indices.
typedef void (*DxtEncWriteColourBlockFn)(const float* ends, const unsigned char* indices,
                                         unsigned char* out);

// Slot 16: DXT1 colour block from 5:6:5 ends (bytes 0..2 and 4..6) and indices.
typedef void (*DxtEncWriteColourBlockSfFn)(const unsigned char* ends, const unsigned char* indices,
                                           unsigned char* out);

// Slots 17..31: principal axis of N weighted colours.
typedef void (*DxtEncPrinccFn)(float* axis, const float* points, const float* weights);

// Slots 32..46: projections of N colours on the axis (exactly N keys written).
typedef void (*DxtEncCfDotFn)(float* keys, const float* points, const float* axis);

// Slots 47..61: ascending argsort of N keys into the seeded order array.
typedef void (*DxtEncSortFn)(const float* keys, unsigned char* order);

// Slots 62..76: range-sum table of N sorted weighted points.
typedef void (*DxtEncRangeSumFn)(const float* points, float* table);

// Slots 77..132 (2z, 1z, 0z, r lists of N = 2..15).
typedef void (*DxtEncSplitEvalFn)(float* best, unsigned char* ijk, const unsigned char* table,
                                  const long* offsets, const unsigned char* candidates);

// Slots 133..147 (two-end candidates of N = 3..16).
typedef void (*DxtEncSplitEvalEqFn)(float* best, unsigned char* ijk, const unsigned char* table);

// Slots 148..151 (2z, 1z, 0z, r lists of 16 colours).
typedef void (*DxtEncSplitEval16Fn)(float* best, unsigned char* ijk, const unsigned char* table,
                                    const unsigned char* factor_ab16, const long* offsets,
                                    const unsigned char* candidates);

// Slot 152: block to 16 RGBA pixels (64 bytes, R, G, B, A each) for BC7.
typedef void (*DxtEncRgbaLoadFn)(unsigned char* out, const unsigned char* src0,
                                 const unsigned char* src1, const unsigned char* src2,
                                 const unsigned char* src3, long stride0, long stride1,
                                 long stride2, long stride3);

// Slot 153: planar packing of one block row of a packed source into R, G, B planes.
typedef void (*DxtEncPpRgbLineFn)(unsigned int blocks, long stride, const unsigned char* src,
                                  unsigned char* r, unsigned char* g, unsigned char* b);

// Slot 154: the same from a planar source (four planes, four strides). No kernel installs it.
typedef void (*DxtEncPpRgbPlanarLineFn)(unsigned int blocks, const long* strides,
                                        const unsigned char* const* src, unsigned char* r,
                                        unsigned char* g, unsigned char* b);

// Slot 155: planar packing of one block row of a packed source into R, G, B, A planes.
typedef void (*DxtEncPpRgbaLineFn)(unsigned int blocks, long stride, const unsigned char* src,
                                   unsigned char* r, unsigned char* g, unsigned char* b,
                                   unsigned char* a);

// Slot 156: the same from a planar source. No kernel installs it.
typedef void (*DxtEncPpRgbaPlanarLineFn)(unsigned int blocks, const long* strides,
                                         const unsigned char* const* src, unsigned char* r,
                                         unsigned char* g, unsigned char* b, unsigned char* a);

// Sized families: index [N - 2] for N colours.
enum { DXTENC_SIZED_FAMILY = 15, DXTENC_EVAL_FAMILY = 14 };

// The table, in slot order. Slots a context does not need stay null and are never called.
typedef struct DxtEncDsp {
  DxtEncPadBlockFn pad_partial_block;                  // 0
  DxtEncAlphaLoadFn to_alpha;                          // 1
  DxtEncLumaLoadFn to_luma;                            // 2
  DxtEncMinMax5Fn get_min_max_5;                       // 3
  DxtEncFitCodesFn fit_codes;                          // 4
  DxtEncYcocgLoadFn to_ycocg;                          // 5
  DxtEncYcocgPlanarLoadFn to_ycocg_planar;             // 6
  DxtEncCompYFn comp_y;                                // 7
  DxtEncCompCocgFn comp_cocg;                          // 8
  DxtEncPlanarRgbLoadFn to_p_rgb;                      // 9
  DxtEncPlanarRgbLoadFn to_p_rgb_2;                    // 10
  DxtEncMatchColoursFn mc_dxt1;                        // 11
  DxtEncOptimizeColoursFn oc_dxt1;                     // 12
  DxtEncRefineColoursFn rc_dxt1;                       // 13
  DxtEncColourSetFn cs_init;                           // 14
  DxtEncWriteColourBlockFn write_colour_block;         // 15
  DxtEncWriteColourBlockSfFn write_colour_block_sf;    // 16
  DxtEncPrinccFn princc[DXTENC_SIZED_FAMILY];          // 17..31, N = 2..16
  DxtEncCfDotFn cf_dot[DXTENC_SIZED_FAMILY];           // 32..46
  DxtEncSortFn sort[DXTENC_SIZED_FAMILY];              // 47..61
  DxtEncRangeSumFn pc_cfv[DXTENC_SIZED_FAMILY];        // 62..76
  DxtEncSplitEvalFn lkcf_2z[DXTENC_EVAL_FAMILY];       // 77..90, N = 2..15 (5..15 written)
  DxtEncSplitEvalFn lkcf_1z[DXTENC_EVAL_FAMILY];       // 91..104 (5..15 written)
  DxtEncSplitEvalFn lkcf_0z[DXTENC_EVAL_FAMILY];       // 105..118 (2..15 written)
  DxtEncSplitEvalFn lkcf_r[DXTENC_EVAL_FAMILY];        // 119..132 (2, 3, 7, 8, 10, 11, 15)
  DxtEncSplitEvalEqFn lkcf_eq[DXTENC_EVAL_FAMILY];     // 133..146 (3..15 written)
  DxtEncSplitEvalEqFn lkcf16_eq;                       // 147
  DxtEncSplitEval16Fn lkcf16_2z;                       // 148
  DxtEncSplitEval16Fn lkcf16_1z;                       // 149
  DxtEncSplitEval16Fn lkcf16_0z;                       // 150
  DxtEncSplitEval16Fn lkcf16_r;                        // 151
  DxtEncRgbaLoadFn to_rgba;                            // 152
  DxtEncPpRgbLineFn pp_rgb_line;                       // 153
  DxtEncPpRgbPlanarLineFn pp_rgb_planar_line;          // 154
  DxtEncPpRgbaLineFn pp_rgba_line;                     // 155
  DxtEncPpRgbaPlanarLineFn pp_rgba_planar_line;        // 156
} DxtEncDsp;

// Slot numbers of the table.
enum {
  DXTENC_SLOT_PAD = 0,
  DXTENC_SLOT_ALPHA = 1,
  DXTENC_SLOT_LUMA = 2,
  DXTENC_SLOT_MIN_MAX_5 = 3,
  DXTENC_SLOT_FIT_CODES = 4,
  DXTENC_SLOT_YCOCG = 5,
  DXTENC_SLOT_YCOCG_PLANAR = 6,
  DXTENC_SLOT_COMP_Y = 7,
  DXTENC_SLOT_COMP_COCG = 8,
  DXTENC_SLOT_P_RGB = 9,
  DXTENC_SLOT_P_RGB_2 = 10,
  DXTENC_SLOT_MC_DXT1 = 11,
  DXTENC_SLOT_OC_DXT1 = 12,
  DXTENC_SLOT_RC_DXT1 = 13,
  DXTENC_SLOT_CS_INIT = 14,
  DXTENC_SLOT_WRITE_COLOUR_BLOCK = 15,
  DXTENC_SLOT_WRITE_COLOUR_BLOCK_SF = 16,
  DXTENC_SLOT_PRINCC = 17,   // + (N - 2)
  DXTENC_SLOT_CF_DOT = 32,   // + (N - 2)
  DXTENC_SLOT_SORT = 47,     // + (N - 2)
  DXTENC_SLOT_PC_CFV = 62,   // + (N - 2)
  DXTENC_SLOT_LKCF_2Z = 77,  // + (N - 2)
  DXTENC_SLOT_LKCF_1Z = 91,  // + (N - 2)
  DXTENC_SLOT_LKCF_0Z = 105, // + (N - 2)
  DXTENC_SLOT_LKCF_R = 119,  // + (N - 2)
  DXTENC_SLOT_LKCF_EQ = 133, // + (N - 2)
  DXTENC_SLOT_LKCF16_EQ = 147,
  DXTENC_SLOT_LKCF16_2Z = 148,
  DXTENC_SLOT_LKCF16_1Z = 149,
  DXTENC_SLOT_LKCF16_0Z = 150,
  DXTENC_SLOT_LKCF16_R = 151,
  DXTENC_SLOT_RGBA = 152,
  DXTENC_SLOT_PP_RGB = 153,
  DXTENC_SLOT_PP_RGB_PLANAR = 154,
  DXTENC_SLOT_PP_RGBA = 155,
  DXTENC_SLOT_PP_RGBA_PLANAR = 156,
  DXTENC_SLOT_COUNT = 157
};

// Any slot as an untyped entry, for walking the table (tests, the SIMD overlay).
typedef void (*DxtEncAnyFn)(void);

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(DxtEncDsp) == DXTENC_SLOT_COUNT * sizeof(DxtEncAnyFn),
              "DxtEncDsp must be exactly one pointer per slot");
static_assert(offsetof(DxtEncDsp, princc) == DXTENC_SLOT_PRINCC * sizeof(DxtEncAnyFn), "slot 17");
static_assert(offsetof(DxtEncDsp, pc_cfv) == DXTENC_SLOT_PC_CFV * sizeof(DxtEncAnyFn), "slot 62");
static_assert(offsetof(DxtEncDsp, lkcf_eq) == DXTENC_SLOT_LKCF_EQ * sizeof(DxtEncAnyFn), "slot 133");
static_assert(offsetof(DxtEncDsp, lkcf16_r) == DXTENC_SLOT_LKCF16_R * sizeof(DxtEncAnyFn), "slot 151");
static_assert(offsetof(DxtEncDsp, to_rgba) == DXTENC_SLOT_RGBA * sizeof(DxtEncAnyFn), "slot 152");

// Reads slot i of a table (i < DXTENC_SLOT_COUNT).
inline DxtEncAnyFn dxtenc_dsp_get_slot(const DxtEncDsp* dsp, unsigned i) {
  DxtEncAnyFn f;
  std::memcpy(&f, reinterpret_cast<const char*>(dsp) + i * sizeof(DxtEncAnyFn), sizeof f);
  return f;
}
// Writes slot i of a table (i < DXTENC_SLOT_COUNT); the entry must have the slot's signature.
inline void dxtenc_dsp_set_slot(DxtEncDsp* dsp, unsigned i, DxtEncAnyFn f) {
  std::memcpy(reinterpret_cast<char*>(dsp) + i * sizeof(DxtEncAnyFn), &f, sizeof f);
}
#endif
