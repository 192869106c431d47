// AVX2 + FMA3 luma and chroma blocks of scaled YCoCg: the inset, end bytes, midpoints,
// quantisation, dequantisation, palette and distances use fused multiply-adds.
#include "dxtenc/simd/zi_fast_path.h"

#include <cstdint>
#include <immintrin.h>

namespace {
namespace avx2_fma3 {

#include "dxtenc/simd/fast_path_ycocg_kernel.h"

}  // namespace avx2_fma3
}  // namespace

void zi_comp_y_avx2_fma3(unsigned char* dst, float* ycocg) { avx2_fma3::y_block(dst, ycocg); }

void zi_comp_cocg_avx2_fma3(unsigned char* dst, float* cocg) {
  avx2_fma3::cocg_block(dst, cocg);
}
