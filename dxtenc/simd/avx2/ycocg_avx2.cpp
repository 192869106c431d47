// AVX2 conversion of 8-bit and 16-bit blocks to the scaled YCoCg record: two rows per 256-bit
// integer vector, the same float arithmetic as the AVX kernels.
#include "dxtenc/simd/zi_fast_path.h"

#include <cstdint>
#include <immintrin.h>

namespace {
namespace avx2 {

#include "dxtenc/simd/fast_path_ycocg_kernel.h"

}  // namespace avx2
}  // namespace

void zi_argb8_to_ycocg_avx2(float* ycocg, const unsigned char* src0, long stride0, long* black) {
  avx2::yc_convert<false, false>(ycocg, src0, stride0, black);
}

void zi_argb15_1_le_to_ycocg_avx2(float* ycocg, const unsigned char* src0, long stride0,
                                  long* black) {
  avx2::yc_convert<true, false>(ycocg, src0, stride0, black);
}
