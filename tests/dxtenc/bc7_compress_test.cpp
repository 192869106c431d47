// Codec 6 (BC7) through the engine: set-up per quality, the parameter rows that reach the kit,
// the opaque loader, 16-bit sources, slices and partial edge blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dxtenc/bc7_compress.h"
#include "dxtenc/dxtenc.h"
#include "platform/bc7enc/bc7_decode.h"
#include "platform/bc7enc/bc7enc.h"
#include "pillow_bc7.h"
#include "scratch_dir.h"
#include "tests/excerpt.h"

namespace {

// An ARGB8 frame with gradients, noise, hard edges and an alpha ramp (fixed seed).
std::vector<unsigned char> test_frame(int w, int h, uint32_t seed) {
    std::mt19937 rng(seed);
    // The generator's sequence is fixed by the standard, but the mapping done by
    // uniform_int_distribution is left to the library, so pixel values can differ between
    // toolchains. The tests therefore compare results computed from the same frame and store no
    // expected bytes.
    std::uniform_int_distribution<int> noise(-6, 6);
    std::vector<unsigned char> argb(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char* p = &argb[(static_cast<size_t>(y) * w + x) * 4];
            // Stripes 5 pixels wide in every 13, shifted by 2 per row: row 0 has them at x 0 to 4,
            // row 1 at 0 to 2 and 11 to 15. The period of 13 does not line up with the 4-pixel
            // blocks, so edges cross blocks at varying places.
            const bool edge = (x + 2 * y) % 13 < 5;
            // The ramp drops 9 per column and stays at 0 from x = 29 on, where 255 - 261 + 6 is 0
            // at best. Without the clamp the cast would wrap negative values round to high alpha.
            p[0] = static_cast<unsigned char>(std::clamp(255 - 9 * x + noise(rng), 0, 255));
            p[1] = static_cast<unsigned char>(std::clamp((edge ? 200 : 30) + 3 * y + noise(rng), 0, 255));
            p[2] = static_cast<unsigned char>(std::clamp(7 * x + 5 * y + noise(rng), 0, 255));
            p[3] = static_cast<unsigned char>(std::clamp(edge ? 40 : 180 + noise(rng) * 4, 0, 255));
        }
    return argb;
}

DxtEncodeurContext make_context(int quality, uint16_t w, uint16_t h, uint8_t opaque = 0,
                                DxtEnc_PixFmt fmt = DXTENC_PIX_ARGB8, unsigned threads = 1) {
    DxtEncodeurContext ctx;
    std::memset(&ctx, 0, sizeof ctx);
    // dxtenc_init_context has no parameter for opacity, so the flag goes into the record after the
    // memset, which would erase it, and before the call.
    ctx.opaque = opaque;
    // An EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns one. After a failure the caller still receives the context.
    EXPECT_EQ(dxtenc_init_context(&ctx, w, h, DXTENC_CODEC_BC7, static_cast<uint8_t>(quality), 0, fmt,
                                  DXTENC_PAD_REPEAT, threads, DXTENC_PERM_ALL),
              0);
    return ctx;
}

std::vector<unsigned char> compress(const DxtEncodeurContext& ctx, const std::vector<unsigned char>& src,
                                    long stride) {
    // The 0xEE fill makes bytes the compressor leaves unwritten show up as mismatches in tests
    // that compare against blocks made directly by the kit.
    std::vector<unsigned char> dst(get_dxt_buffer_size(ctx.width, ctx.height, DXTENC_CODEC_BC7, DXTENC_PAD_REPEAT), 0xEE);
    const unsigned char* planes[4] = {src.data(), nullptr, nullptr, nullptr};
    const long strides[4] = {stride, 0, 0, 0};
    dxtenc_compress(&ctx, dst.data(), planes, strides);
    return dst;
}

// The parameter row of each quality, restated here.
struct Row {
    int quality;
    uint32_t partition_limit;
    uint32_t search_level;
};
// Kept apart from the engine's own values on purpose: a changed row there makes the block
// comparisons fail instead of changing both sides together.
const Row kRows[] = {{1, 4, 0}, {2, 16, 1}, {3, 64, 4}};

bc7enc_compress_block_params record_of(const Row& r) {
    bc7enc_compress_block_params p;
    // Whatever is not assigned below, padding included, holds 0x5A, so a field left out here does
    // not pass as a quiet zero.
    std::memset(&p, 0x5A, sizeof p);
    p.partition_limit = r.partition_limit;
    for (uint32_t& w : p.weights) w = 1;
    p.search_level = r.search_level;
    p.perceptual = false;
    p.least_squares = true;
    p.partition_filterbank = true;
    p.use_mode5_for_alpha = true;
    p.use_mode7_for_alpha = true;
    return p;
}

// RGBA pixels of block (bx, by) of an ARGB8 frame, optionally with alpha forced to 255.
void block_rgba(const std::vector<unsigned char>& argb, int w, int bx, int by, bool opaque, unsigned char* out) {
    for (int t = 0; t < 16; ++t) {
        // t walks the block in raster order, t / 4 being the row and t % 4 the column. With w =
        // 32, block (1, 1) and t = 5 this is row 5, column 5, hence pixel 165 at byte 660. Nothing
        // is clamped at the frame edge, so the block must lie wholly inside the frame.
        const unsigned char* p = &argb[((static_cast<size_t>(by) * 4 + t / 4) * w + bx * 4 + t % 4) * 4];
        out[4 * t] = p[1];
        out[4 * t + 1] = p[2];
        out[4 * t + 2] = p[3];
        out[4 * t + 3] = opaque ? 255 : p[0];
    }
}

TEST(Bc7Compress, EachQualityInstallsItsCompressor) {
    const DxtEncCompressFn expected[] = {compress_bc7_low, compress_bc7_medium, compress_bc7_high};
    for (int q = 1; q <= 3; ++q) {
        const DxtEncodeurContext ctx = make_context(q, 8, 8);
        EXPECT_EQ(ctx.compress, expected[q - 1]) << "quality " << q;
        EXPECT_NE(ctx.kernels.to_rgba, nullptr);
    }
}

TEST(Bc7Compress, OtherQualitiesAreRefusedWithTheirMessage) {
    // 0 and 4 sit just outside the accepted 1 to 3. 200 still fits the uint8_t parameter but would
    // print as -56 if it were treated as a signed byte.
    for (int q : {0, 4, 200}) {
        DxtEncodeurContext ctx;
        std::memset(&ctx, 0, sizeof ctx);
        // The capture has to start before the call, since the message is printed during set-up.
        // make_context cannot serve here because it expects success.
        testing::internal::CaptureStdout();
        EXPECT_EQ(dxtenc_init_context(&ctx, 8, 8, DXTENC_CODEC_BC7, static_cast<uint8_t>(q), 0, DXTENC_PIX_ARGB8,
                                      DXTENC_PAD_REPEAT, 1, DXTENC_PERM_ALL),
                  1);
        EXPECT_EQ(ztest::excerpt(testing::internal::GetCapturedStdout()),
                  "BC7 invalid quality : " + std::to_string(q) + "\n");
    }
}

TEST(Bc7Compress, EachQualityHandsTheKitItsRow) {
    // Both sides are multiples of 4, as block_rgba needs, which gives 8 by 4 blocks.
    const int w = 32, h = 16;
    const auto argb = test_frame(w, h, 3);
    std::vector<std::vector<unsigned char>> textures;
    for (const Row& r : kRows) {
        const DxtEncodeurContext ctx = make_context(r.quality, w, h);
        const auto tex = compress(ctx, argb, 4L * w);
        const auto params = record_of(r);
        for (int by = 0; by < h / 4; ++by)
            for (int bx = 0; bx < w / 4; ++bx) {
                unsigned char rgba[64], want[16];
                block_rgba(argb, w, bx, by, false, rgba);
                bc7enc_compress_block(want, rgba, &params);
                // Blocks lie row by row, 16 bytes apiece: block (1, 2) is number 2 * 8 + 1 = 17
                // and starts at byte 272.
                ASSERT_EQ(std::memcmp(want, &tex[16 * (static_cast<size_t>(by) * (w / 4) + bx)], 16), 0)
                    << "quality " << r.quality << " block " << bx << "," << by;
            }
        textures.push_back(tex);
    }
    // The rows must matter on this frame, or the check above proves little.
    EXPECT_NE(textures[0], textures[1]);
    EXPECT_NE(textures[1], textures[2]);
}

TEST(Bc7Compress, OpaqueContextsIgnoreSourceAlpha) {
    const int w = 16, h = 8;
    const auto argb = test_frame(w, h, 5);
    for (const Row& r : kRows) {
        const DxtEncodeurContext ctx = make_context(r.quality, w, h, 1);
        const auto tex = compress(ctx, argb, 4L * w);
        std::vector<unsigned char> out(static_cast<size_t>(w) * h * 4);
        EXPECT_EQ(bc7_decode_texture(tex.data(), w, h, out.data(), 4u * w), 0u);
        for (size_t i = 3; i < out.size(); i += 4) ASSERT_EQ(out[i], 255) << "quality " << r.quality << " byte " << i;
        const auto params = record_of(r);
        unsigned char rgba[64], want[16];
        // In block (1, 1) the source alpha lies between 186 and 225, so a loader that let it
        // through would hand the kit different pixels from these.
        block_rgba(argb, w, 1, 1, true, rgba);
        bc7enc_compress_block(want, rgba, &params);
        EXPECT_EQ(std::memcmp(want, &tex[16 * (w / 4 + 1)], 16), 0) << "quality " << r.quality;
    }
}

TEST(Bc7Compress, SixteenBitSourceMatchesItsEightBitReduction) {
    const int w = 16, h = 8;
    const auto argb8 = test_frame(w, h, 8);
    // 0..32768 words whose format reduction (255 at 32768, else v >> 7) gives the 8-bit frame.
    std::mt19937 rng(8);
    std::vector<unsigned char> argb16(argb8.size() * 2);
    for (size_t i = 0; i < argb8.size(); ++i) {
        // An 8-bit 254 becomes 32512 plus 0 to 127, and shifting right by 7 gives 254 again
        // whatever the low bits. 255 is drawn from 32767 and 32768 because a plain shift of the
        // latter would give 256, which does not fit a byte.
        const unsigned v = argb8[i] == 255 ? (rng() % 2 ? 32768u : 32767u) : (argb8[i] << 7) | (rng() & 127);
        argb16[2 * i] = static_cast<unsigned char>(v & 0xFF);
        argb16[2 * i + 1] = static_cast<unsigned char>(v >> 8);
    }
    const auto t8 = compress(make_context(2, w, h), argb8, 4L * w);
    // The stride doubles to 8 bytes a pixel: four channels of two bytes, low byte first.
    const auto t16 = compress(make_context(2, w, h, 0, DXTENC_PIX_ARGB15_1_LE), argb16, 8L * w);
    EXPECT_EQ(t8, t16);
}

TEST(Bc7Compress, SlicedFramesWithPartialEdgesMatchOneSliceAndDecode) {
    // 37 is 9 * 4 + 1 and 45 is 11 * 4 + 1, so the last block column and row hold a single line of
    // real pixels and padding supplies the rest. Rounded up, that is 10 by 12 blocks.
    const int w = 37, h = 45;
    const auto argb = test_frame(w, h, 13);
    const auto one = compress(make_context(1, w, h, 0, DXTENC_PIX_ARGB8, 1), argb, 4L * w);
    // The thread argument, 0 instead of 1, is the one difference from the call above.
    const auto many = compress(make_context(1, w, h, 0, DXTENC_PIX_ARGB8, 0), argb, 4L * w);
    ASSERT_EQ(one.size(), static_cast<size_t>(10 * 12 * 16));
    EXPECT_EQ(one, many);
    std::vector<unsigned char> out(static_cast<size_t>(w) * h * 4);
    EXPECT_EQ(bc7_decode_texture(one.data(), w, h, out.data(), 4u * w), 0u) << "no reserved-mode block";
    double se = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                // The decoder writes RGBA while the source is ARGB: (c + 1) % 4 takes c = 0, 1, 2,
                // 3 to source bytes 1, 2, 3, 0.
                const int src = argb[(static_cast<size_t>(y) * w + x) * 4 + (c + 1) % 4];
                const int got = out[(static_cast<size_t>(y) * w + x) * 4 + c];
                se += (src - got) * (src - got);
            }
    EXPECT_LT(se / (w * h * 4), 30.0) << "mean squared error of the decoded frame";
}

