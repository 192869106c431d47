// Frame compression: the rows of a frame in slices (inline, or in parallel on the global dispatch
// queue), each slice walked block by block, partial edge blocks padded through slot 0.
#include <cstdio>

#include "dxtenc/dxtenc_kernels.h"
#include "dxtenc/engine_internal.h"
#include "platform/dispatch.h"

namespace {

using dxtenc_engine::blocks_for;

// Compresses rows [first_row, first_row + rows) into dst + offset with the compressor of the
// texture (0 first, 1 second). Offsets are 64-bit: a frame's texture can pass 4 GiB of addresses.
void compress_slice(const DxtEncodeurContext* ctx, unsigned char* dst,
                    const unsigned char* const* planes, const long* strides, uint32_t rows,
                    unsigned segment, unsigned block_bytes, uint32_t first_row, uint64_t offset,
                    int texture) {
  const DxtEncCompressFn compress = texture == 0 ? ctx->compress : ctx->compress_2;
  const bool crop = ctx->padding == DXTENC_PAD_CROP;
  const unsigned char* base[4];
  const unsigned char* cur[4];
  for (int p = 0; p < 4; ++p) {
    base[p] = planes[p] ? planes[p] + (long)first_row * strides[p] : nullptr;
    cur[p] = base[p];
  }
  const uint32_t full_cols = ctx->width / 4u, part_cols = ctx->width % 4u;
  const uint32_t full_rows = rows / 4u, part_rows = rows % 4u;
  dst += offset;

  // A padded block is one packed plane of 4 rows, one segment each (room for the widest
  // segment); the other planes stay unset, as for the packed sources the context accepts.
  DXTENC_ALIGN unsigned char pad[4 * 64];
  const unsigned char* pad_planes[4] = {pad, nullptr, nullptr, nullptr};
  const long pad_strides[4] = {(long)segment, 0, 0, 0};

  auto padded = [&](unsigned cols, unsigned rws) {
    ctx->kernels.pad_partial_block(pad, cur, strides, (unsigned short)cols, (unsigned short)rws);
    compress(ctx->kernels, dst, pad_planes, pad_strides);
    dst += block_bytes;
  };
  auto advance = [&]() {
    for (int p = 0; p < 4; ++p)
      if (cur[p]) cur[p] += segment;
  };

  for (uint32_t k = 0; k < full_rows; ++k) {
    for (uint32_t c = 0; c < full_cols; ++c) {
      compress(ctx->kernels, dst, cur, strides);
      advance();
      dst += block_bytes;
    }
    if (part_cols > 0 && !crop) padded(part_cols, 4);
    for (int p = 0; p < 4; ++p)
      cur[p] = base[p] ? base[p] + strides[p] * 4 * (long)(k + 1) : nullptr;
  }
  if (part_rows > 0 && !crop) {
    for (uint32_t c = 0; c < full_cols; ++c) {
      padded(4, part_rows);
      advance();
    }
    if (part_cols > 0) padded(part_cols, part_rows);
  }
}

}  // namespace

void dxtenc_compress(const DxtEncodeurContext* ctx, unsigned char* dst,
                     const unsigned char* const* planes_in, const long* strides_in) {
  if (!ctx || !ctx->compress || (ctx->codec == DXTENC_CODEC_YCOCG_DXT5_RGTC1 && !ctx->compress_2)) {
    std::printf("ERROR : dxtenc_compress : context not initialised\n");
    return;
  }
  const unsigned char* planes[4] = {planes_in[0], planes_in[1], planes_in[2], planes_in[3]};
  long strides[4] = {strides_in[0], strides_in[1], strides_in[2], strides_in[3]};
  const int padding = ctx->padding;
  const uint64_t bw = blocks_for(ctx->width, padding);
  const uint64_t bh = blocks_for(ctx->height, padding);
  const unsigned bytes0 = dxtenc_engine::first_texture_block_bytes(ctx->codec);
  const bool two = ctx->codec == DXTENC_CODEC_YCOCG_DXT5_RGTC1;
  unsigned char* const dst2 = two ? dst + bw * bh * 16 : nullptr;
  const unsigned segment = dxtenc_engine::segment_width(ctx->pix_fmt);
  if (ctx->pix_fmt == DXTENC_PIX_BGRA8_FLIPPED && ctx->height > 0) {
    // Rows stored bottom-up: start at the last stored row and walk backwards.
    planes[0] += (long)(ctx->height - 1) * strides[0];
    strides[0] = -strides[0];
  }

  if (ctx->slice_count <= 1) {
    compress_slice(ctx, dst, planes, strides, ctx->height, segment, bytes0, 0, 0, 0);
    if (two) compress_slice(ctx, dst2, planes, strides, ctx->height, segment, 8, 0, 0, 1);
    return;
  }
  dispatch_apply(ctx->slice_count, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0),
                 [&](size_t i) {
                   const uint32_t start = ctx->slice_start_row[i];
                   const uint32_t rows = ctx->slice_row_count[i];
                   const uint64_t block_row = start / 4u;
                   compress_slice(ctx, dst, planes, strides, rows, segment, bytes0, start,
                                  block_row * bw * bytes0, 0);
                   if (two)
                     compress_slice(ctx, dst2, planes, strides, rows, segment, 8, start,
                                    block_row * bw * 8, 1);
                 });
}
