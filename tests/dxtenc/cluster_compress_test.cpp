// Normal and Slow DXT1/DXT5 compressors: worked blocks, the Normal quality's three roads, the
// DXT5 halves, and whole-frame quality against Fast (decoded and measured).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "dxtenc/cluster_fit.h"
#include "dxtenc/dxtenc.h"

#include "cluster_test_support.h"

namespace {

using clustertest::natural_frame;

// Zeroes the whole struct before setup, so fields that setup leaves alone start at 0, and puts
// opaque in place before dxtenc_init_context is called. The check is an EXPECT because ASSERT
// returns without a value and does not compile in a function that returns one; after a failed
// setup the context is still handed back.
DxtEncodeurContext make_context(DxtEncCodec codec, int quality, unsigned permission = 0,
                                uint16_t w = 4, uint16_t h = 4, unsigned threads = 1,
                                uint8_t opaque = 0) {
    DxtEncodeurContext ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.opaque = opaque;
    EXPECT_EQ(dxtenc_init_context(&ctx, w, h, codec, static_cast<uint8_t>(quality), 0,
                                  DXTENC_PIX_ARGB8, DXTENC_PAD_REPEAT, threads, permission),
              0);
    return ctx;
}

// Calls the installed compressor directly on one 4x4 block, without the frame driver. A row is 4
// pixels of 4 bytes, hence the strides of 16, and the four plane pointers share one packed buffer.
// The 0xEE fill makes a byte that the compressor fails to write show up in comparisons with an
// expected block.
std::vector<unsigned char> encode_block(const DxtEncodeurContext& ctx, const unsigned char* argb) {
    std::vector<unsigned char> out(ctx.codec == DXTENC_CODEC_DXT5 ? 16 : 8, 0xEE);
    const unsigned char* planes[4] = {argb, argb, argb, argb};
    const long strides[4] = {16, 16, 16, 16};
    ctx.compress(ctx.kernels, out.data(), planes, strides);
    return out;
}

std::vector<unsigned char> uniform(int r, int g, int b, int a = 255) {
    std::vector<unsigned char> px(64);
    for (int p = 0; p < 16; ++p) {
        px[4 * p] = static_cast<unsigned char>(a);
        px[4 * p + 1] = static_cast<unsigned char>(r);
        px[4 * p + 2] = static_cast<unsigned char>(g);
        px[4 * p + 3] = static_cast<unsigned char>(b);
    }
    return px;
}

std::vector<unsigned char> bytes(std::initializer_list<int> v) {
    return std::vector<unsigned char>(v.begin(), v.end());
}

// Compresses a frame, decodes its colour blocks and returns the PSNR in dB over R, G and B; alpha
// is not measured. Both w and h have to be multiples of 4, since the loops visit w / 4 by h / 4
// blocks while the mean divides by all w * h pixels.
double frame_psnr(DxtEncCodec codec, int quality, const std::vector<unsigned char>& px, int w, int h,
                  unsigned permission) {
    DxtEncodeurContext ctx = make_context(codec, quality, permission, uint16_t(w), uint16_t(h), 0);
    std::vector<unsigned char> out(get_dxt_buffer_size(w, h, codec, DXTENC_PAD_REPEAT));
    const unsigned char* planes[4] = {px.data(), px.data(), px.data(), px.data()};
    const long strides[4] = {4L * w, 4L * w, 4L * w, 4L * w};
    dxtenc_compress(&ctx, out.data(), planes, strides);
    const int per = codec == DXTENC_CODEC_DXT5 ? 16 : 8, skip = codec == DXTENC_CODEC_DXT5 ? 8 : 0;
    double se = 0;
    for (int by = 0; by < h / 4; ++by)
        for (int bx = 0; bx < w / 4; ++bx) {
            unsigned char rgb[16][3];
            clustertest::decode_dxt1(&out[(size_t(by) * (w / 4) + bx) * per + skip], rgb);
            for (int p = 0; p < 16; ++p)
                for (int k = 0; k < 3; ++k) {
                    // Maps pixel p of block (bx, by) back to the source, with + 1 stepping over
                    // alpha. For w = 256, bx = 1, by = 0 and p = 6 the pixel is 1 * 256 + 4 + 2 =
                    // 262 and its red byte is 1049.
                    const int d = int(rgb[p][k]) - px[((size_t(by) * 4 + p / 4) * w + bx * 4 + p % 4) * 4 + 1 + k];
                    se += double(d) * d;
                }
        }
    // A mean squared error of 65.025 gives 30 dB. A frame decoded without error divides by zero
    // and yields infinity.
    return 10 * std::log10(255.0 * 255.0 / (se / (double(w) * h * 3)));
}

}  // namespace

