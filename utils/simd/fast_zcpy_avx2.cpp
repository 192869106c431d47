// AVX2 copy kernel for 32-byte-aligned sources: the shared copy loop with streaming loads in the
// 256-byte blocks and aligned integer loads in the tail.
#include "utils/fast_zcpy.h"

#include <cstdint>
#include <immintrin.h>

namespace {
namespace avx2 {

#include "utils/simd/fast_zcpy_kernel.h"

struct StreamingLoads {
  static __m256i block(const char* p) {
    return _mm256_stream_load_si256(reinterpret_cast<const __m256i*>(p));
  }
  static __m256i piece(const char* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
};

}  // namespace avx2
}  // namespace

void zi_zcpy_a_avx2(void* dst, const void* src, int64_t length) {
  avx2::zcpy_kernel<avx2::StreamingLoads>(dst, src, length);
}
