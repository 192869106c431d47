// The differential harness shared by every SIMD twin's test: which tiers this processor runs,
// guarded buffers at chosen alignments, blocks of exactly N colours in 8-bit and 16-bit ARGB, and
// seeds that say how to rerun a failure.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dxtenc/dxtenc_dsp.h"
#include "dxtenc/dxtenc_hooks.h"

namespace simdtest {

// True when this processor (and the permission word 0xE8) allows the tier.
inline bool tier_available(DxtEncSimdTier tier) {
  return dxtenc_tier_allowed(tier, dxtenc_reduce_permission(0xE8)) != 0;
}
inline const char* tier_name(DxtEncSimdTier tier) {
  switch (tier) {
    case DXTENC_TIER_AVX: return "avx";
    case DXTENC_TIER_AVX2: return "avx2";
    case DXTENC_TIER_AVX2_FMA3: return "avx2_fma3";
    case DXTENC_TIER_AVX_FMA3: return "avx_fma3";
    default: return "?";
  }
}
// For tests that go over several tiers: true when the processor runs `tier`; otherwise the test
// is marked skipped (a skip in CTest's report, not a pass) and the caller passes over the tier,
// while the tiers the processor has still run and can still fail the test.
inline void note_lacking_tier(DxtEncSimdTier tier) { GTEST_SKIP() << "processor lacks " << tier_name(tier); }
inline bool tier_runs(DxtEncSimdTier tier) {
  if (tier_available(tier)) return true;
  note_lacking_tier(tier);
  return false;
}
#define SIMDTEST_REQUIRE_TIER(tier)                                                   \
  do {                                                                                \
    if (!::simdtest::tier_available(tier))                                            \
      GTEST_SKIP() << "processor lacks " << ::simdtest::tier_name(tier);              \
  } while (0)

// Base seed of a run: ZELVO_SEED in the environment, else a fixed one. Each case derives its
// own seed from it and reports it on failure, so one case can be rerun alone.
inline uint32_t base_seed() {
  const char* s = std::getenv("ZELVO_SEED");
  return s ? uint32_t(std::strtoul(s, nullptr, 0)) : 0x5eed1u;
}
inline std::string rerun(uint32_t seed) {
  return "rerun with ZELVO_SEED=" + std::to_string(seed) + " (case seed)";
}

// A byte region of `size` bytes starting `offset` bytes past a 64-byte boundary, with canary
// bytes on both sides. data() is the region; intact() says whether anything wrote outside it.
class Guarded {
 public:
  static constexpr size_t kGuard = 64;
  static constexpr unsigned char kCanary = 0xA5;
  explicit Guarded(size_t size, size_t offset = 0, unsigned char fill = 0)
      : size_(size), raw_(kGuard * 2 + 64 + offset + size + kGuard, kCanary) {
    const uintptr_t p = reinterpret_cast<uintptr_t>(raw_.data()) + kGuard;
    begin_ = size_t(((p + 63) & ~uintptr_t(63)) - reinterpret_cast<uintptr_t>(raw_.data())) + offset;
    std::memset(data(), fill, size);
  }
  unsigned char* data() { return raw_.data() + begin_; }
  const unsigned char* data() const { return raw_.data() + begin_; }
  template <class T>
  T* as() { return reinterpret_cast<T*>(data()); }
  size_t size() const { return size_; }
  bool intact() const {
    for (size_t i = 0; i < begin_; ++i)
      if (raw_[i] != kCanary) return false;
    for (size_t i = begin_ + size_; i < raw_.size(); ++i)
      if (raw_[i] != kCanary) return false;
    return true;
  }

