// The frames and the digest of the pinned-output tests (scalar and per SIMD tier): natural-looking
// images, blocks of every colour count 1..16 (random and near-grey), small palettes full of ties and
// colour lines, from 8-bit and 16-bit sources, folded block by block into an FNV-1a hash.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "dxtenc/dxtenc.h"

namespace digestframes {

constexpr int kW = 64, kH = 512;  // 2048 blocks, 16 slices
constexpr int kFrames = 18;

// 8-bit ARGB frame number `f`: six kinds of content, three seeds each.
inline std::vector<unsigned char> make_frame(int f) {
    std::mt19937 rng(7000u + unsigned(f));
    std::vector<unsigned char> px(size_t(kW) * kH * 4);
    auto at = [&](int x, int y) { return &px[(size_t(y) * kW + x) * 4]; };
    std::uniform_int_distribution<int> byte(0, 255);
    const int kind = f % 6;
    if (kind <= 1) {
        // Natural-looking: shading, a soft disc, texture and noise (heavier for kind 1).
        std::normal_distribution<float> noise(0.0f, kind ? 9.0f : 2.5f);
        const float fu = 20.0f + 7.0f * float(f), fv = 5.0f + float(f);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const float u = float(x) / kW, v = float(y) / kH;
                const float disc = 1.0f / (1.0f + std::exp(30.0f * (std::hypot(u - 0.5f, 4 * (v - 0.5f)) - 0.3f)));
                const float tex = 0.5f + 0.5f * std::sin(fu * u + 3.0f * std::sin(fv * v));
                const float c[3] = {40 + 150 * v + 50 * disc + 20 * tex, 200 - 120 * u * v + 30 * tex - 60 * disc,
                                    90 + 70 * u + 90 * disc * tex};
                unsigned char* p = at(x, y);
                p[0] = static_cast<unsigned char>(byte(rng));
                for (int k = 0; k < 3; ++k)
                    p[1 + k] = static_cast<unsigned char>(std::clamp(c[k] + noise(rng), 0.0f, 255.0f));
            }
        return px;
    }
    for (int by = 0; by < kH / 4; ++by)
        for (int bx = 0; bx < kW / 4; ++bx) {
            const int block = by * (kW / 4) + bx;
            std::vector<std::array<int, 3>> palette;
            if (kind == 2 || kind == 3) {
                // Exactly n distinct colours, n = 1..16 in turn; kind 3 near grey.
                const size_t n = size_t(block % 16) + 1;
                while (palette.size() < n) {
                    std::array<int, 3> c;
                    const int g = byte(rng);
                    for (int k = 0; k < 3; ++k)
                        c[k] = kind == 3 ? std::clamp(g + std::uniform_int_distribution<int>(-10, 10)(rng), 0, 255) : byte(rng);
                    if (std::find(palette.begin(), palette.end(), c) == palette.end()) palette.push_back(c);
                }
            } else if (kind == 4) {
                // A few coarse levels per channel: repeated colours, equal keys, equal errors.
                for (int c = 0; c < 6; ++c) {
                    std::array<int, 3> v;
                    for (int k = 0; k < 3; ++k) v[k] = 51 * std::uniform_int_distribution<int>(0, 5)(rng);
                    palette.push_back(v);
                }
            } else {
                // Two colours and their mixes, a line through colour space.
                std::array<int, 3> a, b;
                for (int k = 0; k < 3; ++k) {
                    a[k] = byte(rng);
                    b[k] = byte(rng);
                }
                for (int t = 0; t < 8; ++t) {
                    std::array<int, 3> v;
                    for (int k = 0; k < 3; ++k) v[k] = (a[k] * (7 - t) + b[k] * t) / 7;
                    palette.push_back(v);
                }
            }
            std::vector<int> which(16);
            for (int p = 0; p < 16; ++p)
                which[p] = p < int(palette.size()) ? p : std::uniform_int_distribution<int>(0, int(palette.size()) - 1)(rng);
            std::shuffle(which.begin(), which.end(), rng);
            for (int p = 0; p < 16; ++p) {
                unsigned char* q = at(bx * 4 + p % 4, by * 4 + p / 4);
                q[0] = static_cast<unsigned char>(byte(rng));
                for (int k = 0; k < 3; ++k) q[1 + k] = static_cast<unsigned char>(palette[which[p]][k]);
            }
        }
    return px;
}

