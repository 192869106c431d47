// Pinned output of the scalar cluster fit on many frames: any change to the kernels or the
// compressors that moves one bit of one block changes a digest. The frames cover natural-looking
// images, blocks of every colour count 1..16 (random and near-grey) and small palettes full of
// ties, from 8-bit and 16-bit sources. Normal is digested only on the blocks that take the
// cluster fit (largest channel range 15 or more), so the fast road's kernels stay out of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "digest_frames.h"

using namespace digestframes;

TEST(ClusterDigest, ScalarOutputIsUnchangedOnManyFrames) {
    struct Config {
        const char* name;
        DxtEncCodec codec;
        int quality;
        bool sixteen_bit, cluster_blocks_only;
        uint64_t expect;
    };
    const Config configs[] = {
        {"DXT1 Slow 8-bit", DXTENC_CODEC_DXT1, 3, false, false, 0xA34CEBC3DD402404ull},
        {"DXT1 Slow 16-bit", DXTENC_CODEC_DXT1, 3, true, false, 0xD72B8F8C1299B9C2ull},
        {"DXT1 Normal 8-bit, cluster-fit blocks", DXTENC_CODEC_DXT1, 2, false, true, 0x6A286C2FC5D560F9ull},
    };
    const std::vector<bool> all(size_t(kW / 4) * (kH / 4), true);
    for (const Config& c : configs) {
        uint64_t h = 0xCBF29CE484222325ull;
        for (int f = 0; f < kFrames; ++f) {
            const std::vector<unsigned char> px = make_frame(f);
            const std::vector<bool> keep = c.cluster_blocks_only ? cluster_blocks(px) : all;
            h = c.sixteen_bit ? digest(h, c.codec, c.quality, DXTENC_PIX_ARGB15_1_LE, to_16bit(px, f), keep)
                              : digest(h, c.codec, c.quality, DXTENC_PIX_ARGB8, px, keep);
        }
        EXPECT_EQ(h, c.expect) << c.name << ": digest 0x" << std::hex << h;
    }
}
