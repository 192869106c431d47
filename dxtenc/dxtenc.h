// Public face of the texture encoder: contexts, codecs, pixel formats, buffer sizing and
// whole-frame compression in row slices.
#pragma once

#include "dxtenc/dxtenc_dsp.h"

#ifdef __cplusplus
#include <cstdint>
extern "C" {
#else
#include <stdint.h>
#endif

// Block codec; the bytes per 4x4 block are 8, 16, 8, 8, 16, 24 (two textures), 16.
typedef enum DxtEncCodec {
  DXTENC_CODEC_DXT1 = 0,
  DXTENC_CODEC_DXT5 = 1,
  DXTENC_CODEC_RGTC1_LUMA = 2,
  DXTENC_CODEC_RGTC1_ALPHA = 3,
  DXTENC_CODEC_YCOCG_DXT5 = 4,
  DXTENC_CODEC_YCOCG_DXT5_RGTC1 = 5,
  DXTENC_CODEC_BC7 = 6,
  DXTENC_CODEC_FORCE_32BIT = 0x7FFFFFFF  // any 32-bit value is a valid (if refused) codec
} DxtEncCodec;

// Source pixel layout. dxtenc_init_context accepts 0 and 5 only.
typedef enum DxtEnc_PixFmt {
  DXTENC_PIX_ARGB8 = 0,          // packed A, R, G, B bytes
  DXTENC_PIX_BGRA8 = 1,          // packed B, G, R, A bytes
  DXTENC_PIX_BGRA8_FLIPPED = 2,  // packed B, G, R, A bytes, rows stored bottom-up
  DXTENC_PIX_RGBA8 = 3,          // packed R, G, B, A bytes
  DXTENC_PIX_ARGB16_LE = 4,      // packed 16-bit LE A, R, G, B, 0..65535
  DXTENC_PIX_ARGB15_1_LE = 5,    // packed 16-bit LE A, R, G, B, 0..32768
  DXTENC_PIX_RGBA16_LE = 6,      // packed 16-bit LE R, G, B, A, 0..65535
  DXTENC_PIX_ARGB32 = 7,         // packed, four 4-byte channels (no loader reads it)
  DXTENC_PIX_PLANAR8 = 8,        // planes R, G, B, A, 8-bit
  DXTENC_PIX_PLANAR16_LE = 9,    // planes R, G, B, A, 16-bit LE 0..65535
  DXTENC_PIX_NONE = 10,          // "no format yet", as callers preset it
  DXTENC_PIX_FORCE_32BIT = 0x7FFFFFFF
} DxtEnc_PixFmt;

// What a partial block at the right or bottom edge gets for its missing pixels.
typedef enum DxtEncPaddingMode {
  DXTENC_PAD_REPEAT = 0,
  DXTENC_PAD_BLACK_OPAQUE = 1,
  DXTENC_PAD_BLACK_TRANSPARENT = 2,
  DXTENC_PAD_CROP = 3,
  DXTENC_PAD_FORCE_32BIT = 0x7FFFFFFF  // any other value pads as transparent black
} DxtEncPaddingMode;

// Quality of DXT1, DXT5 and BC7 (the other codecs ignore it).
enum { DXTENC_QUALITY_FAST = 1, DXTENC_QUALITY_NORMAL = 2, DXTENC_QUALITY_SLOW = 3 };

// Permission word bits of dxtenc_init_context (the movie encoder passes 0xF8).
enum {
  DXTENC_PERM_SIMD = 0x08,  // use SIMD kernels at all
  DXTENC_PERM_RESERVED = 0x10,
  DXTENC_PERM_AVX = 0x20,
  DXTENC_PERM_FMA3 = 0x40,
  DXTENC_PERM_AVX2 = 0x80,
  DXTENC_PERM_ALL = 0xF8
};

enum { DXTENC_MAX_SLICES = 64 };

// Compressor of one block: the table by value (a fresh copy per block), the block's destination,
// the four plane pointers placed on the block's top-left pixel, the four strides in bytes.
typedef void (*DxtEncCompressFn)(DxtEncDsp dsp, unsigned char* dst,
                                 const unsigned char* const* planes, const long* strides);

// One encoder context, owned (embedded) by its caller; the engine allocates nothing.
typedef struct DxtEncodeurContext {
  DxtEncDsp kernels;
  DxtEncCompressFn compress;    // block compressor (of the first texture for codec 5)
  DxtEncCompressFn compress_2;  // second texture, codec 5 only
  uint8_t quality;              // 1 Fast, 2 Normal, 3 Slow
  uint8_t reserved;             // copy of the sixth argument of dxtenc_init_context; unread
  uint8_t opaque;               // set by the caller before init: take every alpha as 255
  DxtEncCodec codec;
  DxtEnc_PixFmt pix_fmt;
  DxtEncPaddingMode padding;
  uint16_t slice_count;
  uint16_t width;
  uint16_t height;
  uint16_t slice_start_row[DXTENC_MAX_SLICES];
  uint16_t slice_row_count[DXTENC_MAX_SLICES];
} DxtEncodeurContext;

// Size in bytes of the encoded frame: blocks across x blocks down x bytes per block (24 for a
// codec above 6). Computed in 64 bits; a size that does not fit 32 bits prints a line and gives 0.
uint32_t get_dxt_buffer_size(uint32_t width, uint32_t height, DxtEncCodec codec,
                             DxtEncPaddingMode padding);

// Sets up a context: codec, quality, pixel format (0 or 5), padding, slice plan for thread_count
// (0 = one per available processor) and the kernel table chosen by the permission word.
// Returns 0, or 1 after printing one line.
int dxtenc_init_context(DxtEncodeurContext* ctx, uint16_t width, uint16_t height,
                        DxtEncCodec codec, uint8_t quality, uint8_t reserved,
                        DxtEnc_PixFmt pix_fmt, DxtEncPaddingMode padding, uint32_t thread_count,
                        uint32_t permission);

// Compresses one frame into dst, which holds get_dxt_buffer_size bytes. planes[0..3] address the
// frame's top-left pixel (packed formats use plane 0 and strides[0] only).
void dxtenc_compress(const DxtEncodeurContext* ctx, unsigned char* dst,
                     const unsigned char* const* planes, const long* strides);

// Does nothing: a context holds no resources.
void dxtenc_free_context(DxtEncodeurContext* ctx);

// Line size of a buffer holding the frame as whole 4-pixel groups, rounded up to 32 bytes.
uint32_t get_raw_buffer_line_size(uint32_t width, DxtEnc_PixFmt pix_fmt);
// That line size times the rows of whole 4-row groups (0 with a line when above 32 bits).
uint32_t get_raw_buffer_size(uint32_t width, uint32_t height, DxtEnc_PixFmt pix_fmt);
// Size of one plane of the planar packing path (0 with a line when above 32 bits).
uint32_t get_pp_sgpu_plane_buffer_size(uint32_t width, uint32_t height, DxtEnc_PixFmt pix_fmt,
                                       DxtEncPaddingMode padding);

// Prints the slice count a context of that height would use and the processor's SIMD features.
void print_cpu_info(uint16_t height);

// Planar packing path: repacks a packed frame into per-channel planes laid out block by block.
typedef struct DxtEncSGpuContext {
  DxtEncDsp kernels;  // only slots 153..156 are used
  uint16_t slice_count;
  uint16_t width;
  uint16_t height;
  DxtEncCodec codec;
  DxtEnc_PixFmt pix_fmt;
  DxtEncPaddingMode padding;
  uint16_t slice_start_row[DXTENC_MAX_SLICES];
  uint16_t slice_row_count[DXTENC_MAX_SLICES];
} DxtEncSGpuContext;

// Accepts codec 4 or 5, sizes that are multiples of 4 and pixel formats 0, 4 and 5; 0 or 1.
int dxtenc_sgpu_init(DxtEncSGpuContext* ctx, uint16_t width, uint16_t height, DxtEncCodec codec,
                     uint8_t unused, DxtEnc_PixFmt pix_fmt, DxtEncPaddingMode padding,
                     uint32_t thread_count);
// dst[0..2] (R, G, B) and dst[3] (A, codec 5) each hold get_pp_sgpu_plane_buffer_size bytes.
void dxtenc_sgpu_compress(const DxtEncSGpuContext* ctx, unsigned char* const* dst,
                          const unsigned char* const* planes, const long* strides);

#ifdef __cplusplus
}  // extern "C"
#endif