// The same frame as 16-bit little-endian ARGB of 0..32768; odd frames also use the raw range.
inline std::vector<unsigned char> to_16bit(const std::vector<unsigned char>& px, int f) {
    std::mt19937 rng(9000u + unsigned(f));
    std::vector<unsigned char> out(px.size() * 2);
    for (size_t x = 0; x < px.size(); ++x) {
        unsigned v = (px[x] * 32768u + 127u) / 255u;
        if (f % 2) v = std::min(32768u, v + std::uniform_int_distribution<unsigned>(0, 127)(rng));
        out[2 * x] = static_cast<unsigned char>(v);
        out[2 * x + 1] = static_cast<unsigned char>(v >> 8);
    }
    return out;
}

inline uint64_t fnv(uint64_t h, const unsigned char* p, size_t n) {
    for (size_t x = 0; x < n; ++x) h = (h ^ p[x]) * 0x100000001B3ull;
    return h;
}

// One frame compressed whole (both textures of Hap Q Alpha) under a permission word (0: scalar).
inline std::vector<unsigned char> compress_frame(DxtEncCodec codec, int quality, DxtEnc_PixFmt fmt,
                                                 const std::vector<unsigned char>& src,
                                                 uint32_t permission) {
    DxtEncodeurContext ctx;
    std::memset(&ctx, 0, sizeof ctx);
    EXPECT_EQ(dxtenc_init_context(&ctx, kW, kH, codec, static_cast<uint8_t>(quality), 0, fmt,
                                  DXTENC_PAD_REPEAT, 0, permission),
              0);
    std::vector<unsigned char> out(get_dxt_buffer_size(kW, kH, codec, DXTENC_PAD_REPEAT));
    const long stride = (fmt == DXTENC_PIX_ARGB8 ? 4L : 8L) * kW;
    const unsigned char* planes[4] = {src.data(), src.data(), src.data(), src.data()};
    const long strides[4] = {stride, stride, stride, stride};
    dxtenc_compress(&ctx, out.data(), planes, strides);
    return out;
}

// Compresses one DXT1 or DXT5 frame with the scalar kernels and folds into h the blocks whose
// `keep` flag is set.
inline uint64_t digest(uint64_t h, DxtEncCodec codec, int quality, DxtEnc_PixFmt fmt,
                       const std::vector<unsigned char>& src, const std::vector<bool>& keep) {
    const std::vector<unsigned char> out = compress_frame(codec, quality, fmt, src, 0);
    const size_t per = codec == DXTENC_CODEC_DXT5 ? 16 : 8;
    for (size_t b = 0; b < keep.size(); ++b)
        if (keep[b]) h = fnv(h, &out[b * per], per);
    return h;
}

// Blocks of an 8-bit frame whose largest channel range is at least 15.
inline std::vector<bool> cluster_blocks(const std::vector<unsigned char>& px) {
    std::vector<bool> keep;
    for (int by = 0; by < kH / 4; ++by)
        for (int bx = 0; bx < kW / 4; ++bx) {
            int range = 0;
            for (int k = 0; k < 3; ++k) {
                int lo = 255, hi = 0;
                for (int p = 0; p < 16; ++p) {
                    const int v = px[((size_t(by) * 4 + p / 4) * kW + bx * 4 + p % 4) * 4 + 1 + k];
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
                range = std::max(range, hi - lo);
            }
            keep.push_back(range >= 15);
        }
    return keep;
}

}  // namespace digestframes
