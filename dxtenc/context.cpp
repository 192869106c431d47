// Encoder contexts: buffer sizing, the row-slice plan, and the choice of compressor and kernels
// by codec, quality, pixel format, padding mode and permission word.
#include <cstdio>
#include <cstring>

#include "dxtenc/dxtenc_hooks.h"
#include "dxtenc/dxtenc_kernels.h"
#include "dxtenc/engine_internal.h"
#include "platform/cpu_count.h"

namespace dxtenc_engine {

// Prepares an encoder context so that compressing a block needs only its kernel table, compressor
// pointers and slice arrays. dxtenc_init_context clears the table, stores the parameters, plans
// the slices, refuses unsupported formats, codecs and sizes, then fills the slots by padding,
// codec and quality. Each choice goes through install, which stores the scalar kernel before the
// overlay may replace it. The size functions count blocks in 64 bits and narrow the product at the
// end, so an oversized result becomes 0 instead of wrapping.
unsigned processor_count() {
  unsigned n = zsys_available_cpus();
  if (n == 0) n = zsys_installed_cpus();
  if (n == 0) n = 1;
  return n;
}

// Splits the frame into slices that start on multiples of 4, so no 4x4 block is shared by two
// slices. When the count comes out as 0 or 1, start_row and row_count are left unwritten and must
// not be read.
void plan_slices(uint32_t threads, uint16_t height, uint32_t rows_cap, uint16_t* slice_count,
                 uint16_t* start_row, uint16_t* row_count) {
  const uint32_t t = threads == 0 ? processor_count() : threads;
  const uint32_t cap = DXTENC_MAX_SLICES;
  const uint32_t s = t < cap ? t : cap;
  if (s <= 1) {
    *slice_count = 1;
    return;
  }
  // Rounds up, giving one slice per rows_cap rows at most; a height of 0 gives 0 slices.
  const uint32_t c = (height + rows_cap - 1) / rows_cap;
  uint32_t n = s;
  if (s > c) {
    n = c;
    if (c < 2) {
      *slice_count = (uint16_t)c;
      return;
    }
  }
  *slice_count = (uint16_t)n;
  // The first r slices take one extra block row. With 1082 rows, 8 threads and a cap of 32,
  // block_rows is 270, q is 33 and r is 6: six slices of 136 rows, one of 132, and a last one of
  // 132 + 2.
  const uint32_t block_rows = height / 4u, q = block_rows / n, r = block_rows % n;
  uint32_t start = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t rows = 4 * q + (i < r ? 4 : 0);
    // Rows beyond the last whole block row go to the final slice, so only that slice can meet a
    // partial block at the bottom.
    if (i == n - 1) rows += height % 4u;
    start_row[i] = (uint16_t)start;
    row_count[i] = (uint16_t)rows;
    start += rows;
  }
}

}  // namespace dxtenc_engine

using dxtenc_engine::blocks_for;

namespace {

// 64-bit size narrowed to the 32-bit interface; 0 with a line when it does not fit.
uint32_t narrow_size(uint64_t size, const char* what) {
  if (size > 0xFFFFFFFFull) {
    std::printf("ERROR : %s : size %llu does not fit 32 bits\n", what, (unsigned long long)size);
    return 0;
  }
  return (uint32_t)size;
}

uint64_t dxt_buffer_size64(uint64_t width, uint64_t height, int codec, int padding) {
  return blocks_for(width, padding) * blocks_for(height, padding) *
         dxtenc_engine::frame_block_bytes(codec);
}

// Installs a scalar kernel in a slot, then the SIMD twins the permission word allows.
template <class Fn>
void install(DxtEncDsp* dsp, Fn& slot, Fn kernel, unsigned permission, DxtEnc_PixFmt fmt) {
  slot = kernel;
  // The slot number comes from the member's byte offset, so slot must refer to a member of *dsp
  // itself, not to a copy. With 8-byte pointers, fit_codes lies at byte 32 and gives slot 4.
  const size_t index = (size_t)(reinterpret_cast<char*>(&slot) - reinterpret_cast<char*>(dsp)) /
                       sizeof(DxtEncAnyFn);
  dxtenc_overlay_slot(dsp, (unsigned)index, permission, fmt);
}

}  // namespace

