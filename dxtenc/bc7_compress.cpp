// BC7 compressors: each block's pixels go through the RGBA loader (slot 152) and then to the BC7
// kit with the parameter record of the quality. The qualities differ only in the partition
// limit and the search level.
#include "dxtenc/bc7_compress.h"

#include <cstdio>

#include "dxtenc/dxtenc_hooks.h"
#include "dxtenc/dxtenc_kernels.h"
#include "platform/bc7enc/bc7enc.h"

namespace {

void compress_bc7(const DxtEncDsp& dsp, unsigned char* dst, const unsigned char* const* planes,
                  const long* strides, uint32_t partition_limit, uint32_t search_level) {
  DXTENC_ALIGN unsigned char rgba[64];
  dsp.to_rgba(rgba, planes[0], planes[1], planes[2], planes[3], strides[0], strides[1], strides[2],
              strides[3]);

  bc7enc_compress_block_params params;
  params.partition_limit = partition_limit;
  params.weights[0] = 1;
  params.weights[1] = 1;
  params.weights[2] = 1;
  params.weights[3] = 1;
  params.search_level = search_level;
  params.perceptual = false;
  params.least_squares = true;
  params.partition_filterbank = true;
  params.use_mode5_for_alpha = true;
  params.use_mode7_for_alpha = true;
  bc7enc_compress_block(dst, rgba, &params);
}

}  // namespace

void compress_bc7_low(DxtEncDsp dsp, unsigned char* dst, const unsigned char* const* planes,
                      const long* strides) {
  compress_bc7(dsp, dst, planes, strides, 4, 0);
}

void compress_bc7_medium(DxtEncDsp dsp, unsigned char* dst, const unsigned char* const* planes,
                         const long* strides) {
  compress_bc7(dsp, dst, planes, strides, 16, 1);
}

void compress_bc7_high(DxtEncDsp dsp, unsigned char* dst, const unsigned char* const* planes,
                       const long* strides) {
  compress_bc7(dsp, dst, planes, strides, 64, 4);
}

extern "C" int dxtenc_setup_bc7(DxtEncodeurContext* ctx) {
  switch (ctx->quality) {
    case DXTENC_QUALITY_FAST: ctx->compress = compress_bc7_low; break;
    case DXTENC_QUALITY_NORMAL: ctx->compress = compress_bc7_medium; break;
    case DXTENC_QUALITY_SLOW: ctx->compress = compress_bc7_high; break;
    default:
      std::printf("BC7 invalid quality : %d\n", ctx->quality);
      return 1;
  }
  // The kit's tables are built once per process; later calls return at once.
  bc7enc_compress_block_init();
  return 0;
}