TEST(Bc7Compress, PillowDecodesOurFramesAsOurDecoderDoes) {
    // Every quality, opaque or not, partial edge blocks included: an independent decoder reads
    // the same pixels as ours, and they stay close to the source.
    const int w = 37, h = 45;
    const auto argb = test_frame(w, h, 29);
    const scratch::Dir dir("zelvo_bc7_pillow");
    const std::string prefix = dir.at("frame");
    for (int q = 1; q <= 3; ++q)
        for (uint8_t opaque : {0, 1}) {
            SCOPED_TRACE("quality " + std::to_string(q) + (opaque ? " opaque" : ""));
            const auto blocks = compress(make_context(q, w, h, opaque), argb, 4L * w);
            std::vector<unsigned char> ours(static_cast<size_t>(w) * h * 4);
            ASSERT_EQ(bc7_decode_texture(blocks.data(), w, h, ours.data(), 4u * w), 0u);
            std::vector<unsigned char> theirs;
            try {
                theirs = pillow::decode_bc7(blocks, w, h, prefix);
            } catch (const std::exception& e) {
                // FAIL returns from the test body, so the remaining qualities are not tried once
                // the outside decoder throws.
                FAIL() << e.what();
            }
            // Fatal on a mismatch, because the loop below indexes both buffers by the size of
            // ours.
            ASSERT_EQ(theirs.size(), ours.size());
            size_t differ = 0;
            double se = 0;
            for (size_t i = 0; i < ours.size(); ++i) {
                // Differences are counted and checked once after the loop, so a disagreement gives
                // one failure with its extent, not up to 6660 separate ones.
                differ += ours[i] != theirs[i];
                const size_t px = i / 4;
                const int c = static_cast<int>(i % 4);
                // Opaque blocks are measured against alpha 255. Against the source ramp, which
                // reaches 0 at the right, a correct result would exceed the error limit.
                const int src = c == 3 && opaque ? 255 : argb[px * 4 + (c + 1) % 4];
                se += (src - theirs[i]) * (src - theirs[i]);
            }
            EXPECT_EQ(differ, 0u) << "bytes where the two decoders disagree";
            EXPECT_LT(se / ours.size(), 30.0) << "mean squared error of Pillow's pixels";
        }
}

} // namespace