extern "C" {

uint32_t get_dxt_buffer_size(uint32_t width, uint32_t height, DxtEncCodec codec,
                             DxtEncPaddingMode padding) {
  return narrow_size(dxt_buffer_size64(width, height, codec, padding), "get_dxt_buffer_size");
}

uint32_t get_raw_buffer_line_size(uint32_t width, DxtEnc_PixFmt pix_fmt) {
  uint64_t group;
  switch ((int)pix_fmt) {
    case 0: case 1: case 2: case 3: group = 16; break;
    case 4: case 5: case 6: group = 32; break;
    case 7: group = 64; break;
    default:
      std::puts("ERROR : get_raw_buffer_line_size : Unsupported pix fmt");
      group = 4;
      break;
  }
  const uint64_t b = blocks_for(width, DXTENC_PAD_REPEAT) * group;
  // For the supported formats b is a multiple of 16, so b & 28 is either 0 or the 16 missing to a
  // multiple of 32. Twenty ARGB8 pixels make 5 groups, 80 bytes, and 80 + 16 = 96.
  return narrow_size(b + (b & 28), "get_raw_buffer_line_size");
}

uint32_t get_raw_buffer_size(uint32_t width, uint32_t height, DxtEnc_PixFmt pix_fmt) {
  const uint64_t line = get_raw_buffer_line_size(width, pix_fmt);
  // A line size that did not fit has already become 0, which makes this product 0 too.
  return narrow_size(line * 4 * blocks_for(height, DXTENC_PAD_REPEAT), "get_raw_buffer_size");
}

uint32_t get_pp_sgpu_plane_buffer_size(uint32_t width, uint32_t height, DxtEnc_PixFmt pix_fmt,
                                       DxtEncPaddingMode padding) {
  uint64_t per_block;
  switch ((int)pix_fmt) {
    case 0: case 1: case 2: case 3: case 8: per_block = 16; break;
    case 4: case 5: case 6: case 9: per_block = 32; break;
    default: per_block = 64; break;
  }
  return narrow_size(blocks_for(width, padding) * blocks_for(height, padding) * per_block,
                     "get_pp_sgpu_plane_buffer_size");
}

void dxtenc_free_context(DxtEncodeurContext* ctx) { (void)ctx; }

// ctx->opaque is read here but never set, so the caller must fill it in first. On every failing
// return compress is null, though other fields and some slots may already be filled.
int dxtenc_init_context(DxtEncodeurContext* ctx, uint16_t width, uint16_t height,
                        DxtEncCodec codec, uint8_t quality, uint8_t reserved,
                        DxtEnc_PixFmt pix_fmt, DxtEncPaddingMode padding, uint32_t thread_count,
                        uint32_t permission) {
  // A failed set-up must not leave an earlier compressor or kernel behind.
  std::memset(&ctx->kernels, 0, sizeof ctx->kernels);
  ctx->compress = nullptr;
  ctx->compress_2 = nullptr;

  ctx->quality = quality;
  ctx->reserved = reserved;
  ctx->codec = codec;
  ctx->pix_fmt = pix_fmt;
  ctx->width = width;
  ctx->height = height;
  ctx->padding = padding;

  unsigned f = dxtenc_reduce_permission(permission);
  dxtenc_engine::plan_slices(thread_count, height, 32, &ctx->slice_count, ctx->slice_start_row,
                             ctx->slice_row_count);
  // DXT1 and DXT5 at Slow lose the AVX2 bit. This has to precede the first install, since all of
  // them, padding and alpha included, take f.
  if (quality > 2 && (int)codec < 2) f &= ~(unsigned)DXTENC_PERM_AVX2;

  if (pix_fmt != DXTENC_PIX_ARGB8 && pix_fmt != DXTENC_PIX_ARGB15_1_LE) {
    std::printf("Pad invalid pix fmt : %d\n", (int)pix_fmt);
    return 1;
  }
  // The unsigned cast makes negative codec values fail this test as well.
  if ((unsigned)codec > DXTENC_CODEC_BC7) {
    std::printf("DxtEnc invalid codec : %d\n", (int)codec);
    return 1;
  }
  // 16-bit dimensions can still overflow: 65535 x 65535 in BC7 with repeat padding is 16384 x
  // 16384 blocks of 16 bytes, exactly 2^32, one more than fits.
  if (dxt_buffer_size64(width, height, codec, padding) > 0xFFFFFFFFull) {
    std::printf("DxtEnc frame too large : %u x %u\n", (unsigned)width, (unsigned)height);
    return 1;
  }
  const bool b8 = pix_fmt == DXTENC_PIX_ARGB8;
  DxtEncDsp* k = &ctx->kernels;

  switch ((int)padding) {
    case DXTENC_PAD_REPEAT:
    case DXTENC_PAD_CROP:
      install(k, k->pad_partial_block,
              b8 ? pad_partial_block_argb8_repeat : pad_partial_block_argb15_1_le_repeat, f,
              pix_fmt);
      break;
    case DXTENC_PAD_BLACK_OPAQUE:
      install(k, k->pad_partial_block,
              b8 ? pad_partial_block_argb8_black_opaque
                 : pad_partial_block_argb15_1_le_black_opaque,
              f, pix_fmt);
      break;
    default:
      install(k, k->pad_partial_block,
              b8 ? pad_partial_block_argb8_black_full : pad_partial_block_argb15_1_le_black_full,
              f, pix_fmt);
      break;
  }

  if (codec == DXTENC_CODEC_YCOCG_DXT5 || codec == DXTENC_CODEC_YCOCG_DXT5_RGTC1) {
    ctx->compress = compress_packed_dxt5_ycocg;
    install(k, k->to_ycocg, b8 ? argb8_to_ycocg_4x4_c : argb15_1_le_to_ycocg_4x4_c, f, pix_fmt);
    install(k, k->comp_y, comp_y_c, f, pix_fmt);
    install(k, k->comp_cocg, comp_cocg_c, f, pix_fmt);
  }

  if (codec == DXTENC_CODEC_DXT1 || codec == DXTENC_CODEC_DXT5) {
    const bool dxt1 = codec == DXTENC_CODEC_DXT1;
    switch (quality) {
      case DXTENC_QUALITY_FAST:
        ctx->compress = dxt1 ? compress_dxt1_low : compress_dxt5_low;
        install(k, k->to_p_rgb, b8 ? to_p_rgb_argb8 : to_p_rgb_argb15_1_le, f, pix_fmt);
        install(k, k->mc_dxt1, mc_dxt1, f, pix_fmt);
        install(k, k->oc_dxt1, oc_dxt1, f, pix_fmt);
        install(k, k->rc_dxt1, rc_dxt1, f, pix_fmt);
        break;
      case DXTENC_QUALITY_NORMAL:
      case DXTENC_QUALITY_SLOW:
        // Normal needs the fast path's match, optimise and refine kernels beside the cluster fit,
        // but loads through slot 10, which reports the channel range instead of the single-colour
        // flag. Slow installs none of these here.
        if (quality == DXTENC_QUALITY_NORMAL) {
          install(k, k->to_p_rgb_2, b8 ? to_p_rgb_2_argb8 : to_p_rgb_2_argb15_1_le, f, pix_fmt);
          install(k, k->mc_dxt1, mc_dxt1, f, pix_fmt);
          install(k, k->oc_dxt1, oc_dxt1, f, pix_fmt);
          install(k, k->rc_dxt1, rc_dxt1, f, pix_fmt);
        }
        if (dxtenc_setup_cluster_fit(ctx, f) != 0) {
          ctx->compress = nullptr;
          return 1;
        }
        break;
      default:
        std::printf(dxt1 ? "DxtEnc DXT1 Qualite inconnu : %d\n"
                         : "DxtEnc DXT5 Qualite inconnu : %d\n",
                    (int)quality);
        return 1;
    }
  }

  // Second pass for the single-channel parts. DXT5 and codec 5 arrive with their colour side
  // already chosen above and only add the alpha kernels.
  switch ((int)codec) {
    case DXTENC_CODEC_DXT5:
    case DXTENC_CODEC_RGTC1_ALPHA:
    case DXTENC_CODEC_YCOCG_DXT5_RGTC1:
      if (ctx->opaque == 1) k->to_alpha = to_alpha_from_opaque;  // no twin replaces it
      else install(k, k->to_alpha, b8 ? to_alpha_argb8 : to_alpha_argb15_1_le, f, pix_fmt);
      if (codec == DXTENC_CODEC_RGTC1_ALPHA) ctx->compress = compress_alpha_squish;
      if (codec == DXTENC_CODEC_YCOCG_DXT5_RGTC1) ctx->compress_2 = compress_alpha_squish;
      install(k, k->get_min_max_5, get_min_max_5_c, f, pix_fmt);
      install(k, k->fit_codes, fit_codes_full_block_c, f, pix_fmt);
      break;
    case DXTENC_CODEC_RGTC1_LUMA:
      ctx->compress = compress_rgtc1_luma_squish;
      install(k, k->to_luma, b8 ? to_alpha_argb8_luma : to_alpha_argb15_1_le_luma, f, pix_fmt);
      install(k, k->get_min_max_5, get_min_max_5_c, f, pix_fmt);
      install(k, k->fit_codes, fit_codes_full_block_c, f, pix_fmt);
      break;
    case DXTENC_CODEC_BC7:
      if (ctx->opaque == 1)
        install(k, k->to_rgba, b8 ? to_rgba_argb8_opaque : to_rgba_argb15_1_le_opaque, f, pix_fmt);
      else install(k, k->to_rgba, b8 ? to_rgba_argb8 : to_rgba_argb15_1_le, f, pix_fmt);
      // Unlike the cluster-fit set-up, this one is not handed the permission word.
      if (dxtenc_setup_bc7(ctx) != 0) {
        ctx->compress = nullptr;
        return 1;
      }
      break;
    default:
      break;
  }
  return 0;
}

}  // extern "C"
