// AVX scaled YCoCg kernels: conversion of 8-bit and 16-bit blocks (128-bit integer unpacking,
// 256-bit float arithmetic), the luma alpha block and the chroma colour block, every product and
// sum rounded on its own.
#include "dxtenc/simd/zi_fast_path.h"

#include <cstdint>
#include <immintrin.h>

namespace {
namespace avx {

#include "dxtenc/simd/fast_path_ycocg_kernel.h"

}  // namespace avx
}  // namespace

void zi_argb8_to_ycocg_avx(float* ycocg, const unsigned char* src0, long stride0, long* black) {
  avx::yc_convert<false, false>(ycocg, src0, stride0, black);
}

// This one still fills the record of an all-black block (the caller ignores it).
void zi_argb15_1_le_to_ycocg_avx(float* ycocg, const unsigned char* src0, long stride0,
                                 long* black) {
  avx::yc_convert<true, true>(ycocg, src0, stride0, black);
}

void zi_comp_y_avx(unsigned char* dst, float* ycocg) { avx::y_block(dst, ycocg); }

void zi_comp_cocg_avx(unsigned char* dst, float* cocg) { avx::cocg_block(dst, cocg); }
