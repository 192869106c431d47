// Planar packing path: a packed frame repacked into per-channel planes laid out block by block
// (16 samples of a block contiguous), in row slices like the block path.
#include <cstdio>
#include <cstring>

#include "dxtenc/dxtenc_kernels.h"
#include "dxtenc/engine_internal.h"
#include "dxtenc/pixel_read.h"
#include "platform/dispatch.h"

// Splits pixels into separate R, G, B and optional A planes in block order, copying samples
// without converting them. dxtenc_sgpu_init checks codec, size and format, plans the slices and
// sets one line kernel. dxtenc_sgpu_compress then runs pp_slice for each slice, in parallel when
// there are several, and pp_slice calls the kernel once per row of blocks. The packed kernels are
// thin wrappers that fix the format and alpha choice of one general loop. The context is only read
// while compressing, and each slice finds its place in the output from its start row alone.
void pp_pack_to_p_rgb_line_template_c(unsigned int blocks, long stride, const unsigned char* src,
                                      unsigned char* r, unsigned char* g, unsigned char* b,
                                      unsigned char* a, int pix_fmt, bool alpha) {
  // Byte offsets of R, G, B, A in a pixel and the pixel size.
  int off[4], bpp;
  bool wide = false;
  switch (pix_fmt) {
    case 0: off[0] = 1, off[1] = 2, off[2] = 3, off[3] = 0, bpp = 4; break;
    case 1: off[0] = 2, off[1] = 1, off[2] = 0, off[3] = 3, bpp = 4; break;
    case 3: off[0] = 0, off[1] = 1, off[2] = 2, off[3] = 3, bpp = 4; break;
    // Offsets point at the first byte of each 2-byte sample, because both bytes are copied in
    // their stored order.
    case 4: off[0] = 2, off[1] = 4, off[2] = 6, off[3] = 0, bpp = 8, wide = true; break;
    case 6: off[0] = 0, off[1] = 2, off[2] = 4, off[3] = 6, bpp = 8, wide = true; break;
    // Formats 2 and 5 end up here too. Nothing has been written yet, so the output planes keep
    // their old contents.
    default: std::printf("Pix FMt not supported"); return;
  }
  unsigned char* out[4] = {r, g, b, a};
  // Without alpha the loop stops before out[3], which is why the RGB wrappers can pass a null
  // plane for it.
  const int channels = alpha ? 4 : 3;
  const int sample = wide ? 2 : 1;
  for (unsigned i = 0; i < blocks; ++i) {
    for (int y = 0; y < 4; ++y) {
      const unsigned char* row =
          src + (long)i * 4 * bpp + (wide ? dxtenc_px::row16(stride, y) : stride * y);
      for (int x = 0; x < 4; ++x) {
        const unsigned char* px = row + x * bpp;
        // Sample index within the plane, scaled to bytes: block 2, y 1, x 3 with 2-byte samples
        // gives (32 + 4 + 3) * 2 = 78.
        const size_t at = ((size_t)16 * i + 4 * y + x) * sample;
        for (int c = 0; c < channels; ++c) std::memcpy(out[c] + at, px + off[c], sample);
      }
    }
  }
}

// Does the same reordering for input that already has one plane per channel, each with its own
// stride. With alpha off, the fourth source, stride and output are not read.
void pp_p_to_p_rgb_line_template_c(unsigned int blocks, const long* strides,
                                   const unsigned char* const* src, unsigned char* r,
                                   unsigned char* g, unsigned char* b, unsigned char* a,
                                   int pix_fmt, bool alpha) {
  if (pix_fmt != 8 && pix_fmt != 9) {
    std::printf("Pix FMt not supported");
    return;
  }
  const int sample = pix_fmt == 9 ? 2 : 1;
  unsigned char* out[4] = {r, g, b, a};
  const int channels = alpha ? 4 : 3;
  for (int c = 0; c < channels; ++c) {
    for (unsigned i = 0; i < blocks; ++i) {
      for (int y = 0; y < 4; ++y) {
        const long row = sample == 2 ? dxtenc_px::row16(strides[c], y) : strides[c] * y;
        // The four samples of a block row are adjacent on both sides, so one copy moves them. For
        // 16-bit block 1, row 2, they go to byte (16 + 8) * 2 = 48 and come from 8 bytes into the
        // source row.
        std::memcpy(out[c] + ((size_t)16 * i + 4 * y) * sample,
                    src[c] + row + (long)i * 4 * sample, (size_t)4 * sample);
      }
    }
  }
}