TEST(ClusterCompress, SetUpInstallsTheCompressorsAndEveryClusterSlot) {
    for (int codec = 0; codec < 2; ++codec)
        for (int quality = 2; quality <= 3; ++quality) {
            DxtEncodeurContext ctx = make_context(DxtEncCodec(codec), quality);
            const DxtEncCompressFn expect = codec == 0 ? (quality == 2 ? compress_dxt1_medium : compress_dxt1_sq2_high)
                                                       : (quality == 2 ? compress_dxt5_medium : compress_dxt5_sq2_high);
            EXPECT_EQ(ctx.compress, expect);
            for (unsigned slot = DXTENC_SLOT_CS_INIT; slot < DXTENC_SLOT_LKCF_2Z; ++slot)
                EXPECT_NE(dxtenc_dsp_get_slot(&ctx.kernels, slot), nullptr) << slot;
            for (int n = 2; n <= 15; ++n) {
                // Entry 0 of each per-count array belongs to 2 colours. A null entry goes with an
                // empty candidate list of that kind: 2z and 1z start at 5 colours, and r exists
                // just for the counts named below. Sixteen colours have slots of their own,
                // checked after this loop.
                const int f = n - 2;
                EXPECT_EQ(ctx.kernels.lkcf_2z[f] != nullptr, n >= 5) << n;
                EXPECT_EQ(ctx.kernels.lkcf_1z[f] != nullptr, n >= 5) << n;
                EXPECT_NE(ctx.kernels.lkcf_0z[f], nullptr) << n;
                const bool r = n == 2 || n == 3 || n == 7 || n == 8 || n == 10 || n == 11 || n == 15;
                EXPECT_EQ(ctx.kernels.lkcf_r[f] != nullptr, r) << n;
                EXPECT_EQ(ctx.kernels.lkcf_eq[f] != nullptr, n >= 3) << n;
            }
            for (unsigned slot = DXTENC_SLOT_LKCF16_EQ; slot <= DXTENC_SLOT_LKCF16_R; ++slot)
                EXPECT_NE(dxtenc_dsp_get_slot(&ctx.kernels, slot), nullptr) << slot;
        }
}