 private:
  size_t size_;
  std::vector<unsigned char> raw_;
  size_t begin_;
};

// Kinds of colour content for generated blocks.
enum class Palette { Random, NearGrey, TwoClusters, Collinear };

// n distinct RGB colours (1..16) of the given kind.
inline std::vector<std::array<int, 3>> distinct_colours(std::mt19937& rng, int n, Palette kind) {
  std::uniform_int_distribution<int> byte(0, 255), small(-6, 6);
  std::vector<std::array<int, 3>> out;
  const std::array<int, 3> c0 = {byte(rng), byte(rng), byte(rng)}, c1 = {byte(rng), byte(rng), byte(rng)};
  for (int tries = 0; int(out.size()) < n; ++tries) {
    std::array<int, 3> c;
    switch (kind) {
      case Palette::Random:
        for (int& v : c) v = byte(rng);
        break;
      case Palette::NearGrey: {
        const int g = byte(rng);
        for (int& v : c) v = std::clamp(g + small(rng), 0, 255);
        break;
      }
      case Palette::TwoClusters: {
        const auto& base = (rng() & 1) ? c0 : c1;
        for (int x = 0; x < 3; ++x) c[x] = std::clamp(base[x] + small(rng) * 2, 0, 255);
        break;
      }
      case Palette::Collinear: {
        const float t = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
        for (int x = 0; x < 3; ++x) c[x] = int(c0[x] + t * (c1[x] - c0[x]) + 0.5f);
        break;
      }
    }
    if (tries > 4000) {  // a narrow palette ran out of colours: widen it
      for (int& v : c) v = byte(rng);
    }
    if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
  }
  return out;
}

// An 8-bit ARGB block (4 x 4 pixels, 16 bytes per row) with exactly n distinct colours, each
// used at least once, in random places; alpha random unless fixed (0..255).
inline std::array<unsigned char, 64> block_argb8(std::mt19937& rng, int n, Palette kind,
                                                 int alpha = -1) {
  const auto colours = distinct_colours(rng, n, kind);
  std::vector<int> which(16);
  for (int p = 0; p < 16; ++p) which[p] = p < n ? p : int(rng() % unsigned(n));
  std::shuffle(which.begin(), which.end(), rng);
  std::array<unsigned char, 64> b{};
  for (int p = 0; p < 16; ++p) {
    b[4 * p] = (unsigned char)(alpha >= 0 ? alpha : int(rng() & 255));
    for (int x = 0; x < 3; ++x) b[4 * p + 1 + x] = (unsigned char)colours[which[p]][x];
  }
  return b;
}

// 16-bit values that all map to byte v (v >> 7 for v < 32768; 32768 for 255), chosen at random:
// the edges 0, 127, 128, 32640, 32767 and 32768 come often.
inline uint16_t widen(std::mt19937& rng, int v) {
  if (v == 255 && (rng() & 3) == 0) return 32768;
  return uint16_t(v * 128 + ((rng() & 1) ? 0 : (rng() & 1) ? 127 : int(rng() & 127)));
}

// The same block as 16-bit little-endian ARGB (32 bytes per row); each channel maps back to the
// 8-bit block's byte.
inline std::array<unsigned char, 128> block_argb15(std::mt19937& rng,
                                                   const std::array<unsigned char, 64>& b8) {
  std::array<unsigned char, 128> b{};
  for (int i = 0; i < 64; ++i) {
    const uint16_t v = widen(rng, b8[i]);
    b[2 * i] = (unsigned char)(v & 255);
    b[2 * i + 1] = (unsigned char)(v >> 8);
  }
  return b;
}

// A block laid into a frame-like source at any stride (negative allowed) and misalignment:
// src0() is row 0; rows step by stride() bytes. Bytes between rows are random garbage.
class Source {
 public:
  Source(std::mt19937& rng, const unsigned char* rows, size_t row_bytes, long stride,
         size_t misalign)
      : stride_(stride) {
    if (size_t(std::labs(stride)) < row_bytes) ADD_FAILURE() << "Source: rows of " << row_bytes
                                                            << " bytes overlap at stride " << stride;
    const size_t span = size_t(std::labs(stride)) * 3 + row_bytes;
    bytes_.resize(span + 64 + misalign);
    for (auto& x : bytes_) x = (unsigned char)(rng() & 255);
    const uintptr_t base = reinterpret_cast<uintptr_t>(bytes_.data());
    size_t start = size_t(((base + 63) & ~uintptr_t(63)) - base) + misalign;
    if (stride < 0) start += size_t(-stride) * 3;
    row0_ = start;
    for (int r = 0; r < 4; ++r)
      std::memcpy(&bytes_[size_t(long(row0_) + r * stride)], rows + r * row_bytes, row_bytes);
  }
  const unsigned char* src0() const { return bytes_.data() + row0_; }
  long stride() const { return stride_; }

 private:
  long stride_;
  size_t row0_;
  std::vector<unsigned char> bytes_;
};

// One row of the kernel selection: the twin of each tier a slot gets (null where none), for the
// 8-bit and the 16-bit source format.
struct TwinRow {
  unsigned slot;
  DxtEncAnyFn fmt8[DXTENC_TIER_COUNT];
  DxtEncAnyFn fmt16[DXTENC_TIER_COUNT];
};
template <class Fn>
DxtEncAnyFn any(Fn f) {
  return reinterpret_cast<DxtEncAnyFn>(f);
}

// An evaluator row: the AVX twin, replaced by the AVX + FMA3 twin where that tier is allowed, the
// same for both source formats.
inline TwinRow eval_row(unsigned slot, DxtEncAnyFn avx, DxtEncAnyFn avx_fma3) {
  TwinRow r{slot, {}, {}};
  r.fmt8[DXTENC_TIER_AVX] = r.fmt16[DXTENC_TIER_AVX] = avx;
  r.fmt8[DXTENC_TIER_AVX_FMA3] = r.fmt16[DXTENC_TIER_AVX_FMA3] = avx_fma3;
  return r;
}
#define SIMDTEST_EVAL_ROW(rows, slot, name) \
  rows.push_back(::simdtest::eval_row(slot, ::simdtest::any(zi_##name##_avx), ::simdtest::any(zi_##name##_avx_fma3)));
// The eq, 2z, 1z and 0z rows of n colours.
#define SIMDTEST_EVAL_ROWS_N(rows, n)                                    \
  SIMDTEST_EVAL_ROW(rows, DXTENC_SLOT_LKCF_EQ + (n - 2), lkcfeq_##n)     \
  SIMDTEST_EVAL_ROW(rows, DXTENC_SLOT_LKCF_2Z + (n - 2), lkcf##n##_2z)   \
  SIMDTEST_EVAL_ROW(rows, DXTENC_SLOT_LKCF_1Z + (n - 2), lkcf##n##_1z)   \
  SIMDTEST_EVAL_ROW(rows, DXTENC_SLOT_LKCF_0Z + (n - 2), lkcf##n##_0z)

// Each family's rows, typed from the selection table.
std::vector<TwinRow> twin_rows_loaders();
std::vector<TwinRow> twin_rows_fast_path();
std::vector<TwinRow> twin_rows_front_end();
std::vector<TwinRow> twin_rows_eval_2_6();
std::vector<TwinRow> twin_rows_eval_7_11();
std::vector<TwinRow> twin_rows_eval_12_15();
std::vector<TwinRow> twin_rows_eval_16();

}  // namespace simdtest