void pp_pack_to_p_rgb_line_argb8_c(unsigned int blocks, long stride, const unsigned char* src,
                                   unsigned char* r, unsigned char* g, unsigned char* b) {
  pp_pack_to_p_rgb_line_template_c(blocks, stride, src, r, g, b, nullptr, 0, false);
}

void pp_pack_to_p_rgb_line_argb16_le_c(unsigned int blocks, long stride, const unsigned char* src,
                                       unsigned char* r, unsigned char* g, unsigned char* b) {
  pp_pack_to_p_rgb_line_template_c(blocks, stride, src, r, g, b, nullptr, 4, false);
}

void pp_pack_to_p_rgba_line_argb8_c(unsigned int blocks, long stride, const unsigned char* src,
                                    unsigned char* r, unsigned char* g, unsigned char* b,
                                    unsigned char* a) {
  pp_pack_to_p_rgb_line_template_c(blocks, stride, src, r, g, b, a, 0, true);
}

void pp_pack_to_p_rgba_line_argb16_le_c(unsigned int blocks, long stride,
                                        const unsigned char* src, unsigned char* r,
                                        unsigned char* g, unsigned char* b, unsigned char* a) {
  pp_pack_to_p_rgb_line_template_c(blocks, stride, src, r, g, b, a, 4, true);
}

namespace {

// Packs one slice, a row of blocks at a time. first_row is in pixel rows and moves the source,
// while offset is in bytes and moves every output plane. The cursors are local copies, so slices
// running at once share the pointer arrays without changing them.
void pp_slice(const DxtEncSGpuContext* ctx, unsigned char* const* dst,
              const unsigned char* const* planes, const long* strides, uint32_t rows,
              unsigned block_bytes, uint32_t first_row, uint64_t offset) {
  // Fewer than four rows hold no whole block row; this also covers the single empty slice of
  // height 0.
  if (rows < 4) return;
  const unsigned char* cur[4];
  unsigned char* out[4];
  for (int p = 0; p < 4; ++p) {
    // Absent planes stay null instead of becoming a bad non-null pointer, and the advance at the
    // end of the loop skips them for the same reason.
    cur[p] = planes[p] ? planes[p] + (long)first_row * strides[p] : nullptr;
    out[p] = dst[p] ? dst[p] + offset : nullptr;
  }
  const unsigned blocks = ctx->width / 4u;
  const bool planar = ctx->pix_fmt > 7;
  for (uint32_t k = 0; k < rows / 4u; ++k) {
    if (ctx->codec == DXTENC_CODEC_YCOCG_DXT5) {
      if (planar) ctx->kernels.pp_rgb_planar_line(blocks, strides, cur, out[0], out[1], out[2]);
      else ctx->kernels.pp_rgb_line(blocks, strides[0], cur[0], out[0], out[1], out[2]);
    } else if (ctx->codec == DXTENC_CODEC_YCOCG_DXT5_RGTC1) {
      if (planar)
        ctx->kernels.pp_rgba_planar_line(blocks, strides, cur, out[0], out[1], out[2], out[3]);
      else ctx->kernels.pp_rgba_line(blocks, strides[0], cur[0], out[0], out[1], out[2], out[3]);
    } else {
      return;
    }
    for (int p = 0; p < 4; ++p) {
      // A block takes block_bytes in each plane, not in total: 16 blocks of 8-bit samples move
      // every output by 256 bytes.
      if (out[p]) out[p] += (size_t)blocks * block_bytes;
      if (cur[p]) cur[p] += strides[p] * 4;
    }
  }
}

}  // namespace

