// The one copy loop behind every fast-copy kernel. Each per-tier unit includes this file inside
// its own tier namespace (after <immintrin.h> and <cstdint>), so the loop is compiled with that
// unit's flags only; the tiers differ in nothing but the loads their Loads policy makes:
//   Loads::block(p): one 32-byte piece of a 256-byte block (step 1);
//   Loads::piece(p): one 32-byte piece of the tail (step 3).
// No include guard and no includes: it is meant to be textually included in a namespace.

template <class Loads>
inline void zcpy_kernel(void* dst, const void* src, int64_t length) {
  char* d = static_cast<char*>(dst);
  const char* s = static_cast<const char*>(src);
  bool streamed = false;
  // 256-byte blocks in eight registers, streamed past the caches, one block prefetched ahead.
  while (length >= 256) {
    _mm_prefetch(s, _MM_HINT_NTA);
    const __m256i r0 = Loads::block(s), r1 = Loads::block(s + 32), r2 = Loads::block(s + 64),
                  r3 = Loads::block(s + 96), r4 = Loads::block(s + 128), r5 = Loads::block(s + 160),
                  r6 = Loads::block(s + 192), r7 = Loads::block(s + 224);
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
    _mm256_store_si256(reinterpret_cast<__m256i*>(d), Loads::piece(s));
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
