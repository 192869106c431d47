// AVX copy kernels: 256-byte blocks with streaming stores, then 32-byte pieces, then bytes.
#include "utils/fast_zcpy.h"

#include <immintrin.h>

namespace {
namespace avx {

template <bool kAligned>
__m256i load(const char* p) {
  return kAligned ? _mm256_load_si256(reinterpret_cast<const __m256i*>(p))
                  : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

template <bool kAligned>
void copy(void* dst, const void* src, int64_t length) {
  char* d = static_cast<char*>(dst);
  const char* s = static_cast<const char*>(src);
  bool streamed = false;
  while (length >= 256) {
    _mm_prefetch(s, _MM_HINT_NTA);
    const __m256i r0 = load<kAligned>(s), r1 = load<kAligned>(s + 32), r2 = load<kAligned>(s + 64),
                  r3 = load<kAligned>(s + 96), r4 = load<kAligned>(s + 128), r5 = load<kAligned>(s + 160),
                  r6 = load<kAligned>(s + 192), r7 = load<kAligned>(s + 224);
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
    _mm256_store_si256(reinterpret_cast<__m256i*>(d), load<kAligned>(s));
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

}  // namespace avx
}  // namespace

void zi_zcpy_a_avx(void* dst, const void* src, int64_t length) { avx::copy<true>(dst, src, length); }
void zi_zcpy_u_avx(void* dst, const void* src, int64_t length) { avx::copy<false>(dst, src, length); }
