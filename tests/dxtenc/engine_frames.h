// Frames and helpers for the engine's tests: ARGB8 pictures (gradients, noise, edges), their
// 16-bit twins, and one-call encoding through a context.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dxtenc/dxtenc.h"

namespace enginetest {

enum class Pattern { Gradient, Noise, Edges, Flat };

// Packed 8-bit ARGB frame with an exact-size buffer (stride x height bytes).
struct Frame {
  int w = 0, h = 0;
  long stride = 0;
  std::vector<uint8_t> px;
  uint8_t* at(int x, int y) { return px.data() + (size_t)y * stride + 4 * (size_t)x; }
};

inline Frame make_frame(int w, int h, Pattern p, uint32_t seed, bool vary_alpha = true) {
  Frame f;
  f.w = w, f.h = h, f.stride = 4L * w;
  f.px.resize((size_t)f.stride * h);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* q = f.at(x, y);
      int r, g, b, a;
      switch (p) {
        case Pattern::Gradient:
          r = (x * 255) / (w > 1 ? w - 1 : 1);
          g = (y * 255) / (h > 1 ? h - 1 : 1);
          b = ((x + y) * 255) / (w + h > 2 ? w + h - 2 : 1);
          a = 255 - (x * 200) / (w > 1 ? w - 1 : 1);
          break;
        case Pattern::Noise:
          r = rng() & 255, g = rng() & 255, b = rng() & 255, a = rng() & 255;
          break;
        case Pattern::Edges: {
          const bool in = ((x / 7) + (y / 5)) % 2 == 0;
          const bool disc = (x - w / 2) * (x - w / 2) + (y - h / 2) * (y - h / 2) < (w * h) / 8;
          r = in ? 230 : 20, g = disc ? 200 : 40, b = in != disc ? 180 : 60, a = in ? 255 : 0;
          break;
        }
        default:
          r = 200, g = 40, b = 90, a = 255;
          break;
      }
      q[0] = (uint8_t)(vary_alpha ? a : 255), q[1] = (uint8_t)r, q[2] = (uint8_t)g,
      q[3] = (uint8_t)b;
    }
  return f;
}

// 16-bit (format 5) frame whose channels come back as the same 8-bit values: v << 7, and 255 as
// 32768 on every other pixel (both load as 255), or on every pixel with full_scale.
inline std::vector<uint8_t> to_argb15(const Frame& f, bool full_scale = false) {
  std::vector<uint8_t> out((size_t)f.w * f.h * 8);
  for (int y = 0; y < f.h; ++y)
    for (int x = 0; x < f.w; ++x)
      for (int c = 0; c < 4; ++c) {
        const unsigned v8 = f.px[(size_t)y * f.stride + 4 * x + c];
        const unsigned v = (v8 == 255 && (full_scale || (x + y) % 2 == 0)) ? 32768u : (v8 << 7);
        uint8_t* q = out.data() + ((size_t)y * f.w + x) * 8 + 2 * c;
        q[0] = (uint8_t)(v & 255), q[1] = (uint8_t)(v >> 8);
      }
  return out;
}

// RGBA reference picture of a frame (for comparison with decoded textures).
inline std::vector<uint8_t> rgba_of(const Frame& f) {
  std::vector<uint8_t> out((size_t)f.w * f.h * 4);
  for (int y = 0; y < f.h; ++y)
    for (int x = 0; x < f.w; ++x) {
      const uint8_t* q = f.px.data() + (size_t)y * f.stride + 4 * x;
      uint8_t* o = out.data() + ((size_t)y * f.w + x) * 4;
      o[0] = q[1], o[1] = q[2], o[2] = q[3], o[3] = q[0];
    }
  return out;
}

struct EncodeArgs {
  DxtEncCodec codec = DXTENC_CODEC_DXT1;
  uint8_t quality = 1;
  DxtEncPaddingMode padding = DXTENC_PAD_REPEAT;
  uint32_t threads = 1;
  uint8_t opaque = 0;
  DxtEnc_PixFmt fmt = DXTENC_PIX_ARGB8;
  uint32_t permission = DXTENC_PERM_ALL;  // SIMD permission word
};

// Encodes a packed frame (w x h, the given stride) into a texture of get_dxt_buffer_size bytes;
// the 64 bytes after it must stay untouched (checked through ok).
inline std::vector<uint8_t> encode(const uint8_t* src, long stride, int w, int h,
                                   const EncodeArgs& a, bool* ok = nullptr) {
  DxtEncodeurContext ctx;
  std::memset(&ctx, 0, sizeof ctx);
  ctx.opaque = a.opaque;
  const int r = dxtenc_init_context(&ctx, (uint16_t)w, (uint16_t)h, a.codec, a.quality, 0, a.fmt,
                                    a.padding, a.threads, a.permission);
  if (ok) *ok = r == 0;
  if (r != 0) return {};
  const size_t size = get_dxt_buffer_size((uint32_t)w, (uint32_t)h, a.codec, a.padding);
  std::vector<uint8_t> out(size + 64, 0xCD);
  const unsigned char* planes[4] = {src, nullptr, nullptr, nullptr};
  const long strides[4] = {stride, 0, 0, 0};
  dxtenc_compress(&ctx, out.data(), planes, strides);
  for (size_t i = size; i < out.size(); ++i)
    if (out[i] != 0xCD) {
      if (ok) *ok = false;
    }
  out.resize(size);
  return out;
}

inline std::vector<uint8_t> encode(const Frame& f, const EncodeArgs& a, bool* ok = nullptr) {
  return encode(f.px.data(), f.stride, f.w, f.h, a, ok);
}

inline std::string hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

}  // namespace enginetest
