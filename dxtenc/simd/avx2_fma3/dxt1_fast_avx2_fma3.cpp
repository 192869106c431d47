// AVX2 + FMA3 least-squares refit of the DXT1 fast path: each end value is one fused
// multiply-add (numerator times factor plus one half) before truncation.
#include "dxtenc/simd/zi_fast_path.h"

#include <cstdint>
#include <immintrin.h>

namespace {
namespace avx2_fma3 {

#include "dxtenc/simd/fast_path_dxt1_kernel.h"

}  // namespace avx2_fma3
}  // namespace

void zi_rc_dxt1_avx2_fma3(const unsigned char* planar, unsigned long long* c0,
                          unsigned long long* c1, unsigned long long mask, const int* stats) {
  avx2_fma3::dx_refine(planar, c0, c1, mask, stats);
}