extern "C" {

// Returns 0 when the context is ready and 1 when the codec, size or format is refused. The plain
// fields and the slice plan are filled in either way.
int dxtenc_sgpu_init(DxtEncSGpuContext* ctx, uint16_t width, uint16_t height, DxtEncCodec codec,
                     uint8_t unused, DxtEnc_PixFmt pix_fmt, DxtEncPaddingMode padding,
                     uint32_t thread_count) {
  (void)unused;
  // Cleared before any check, so every refusal leaves the kernel pointers null, which is what
  // dxtenc_sgpu_compress tests for.
  std::memset(&ctx->kernels, 0, sizeof ctx->kernels);
  ctx->codec = codec;
  ctx->pix_fmt = pix_fmt;
  ctx->width = width;
  ctx->height = height;
  ctx->padding = padding;
  dxtenc_engine::plan_slices(thread_count, height, 256, &ctx->slice_count, ctx->slice_start_row,
                             ctx->slice_row_count);
  // Unlike the block path's plan, this one never counts 0 slices (height 0 is one empty slice).
  if (ctx->slice_count == 0) ctx->slice_count = 1;
  if (codec != DXTENC_CODEC_YCOCG_DXT5 && codec != DXTENC_CODEC_YCOCG_DXT5_RGTC1) return 1;
  // Only whole blocks are accepted, as the line kernels have no padding step for partial ones.
  if (width % 4 != 0 || height % 4 != 0) return 1;
  const bool b8 = pix_fmt == DXTENC_PIX_ARGB8;
  if (!b8 && pix_fmt != DXTENC_PIX_ARGB16_LE && pix_fmt != DXTENC_PIX_ARGB15_1_LE) return 1;
  // The codec decides between three and four output planes, and pp_slice picks the kernel by the
  // same codec, so the two choices must stay in step. Both 16-bit formats share a kernel because
  // samples are copied whole, whatever their range.
  if (codec == DXTENC_CODEC_YCOCG_DXT5)
    ctx->kernels.pp_rgb_line = b8 ? pp_pack_to_p_rgb_line_argb8_c : pp_pack_to_p_rgb_line_argb16_le_c;
  else
    ctx->kernels.pp_rgba_line =
        b8 ? pp_pack_to_p_rgba_line_argb8_c : pp_pack_to_p_rgba_line_argb16_le_c;
  return 0;
}

// All four entries of dst, planes_in and strides_in are read, even for packed input, so the arrays
// must have four elements; unused pointers may be null.
void dxtenc_sgpu_compress(const DxtEncSGpuContext* ctx, unsigned char* const* dst,
                          const unsigned char* const* planes_in, const long* strides_in) {
  if (!ctx->kernels.pp_rgb_line && !ctx->kernels.pp_rgba_line) {
    std::printf("ERROR : dxtenc_sgpu_compress : context not initialised\n");
    return;
  }
  const unsigned char* planes[4] = {planes_in[0], planes_in[1], planes_in[2], planes_in[3]};
  long strides[4] = {strides_in[0], strides_in[1], strides_in[2], strides_in[3]};
  unsigned block_bytes = 16;
  // Bytes of one block in one plane: 16 samples of one byte by default, or of two bytes for the
  // 16-bit formats.
  switch ((int)ctx->pix_fmt) {
    case 4: case 5: case 6: case 9: block_bytes = 32; break;
    case 7: block_bytes = 64; break;
    default: break;
  }
  if (ctx->pix_fmt == DXTENC_PIX_BGRA8_FLIPPED && ctx->height > 0) {
    planes[0] += (long)(ctx->height - 1) * strides[0];
    strides[0] = -strides[0];
  }
  if (ctx->slice_count <= 1) {
    pp_slice(ctx, dst, planes, strides, ctx->height, block_bytes, 0, 0);
    return;
  }
  const uint64_t bw = dxtenc_engine::blocks_for(ctx->width, ctx->padding);
  // dispatch_apply returns only after every slice is done, so the lambda can capture the local
  // arrays by reference.
  dispatch_apply(ctx->slice_count, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0),
                 [&](size_t i) {
                   const uint32_t start = ctx->slice_start_row[i];
                   // A slice starts after all block rows above it: start row 256 with bw 480 and
                   // 16-byte blocks gives 64 * 480 * 16 = 491520. Start rows must be multiples of
                   // 4, and bw must equal the width / 4 that pp_slice advances by, or slices would
                   // overlap or leave gaps.
                   pp_slice(ctx, dst, planes, strides, ctx->slice_row_count[i], block_bytes,
                            start, (uint64_t)(start / 4u) * bw * block_bytes);
                 });
}

}  // extern "C"
