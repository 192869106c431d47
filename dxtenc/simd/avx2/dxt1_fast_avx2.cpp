// AVX2 DXT1 fast-path kernels: the dots and the covariance eight or sixteen lanes at a time.
#include "dxtenc/simd/zi_fast_path.h"

#include <cstdint>
#include <immintrin.h>

namespace {
namespace avx2 {

#include "dxtenc/simd/fast_path_dxt1_kernel.h"

}  // namespace avx2
}  // namespace

void zi_mc_dxt1_avx2(const unsigned char* planar, unsigned long long c0, unsigned long long c1,
                     unsigned long long* mask, const unsigned char* expand) {
  avx2::dx_match(planar, c0, c1, mask, expand);
}

void zi_oc_dxt1_avx2(const unsigned char* planar, unsigned long long* c0, unsigned long long* c1,
                     int* stats) {
  avx2::dx_optimise(planar, c0, c1, stats);
}
