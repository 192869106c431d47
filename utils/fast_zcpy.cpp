// Copy-table set-up, dispatch by source alignment, the portable copy and the aligned buffers.
#include "utils/fast_zcpy.h"

#include "platform/cpu_features.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// What the processor allows of the permission word: AVX needs the OS to save YMM state
// (the feature query includes that); AVX2 is CPUID leaf 7, EBX bit 5.
unsigned reduce_by_processor(unsigned permission) {
  if (!zcpu_supports_avx()) return permission & ~static_cast<unsigned>(FAST_ZCPY_ALLOW_AVX | FAST_ZCPY_ALLOW_AVX2);
  if (zcpu_max_leaf() < 7) return permission & ~static_cast<unsigned>(FAST_ZCPY_ALLOW_AVX2);
  unsigned regs[4];
  zcpu_cpuid(7, 0, regs);
  if (!(regs[1] & (1u << 5))) permission &= ~static_cast<unsigned>(FAST_ZCPY_ALLOW_AVX2);
  return permission;
}

}  // namespace

int fast_zcpy_init_context(Fast_Zcpy_Context* ctx, unsigned int permission) {
  const unsigned allowed = reduce_by_processor(permission);
  ctx->fn[0] = zcpy_c;
  ctx->fn[1] = zcpy_c;
#if ZELVO_UTILS_SIMD
  if (allowed & FAST_ZCPY_ALLOW_SIMD) {
    if (allowed & FAST_ZCPY_ALLOW_AVX) {
      ctx->fn[1] = zi_zcpy_a_avx;
      ctx->fn[0] = zi_zcpy_u_avx;
    }
    if (allowed & FAST_ZCPY_ALLOW_AVX2) ctx->fn[1] = zi_zcpy_a_avx2;
  }
#else
  (void)allowed;
#endif
  return 0;
}

void fast_zcpy(const Fast_Zcpy_Context* ctx, void* dst, const void* src, int64_t length) {
  const bool aligned = (reinterpret_cast<uintptr_t>(src) & 31u) == 0;
  ctx->fn[aligned ? 1 : 0](dst, src, length);
}

void zcpy_c(void* dst, const void* src, int64_t length) {
  if (length > 0) std::memcpy(dst, src, static_cast<size_t>(length));
}

int alloc_aligned_dst(char** buffer, long old_size, long size) {
  if (*buffer != nullptr && size <= old_size) return 0;
  if (*buffer != nullptr) {
    free(*buffer);
    *buffer = nullptr;
  }
  void* block = nullptr;
  if (size < 0 || posix_memalign(&block, 32, static_cast<size_t>(size)) != 0) block = nullptr;
  *buffer = static_cast<char*>(block);
  if (block == nullptr) {
    printf("alloc error (for size : %ld)\n", size);
    return 1;
  }
  return 0;
}

void free_aligned_dst(char** buffer) {
  if (*buffer == nullptr) return;
  free(*buffer);
  *buffer = nullptr;
}
