// Fast copy of whole frames into 32-byte-aligned buffers: a two-entry copy table chosen once from
// the processor and a permission word, picked per call by the source's alignment.
#pragma once

#include <cstdint>

// Copies length bytes from src to dst.
typedef void (*zcpy_fn)(void* dst, const void* src, int64_t length);

// Entry 0 serves sources not on a 32-byte boundary, entry 1 sources on one.
struct Fast_Zcpy_Context {
  zcpy_fn fn[2];
};

// Permission bits (shared with the texture encoder's kernel selection).
enum {
  FAST_ZCPY_ALLOW_SIMD = 0x08,
  FAST_ZCPY_ALLOW_AVX = 0x20,
  FAST_ZCPY_ALLOW_AVX2 = 0x80,
};

// Fills ctx from the processor's features reduced by permission; returns 0.
int fast_zcpy_init_context(Fast_Zcpy_Context* ctx, unsigned int permission);
// dst must be 32-byte aligned when length >= 32.
void fast_zcpy(const Fast_Zcpy_Context* ctx, void* dst, const void* src, int64_t length);

// The kernels. The zi_ ones need dst 32-byte aligned when length >= 32; the _a_ ones also src.
// They exist only when the SIMD units are built (ZELVO_UTILS_SIMD).
void zcpy_c(void* dst, const void* src, int64_t length);
void zi_zcpy_a_avx(void* dst, const void* src, int64_t length);
void zi_zcpy_u_avx(void* dst, const void* src, int64_t length);
void zi_zcpy_a_avx2(void* dst, const void* src, int64_t length);

// 32-byte-aligned buffers: reallocated (contents lost) only when size exceeds old_size.
// Returns 0, or 1 with *buffer null after printing "alloc error (for size : %ld)\n".
int alloc_aligned_dst(char** buffer, long old_size, long size);
void free_aligned_dst(char** buffer);
