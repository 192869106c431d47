// Time per call of the block loaders (slots 1, 2, 9, 10) and the alpha-block kernels (slots 3,
// 4): each scalar kernel and its twins over the same 4096 prepared blocks, in one run.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "dxtenc/dxtenc_hooks.h"
#include "dxtenc/dxtenc_kernels.h"
#include "dxtenc/simd/zi_loaders.h"

namespace {

// Runs each loader or alpha kernel over a synthetic frame cut into 4x4 blocks and reports the time
// of one call. frame() builds the pixels and block pointers on first use, once per sample depth,
// and alpha_inputs() derives alpha values and code books from the 8-bit frame. Each benchmark body
// first checks its processor tier, then fetches its input, and only then enters the timed loop.
// Results are folded into an accumulator that is handed to DoNotOptimize once per pass, so the
// calls cannot be discarded as unused. per_call() runs after the loop, when the iteration count is
// final.
constexpr int kBlocksX = 64, kBlocksY = 64, kBlocks = kBlocksX * kBlocksY;

bool tier_ok(DxtEncSimdTier tier) {
  return dxtenc_tier_allowed(tier, dxtenc_reduce_permission(0xE8)) != 0;
}

// A 256x256 frame of smooth colour with noise and varied alpha, 8-bit or 16-bit ARGB; blocks are
// visited in frame order.
struct Frame {
  // The pointers in blocks refer into px, so px must not be resized once they are built, and a
  // copied Frame would still point at the pixels of the original.
  std::vector<unsigned char> px;
  // Bytes from one pixel row to the next: 1024 for 8-bit samples, 2048 for 16-bit ones.
  long stride;
  std::vector<const unsigned char*> blocks;
  const unsigned char* block(int b) const { return blocks[b]; }
};
const Frame& frame(bool wide) {
  static Frame f8, f16;
  Frame& f = wide ? f16 : f8;
  if (f.px.empty()) {
    // The generator is seeded afresh for each depth and drawn once per channel in the same order,
    // so both frames hold the same picture.
    std::mt19937 rng(3);
    const int w = kBlocksX * 4, h = kBlocksY * 4, bpc = wide ? 2 : 1;
    f.stride = (long)w * 4 * bpc;
    f.px.resize((size_t)f.stride * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // The first channel in memory is alpha, which climbs by 7 per column and 3 per row and
        // wraps at 256. Without a wrap it spans 30 across a block before noise, so most blocks
        // exercise a real range.
        const int v[4] = {(x * 7 + y * 3) & 255, x, y, (x + y) / 2};
        for (int c = 0; c < 4; ++c) {
          // The noise runs from -8 to 8, and the clamp below brings sums outside 0 to 255 back
          // into range.
          int s = v[c] + int(rng() % 17) - 8;
          s = s < 0 ? 0 : s > 255 ? 255 : s;
          unsigned char* p = &f.px[(size_t)y * f.stride + ((size_t)x * 4 + c) * bpc];
          if (wide) {
            // Full scale is 32768 rather than 255 << 7 = 32640, so that opaque samples reach the
            // top of the 16-bit range. The word is stored low byte first.
            const unsigned word = s == 255 ? 32768u : unsigned(s) << 7;
            p[0] = (unsigned char)(word & 255), p[1] = (unsigned char)(word >> 8);
          } else {
            p[0] = (unsigned char)s;
          }
        }
      }
    // Block 65 is column 1 of block row 1. In the 8-bit frame it starts at 4 * 1024 + 16 = byte
    // 4112, in the 16-bit frame at 8224.
    for (int b = 0; b < kBlocks; ++b)
      f.blocks.push_back(f.px.data() + (long)(b / kBlocksX) * 4 * f.stride +
                         (long)(b % kBlocksX) * 16 * bpc);
  }
  return f;
}

// Alpha values of the frame's blocks with the two code books the alpha compressor fits.
struct AlphaInputs {
  std::vector<std::array<unsigned char, 16>> values;
  std::vector<std::array<unsigned char, 8>> codes;
};
const AlphaInputs& alpha_inputs() {
  static AlphaInputs in;
  if (in.values.empty()) {
    const Frame& f = frame(false);
    for (int b = 0; b < kBlocks; ++b) {
      std::array<unsigned char, 16> v;
      unsigned long long mn = 0, mx = 0;
      to_alpha_argb8(v.data(), f.block(b), nullptr, f.stride, 0, &mn, &mx);
      in.values.push_back(v);
      int lo = (int)mn, hi = (int)mx;
      // Ranges narrower than 7 are widened as compress_alpha_dxt5_full_block_v2 does for its
      // seven-step book. A range of 252 to 254 becomes 248 to 255, because the top is capped
      // before the bottom is derived from it.
      if (hi - lo < 7) hi = (lo < 248 ? lo : 248) + 7, lo = hi - 7;
      std::array<unsigned char, 8> c = {(unsigned char)lo, (unsigned char)hi};
      // Entries 2 to 7 climb from the low end towards the high one. With ends 10 and 80 they are
      // 20, 30, 40, 50, 60 and 70.
      for (int k = 2; k < 8; ++k) c[k] = (unsigned char)(((8 - k) * lo + (k - 1) * hi) / 7);
      in.codes.push_back(c);
    }
  }
  return in;
}

void per_call(benchmark::State& state) {
  state.SetItemsProcessed((int64_t)state.iterations() * kBlocks);
  // A rate divides the count by the elapsed time, and the invert flag turns that into time per
  // call.
  state.counters["per_call"] = benchmark::Counter(
      (double)state.iterations() * kBlocks, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A negative tier means a scalar kernel, which needs no processor support. On true the caller must
// return at once, before calling the kernel.
bool skip_without(benchmark::State& state, int tier) {
  if (tier >= 0 && !tier_ok((DxtEncSimdTier)tier)) {
    state.SkipWithError("processor lacks this tier");
    return true;
  }
  return false;
}

// Slots 9, 10.
void BM_Planar(benchmark::State& state, DxtEncPlanarRgbLoadFn fn, bool wide, int tier) {
  if (skip_without(state, tier)) return;
  const Frame& f = frame(wide);
  // Room for three planes of 16 bytes. The index b & 31 used below stays inside it and varies the
  // byte that is read back.
  alignas(32) unsigned char dst[48];
  long result = 0, acc = 0;
  for (auto _ : state) {
    for (int b = 0; b < kBlocks; ++b) {
      fn(dst, f.block(b), nullptr, nullptr, f.stride, 0, 0, &result);
      acc += result + dst[b & 31];
    }
    benchmark::DoNotOptimize(acc);
  }
  per_call(state);
}

// Slot 1.
void BM_Alpha(benchmark::State& state, DxtEncAlphaLoadFn fn, bool wide, int tier) {
  if (skip_without(state, tier)) return;
  const Frame& f = frame(wide);
  alignas(32) unsigned char dst[16];
  unsigned long long mn = 0, mx = 0, acc = 0;
  for (auto _ : state) {
    for (int b = 0; b < kBlocks; ++b) {
      // The null argument is the separate alpha plane; these frames are packed, so one pointer and
      // one stride describe the block.
      fn(dst, f.block(b), nullptr, f.stride, 0, &mn, &mx);
      acc += mn + mx + dst[b & 15];
    }
    benchmark::DoNotOptimize(acc);
  }
  per_call(state);
}

// Slot 2.
void BM_Luma(benchmark::State& state, DxtEncLumaLoadFn fn, bool wide, int tier) {
  if (skip_without(state, tier)) return;
  const Frame& f = frame(wide);
  alignas(32) unsigned char dst[16];
  unsigned long long mn = 0, mx = 0, acc = 0;
  for (auto _ : state) {
    for (int b = 0; b < kBlocks; ++b) {
      fn(dst, f.block(b), nullptr, nullptr, f.stride, 0, 0, &mn, &mx);
      acc += mn + mx + dst[b & 15];
    }
    benchmark::DoNotOptimize(acc);
  }
  per_call(state);
}

// Slot 3.
void BM_MinMax5(benchmark::State& state, DxtEncMinMax5Fn fn, int tier) {
  if (skip_without(state, tier)) return;
  const auto& in = alpha_inputs();
  unsigned long long mn = 0, mx = 0, acc = 0;
  for (auto _ : state) {
    for (int b = 0; b < kBlocks; ++b) {
      // The kernel sees just the 16 gathered alpha values, so loading cost stays out of this
      // timing.
      fn(in.values[b].data(), &mn, &mx);
      acc += mn + mx;
    }
    benchmark::DoNotOptimize(acc);
  }
  per_call(state);
}

// Slot 4.
void BM_FitCodes(benchmark::State& state, DxtEncFitCodesFn fn, int tier) {
  if (skip_without(state, tier)) return;
  const auto& in = alpha_inputs();
  alignas(32) unsigned char idx[16];
  unsigned long long err = 0, acc = 0;
  for (auto _ : state) {
    for (int b = 0; b < kBlocks; ++b) {
      // Book and values of block b belong together: the book was fitted to the range of those same
      // values.
      fn(in.values[b].data(), in.codes[b].data(), idx, &err);
      acc += err + idx[b & 15];
    }
    benchmark::DoNotOptimize(acc);
  }
  per_call(state);
}

// Kept below zero so that skip_without() cannot take it for a real tier.
constexpr int kScalar = -1;

}  // namespace

// The boolean picks the frame depth and must agree with the loader's sample size, since an argb15
// loader reads twice as many bytes per pixel as an argb8 one.
BENCHMARK_CAPTURE(BM_Planar, p_rgb_argb8_scalar, to_p_rgb_argb8, false, kScalar);
BENCHMARK_CAPTURE(BM_Planar, p_rgb_argb8_avx, zi_argb8_to_p_avx, false, DXTENC_TIER_AVX);
BENCHMARK_CAPTURE(BM_Planar, p_rgb_argb15_scalar, to_p_rgb_argb15_1_le, true, kScalar);
BENCHMARK_CAPTURE(BM_Planar, p_rgb_argb15_avx, zi_argb15_1_le_to_p_avx, true, DXTENC_TIER_AVX);
BENCHMARK_CAPTURE(BM_Planar, p_rgb_2_argb8_scalar, to_p_rgb_2_argb8, false, kScalar);
BENCHMARK_CAPTURE(BM_Planar, p_rgb_2_argb8_avx, zi_argb8_to_p_2_avx, false, DXTENC_TIER_AVX);
BENCHMARK_CAPTURE(BM_Planar, p_rgb_2_argb15_scalar, to_p_rgb_2_argb15_1_le, true, kScalar);
BENCHMARK_CAPTURE(BM_Planar, p_rgb_2_argb15_avx, zi_argb15_1_le_to_p_2_avx, true, DXTENC_TIER_AVX);
BENCHMARK_CAPTURE(BM_Alpha, alpha_argb8_scalar, to_alpha_argb8, false, kScalar);
BENCHMARK_CAPTURE(BM_Alpha, alpha_argb8_avx, zi_argb8_to_a_avx, false, DXTENC_TIER_AVX);
BENCHMARK_CAPTURE(BM_Alpha, alpha_argb15_scalar, to_alpha_argb15_1_le, true, kScalar);
BENCHMARK_CAPTURE(BM_Alpha, alpha_argb15_avx, zi_argb15_1_le_to_a_avx, true, DXTENC_TIER_AVX);
BENCHMARK_CAPTURE(BM_Luma, luma_argb8_scalar, to_alpha_argb8_luma, false, kScalar);
BENCHMARK_CAPTURE(BM_Luma, luma_argb8_avx, zi_to_a_from_l_argb8_avx, false, DXTENC_TIER_AVX);
BENCHMARK_CAPTURE(BM_Luma, luma_argb15_scalar, to_alpha_argb15_1_le_luma, true, kScalar);
BENCHMARK_CAPTURE(BM_Luma, luma_argb15_avx, zi_to_a_from_l_argb15_1_le_avx, true, DXTENC_TIER_AVX);
BENCHMARK_CAPTURE(BM_MinMax5, scalar, get_min_max_5_c, kScalar);
BENCHMARK_CAPTURE(BM_MinMax5, avx, zi_get_min_max_5_avx, DXTENC_TIER_AVX);
BENCHMARK_CAPTURE(BM_FitCodes, scalar, fit_codes_full_block_c, kScalar);
BENCHMARK_CAPTURE(BM_FitCodes, avx, zi_fit_codes_full_block_avx, DXTENC_TIER_AVX);
// The same slot has a second twin with its own tier, so a processor with AVX but not AVX2 skips
// this run alone.
BENCHMARK_CAPTURE(BM_FitCodes, avx2, zi_fit_codes_full_block_avx2, DXTENC_TIER_AVX2);
