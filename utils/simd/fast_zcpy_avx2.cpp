// AVX2 copy kernel for 32-byte-aligned sources: streaming loads and streaming stores per block.
#include "utils/fast_zcpy.h"

#include <immintrin.h>

namespace {
namespace avx2 {

__m256i stream_load(const char* p) {
  return _mm256_stream_load_si256(reinterpret_cast<const __m256i*>(p));
}

}  // namespace avx2
}  // namespace

void zi_zcpy_a_avx2(void* dst, const void* src, int64_t length) {
  using namespace avx2;
  char* d = static_cast<char*>(dst);
  const char* s = static_cast<const char*>(src);
  bool streamed = false;
  while (length >= 256) {
    _mm_prefetch(s, _MM_HINT_NTA);
    const __m256i r0 = stream_load(s), r1 = stream_load(s + 32), r2 = stream_load(s + 64),
                  r3 = stream_load(s + 96), r4 = stream_load(s + 128), r5 = stream_load(s + 160),
                  r6 = stream_load(s + 192), r7 = stream_load(s + 224);
    _mm_prefetch(s + 256, _MM_HINT_NTA);  // a prefetch past the end never faults
    __m256i* o = reinterpret_cast<__m256i*>(d);
    _mm256_stream_si256(o + 0, r0);
    _mm256_stream_si256(o + 1, r1);
    _mm256_stream_si256(o + 2, r2);
    _mm256_stream_si256(o + 3, r3);
    _mm256_stream_si256(o + 4, r4);
    _mm256_stream_si256(o + 5, r5);
    _mm256_stream_si256(o + 6, r6);
    _mm256_stream_si256(o + 7, r7);
    s += 256;
    d += 256;
    length -= 256;
    streamed = true;
  }
  if (streamed) _mm_sfence();  // order the streaming stores before whatever follows
  while (length >= 32) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(d), _mm256_load_si256(reinterpret_cast<const __m256i*>(s)));
    s += 32;
    d += 32;
    length -= 32;
  }
  while (length > 0) {
    *d++ = *s++;
    --length;
  }
  _mm256_zeroupper();
}
