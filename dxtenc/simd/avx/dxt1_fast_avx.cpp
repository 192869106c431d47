// AVX DXT1 fast-path kernels: 128-bit integer dots and covariance, the axis in 256-bit doubles,
// the refit with every product and sum rounded on its own.
#include "dxtenc/simd/zi_fast_path.h"

#include <cstdint>
#include <immintrin.h>

namespace {
namespace avx {

#include "dxtenc/simd/fast_path_dxt1_kernel.h"

}  // namespace avx
}  // namespace

void zi_mc_dxt1_avx(const unsigned char* planar, unsigned long long c0, unsigned long long c1,
                    unsigned long long* mask, const unsigned char* expand) {
  avx::dx_match(planar, c0, c1, mask, expand);
}

void zi_oc_dxt1_avx(const unsigned char* planar, unsigned long long* c0, unsigned long long* c1,
                    int* stats) {
  avx::dx_optimise(planar, c0, c1, stats);
}

void zi_rc_dxt1_avx(const unsigned char* planar, unsigned long long* c0, unsigned long long* c1,
                    unsigned long long mask, const int* stats) {
  avx::dx_refine(planar, c0, c1, mask, stats);
}
