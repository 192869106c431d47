// AVX copy kernels: the shared copy loop with aligned or unaligned 32-byte loads.
#include "utils/fast_zcpy.h"

#include <cstdint>
#include <immintrin.h>

namespace {
namespace avx {

#include "utils/simd/fast_zcpy_kernel.h"

struct AlignedLoads {
  static __m256i block(const char* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
  static __m256i piece(const char* p) { return block(p); }
};

struct UnalignedLoads {
  static __m256i block(const char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static __m256i piece(const char* p) { return block(p); }
};

}  // namespace avx
}  // namespace

void zi_zcpy_a_avx(void* dst, const void* src, int64_t length) {
  avx::zcpy_kernel<avx::AlignedLoads>(dst, src, length);
}
void zi_zcpy_u_avx(void* dst, const void* src, int64_t length) {
  avx::zcpy_kernel<avx::UnalignedLoads>(dst, src, length);
}