TEST(ClusterCompress, UniformBlocks) {
    struct Case {
        int quality, r, g, b;
        std::vector<unsigned char> block;
    };
    // The Slow grey 128 stores 5-6-5 levels 27,63,27 and 10,16,10 with index 3 everywhere, which
    // mixes one third of the first with two thirds of the second. In red, level 27 expands to 222
    // and level 10 to 82, and (222 + 2 * 82) / 3 is 128 after dropping the fraction. Normal
    // reaches the same 128 from closer ends, red levels 17 and 15: (140 + 2 * 123) / 3.
    const std::vector<Case> cases = {
        {3, 0, 0, 0, bytes({0, 0, 0, 0, 0, 0, 0, 0})},
        {3, 255, 255, 255, bytes({0xFF, 0xFF, 0, 0, 0, 0, 0, 0})},
        {3, 255, 0, 0, bytes({0x00, 0xF8, 0, 0, 0, 0, 0, 0})},
        {3, 128, 128, 128, bytes({0xFB, 0xDF, 0x0A, 0x52, 0xFF, 0xFF, 0xFF, 0xFF})},
        {3, 1, 2, 3, bytes({0x41, 0x08, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF})},
        {2, 128, 128, 128, bytes({0x71, 0x8B, 0x4F, 0x7C, 0xFF, 0xFF, 0xFF, 0xFF})},
        {2, 0, 0, 0, bytes({0, 0, 0, 0, 0, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        DxtEncodeurContext ctx = make_context(DXTENC_CODEC_DXT1, c.quality);
        EXPECT_EQ(encode_block(ctx, uniform(c.r, c.g, c.b).data()), c.block)
            << "quality " << c.quality << " colour " << c.r << "," << c.g << "," << c.b;
    }
}

TEST(ClusterCompress, NormalPicksItsRoadByChannelRange) {
    DxtEncodeurContext normal = make_context(DXTENC_CODEC_DXT1, 2);
    DxtEncodeurContext slow = make_context(DXTENC_CODEC_DXT1, 3);
    DxtEncodeurContext fast = make_context(DXTENC_CODEC_DXT1, 1);
    std::mt19937 rng(11);
    for (int range : {14, 15, 40}) {
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<unsigned char> px = uniform(100, 50, 200);
            // The highest possible byte is 200 + 40 = 240, so the sums do not wrap and no channel
            // spreads by more than `range`.
            for (int p = 0; p < 16; ++p)
                for (int k = 0; k < 3; ++k)
                    px[4 * p + 1 + k] = static_cast<unsigned char>(px[4 * p + 1 + k] + std::uniform_int_distribution<int>(0, range)(rng));
            // Pixels 0 and 1 pin the red extremes; the random values alone might span less than
            // `range`, and 14 against 15 is the very boundary under test.
            px[1] = 100;
            px[5] = static_cast<unsigned char>(100 + range);  // the range is exactly `range`
            const auto n = encode_block(normal, px.data());
            if (range <= 14)
                EXPECT_EQ(n, encode_block(fast, px.data())) << "range " << range << " trial " << trial;
            else
                EXPECT_EQ(n, encode_block(slow, px.data())) << "range " << range << " trial " << trial;
        }
    }
}

TEST(ClusterCompress, Dxt5HalvesAndSplitIndices) {
    std::mt19937 rng(21);
    for (int quality = 2; quality <= 3; ++quality) {
        DxtEncodeurContext d1 = make_context(DXTENC_CODEC_DXT1, quality);
        DxtEncodeurContext d5 = make_context(DXTENC_CODEC_DXT5, quality);
        DxtEncodeurContext opaque = make_context(DXTENC_CODEC_DXT5, quality, 0, 4, 4, 1, 1);
        for (int trial = 0; trial < 30; ++trial) {
            std::vector<unsigned char> px(64);
            for (auto& v : px) v = static_cast<unsigned char>(rng());
            // Odd trials use one alpha for the whole block. The alpha half must then hold that
            // value as its first endpoint and 0 in the other bytes, where index 0 selects 77 for
            // each pixel.
            if (trial % 2) for (int p = 0; p < 16; ++p) px[4 * p] = 77;
            const auto c5 = encode_block(d5, px.data());
            const auto c1 = encode_block(d1, px.data());
            EXPECT_TRUE(std::equal(c1.begin(), c1.end(), c5.begin() + 8)) << "trial " << trial;
            if (trial % 2) {
                EXPECT_EQ(std::vector<unsigned char>(c5.begin(), c5.begin() + 8), bytes({77, 0, 0, 0, 0, 0, 0, 0}));
            }
            // With the opaque flag set the alpha half is the constant 255 block, although the
            // source alphas here are random or 77.
            const auto co = encode_block(opaque, px.data());
            EXPECT_EQ(std::vector<unsigned char>(co.begin(), co.begin() + 8), bytes({255, 0, 0, 0, 0, 0, 0, 0}));
        }
    }
}

TEST(ClusterCompress, DecodedFramesAreNeverWorseThanFast) {
    const int w = 256, h = 128;
    for (unsigned seed : {1u, 2u}) {
        const auto px = natural_frame(w, h, seed);
        for (DxtEncCodec codec : {DXTENC_CODEC_DXT1, DXTENC_CODEC_DXT5})
            for (unsigned permission : {0u, unsigned(DXTENC_PERM_ALL)}) {
                const double fast = frame_psnr(codec, 1, px, w, h, permission);
                const double normal = frame_psnr(codec, 2, px, w, h, permission);
                const double slow = frame_psnr(codec, 3, px, w, h, permission);
                SCOPED_TRACE("seed " + std::to_string(seed) + " codec " + std::to_string(codec) +
                             " permission " + std::to_string(permission));
                EXPECT_GE(normal, fast);
                EXPECT_GE(slow, normal);
                // An absolute floor: the two comparisons above would also hold if all three
                // qualities decoded badly.
                EXPECT_GT(fast, 30.0);
            }
    }
}
