// Pinned output of whole frames per permission word, beside the scalar output: any change to a
// twin, to the kernel selection or to a compressor that moves one bit of one block changes a
// digest. Same frames as the scalar cluster-fit digest (every colour count, near-grey blocks, ties,
// colour lines, natural images; 8-bit and 16-bit), digested whole, so the fast road's twins, the
// loaders and the alpha search are covered too. A word is checked only on a processor with every
// feature it names; hiding features (never adding them) shows that 0xF8 falls back to the narrower
// words' output.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "../digest_frames.h"
#include "platform/cpu_features.h"

namespace {

using namespace digestframes;

// Columns: the scalar kernels (word 0), AVX (0x28), AVX + FMA3 (0x68), everything (0xF8).
constexpr int kColumns = 4;
const uint32_t kWords[kColumns] = {0x00, 0x28, 0x68, 0xF8};
const unsigned kNeeds[kColumns] = {0, ZCPU_AVX, ZCPU_AVX | ZCPU_FMA3, ZCPU_ALL};

struct Config {
    const char* name;
    DxtEncCodec codec;
    int quality;
    bool sixteen_bit;
    uint64_t expect[kColumns];
};

// clang-format off
const Config kConfigs[] = {
    {"DXT1 Fast 8-bit",        DXTENC_CODEC_DXT1, 1, false, {0xC444989650162050ull, 0x6F50B2451C0891BDull, 0x6F50B2451C0891BDull, 0x6F50B2451C0891BDull}},
    {"DXT1 Fast 16-bit",       DXTENC_CODEC_DXT1, 1, true,  {0x6E29FDEC4461A9B9ull, 0xB1ABE3C00094196Cull, 0xB1ABE3C00094196Cull, 0xB1ABE3C00094196Cull}},
    {"DXT1 Normal 8-bit",      DXTENC_CODEC_DXT1, 2, false, {0x490E29BABE9A4A48ull, 0x1451958BEB0E906Aull, 0xC28F1ED160D32AF3ull, 0xC28F1ED160D32AF3ull}},
    {"DXT1 Normal 16-bit",     DXTENC_CODEC_DXT1, 2, true,  {0x6D8815DB8D2D21BCull, 0xB428787C52EEB796ull, 0x6F1C3346659EA8DAull, 0x6F1C3346659EA8DAull}},
    {"DXT1 Slow 8-bit",        DXTENC_CODEC_DXT1, 3, false, {0xA34CEBC3DD402404ull, 0x787A2422CC888BFAull, 0x088A6B2AE0AC54BFull, 0x088A6B2AE0AC54BFull}},
    {"DXT1 Slow 16-bit",       DXTENC_CODEC_DXT1, 3, true,  {0xD72B8F8C1299B9C2ull, 0x3FE75D32F9E9A09Cull, 0xD5ECE9498FBE3BB0ull, 0xD5ECE9498FBE3BB0ull}},
    {"DXT5 Fast 8-bit",        DXTENC_CODEC_DXT5, 1, false, {0x58DAD2DEB733BD9Aull, 0x713562E3D1CDA273ull, 0x713562E3D1CDA273ull, 0x713562E3D1CDA273ull}},
    {"DXT5 Fast 16-bit",       DXTENC_CODEC_DXT5, 1, true,  {0x3E560E66E1D5822Aull, 0x0FF5BB409AD692B7ull, 0x0FF5BB409AD692B7ull, 0x0FF5BB409AD692B7ull}},
    {"DXT5 Normal 8-bit",      DXTENC_CODEC_DXT5, 2, false, {0xF1C2841E117A0360ull, 0xA13BE7CA1254C10Aull, 0x8CE6D277CF1C8E2Full, 0x8CE6D277CF1C8E2Full}},
    {"DXT5 Normal 16-bit",     DXTENC_CODEC_DXT5, 2, true,  {0x66D880FD620933DCull, 0xBB77F5F5EC11187Aull, 0xC1FEF3A757743D6Aull, 0xC1FEF3A757743D6Aull}},
    {"DXT5 Slow 8-bit",        DXTENC_CODEC_DXT5, 3, false, {0x852ECE37D8A8F06Cull, 0x3D6BCCC5655DE7F2ull, 0x43ED6244158B3FD3ull, 0x43ED6244158B3FD3ull}},
    {"DXT5 Slow 16-bit",       DXTENC_CODEC_DXT5, 3, true,  {0xE6C7C2AD625BA30Aull, 0xBF54095A39E26D80ull, 0xCF1843E0856A8130ull, 0xCF1843E0856A8130ull}},
    {"Hap Q 8-bit",            DXTENC_CODEC_YCOCG_DXT5, 1, false, {0x255F1DA0F28123EEull, 0x30E7E922E527C462ull, 0x30E7E922E527C462ull, 0xD2A2065F2642864Bull}},
    {"Hap Q 16-bit",           DXTENC_CODEC_YCOCG_DXT5, 1, true,  {0x3BD764B930AAC19Cull, 0xB8727CCD27C120F0ull, 0xB8727CCD27C120F0ull, 0x9B371B5839F50C15ull}},
    {"Hap Q Alpha 8-bit",      DXTENC_CODEC_YCOCG_DXT5_RGTC1, 1, false, {0xE2DE83489EB39E8Aull, 0x03366F311E7D932Aull, 0x03366F311E7D932Aull, 0x72674D1BC6D4F877ull}},
    {"Hap Q Alpha 16-bit",     DXTENC_CODEC_YCOCG_DXT5_RGTC1, 1, true,  {0x13E5841C1B70DF84ull, 0xA30B2415F68A6DF4ull, 0xA30B2415F68A6DF4ull, 0x7FEC655468C98AD9ull}},
    {"RGTC1 alpha 8-bit",      DXTENC_CODEC_RGTC1_ALPHA, 1, false, {0x88545B62A99B7519ull, 0x88545B62A99B7519ull, 0x88545B62A99B7519ull, 0x88545B62A99B7519ull}},
    {"RGTC1 alpha 16-bit",     DXTENC_CODEC_RGTC1_ALPHA, 1, true,  {0x494E4C465AE502D9ull, 0x494E4C465AE502D9ull, 0x494E4C465AE502D9ull, 0x494E4C465AE502D9ull}},
    {"RGTC1 luma 8-bit",       DXTENC_CODEC_RGTC1_LUMA, 1, false, {0xAA3C8C9B86571AA3ull, 0xAA3C8C9B86571AA3ull, 0xAA3C8C9B86571AA3ull, 0xAA3C8C9B86571AA3ull}},
    {"RGTC1 luma 16-bit",      DXTENC_CODEC_RGTC1_LUMA, 1, true,  {0x145EB5976E106C85ull, 0x145EB5976E106C85ull, 0x145EB5976E106C85ull, 0x145EB5976E106C85ull}},
};
// clang-format on

struct Frames {
    std::vector<std::vector<unsigned char>> b8, b16;
};
const Frames& frames() {
    static const Frames f = [] {
        Frames x;
        for (int n = 0; n < kFrames; ++n) {
            x.b8.push_back(make_frame(n));
            x.b16.push_back(to_16bit(x.b8.back(), n));
        }
        return x;
    }();
    return f;
}

// Every byte of every frame's output.
uint64_t frame_digest(const Config& c, uint32_t word) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (int n = 0; n < kFrames; ++n) {
        const std::vector<unsigned char> out =
            c.sixteen_bit
                ? compress_frame(c.codec, c.quality, DXTENC_PIX_ARGB15_1_LE, frames().b16[n], word)
                : compress_frame(c.codec, c.quality, DXTENC_PIX_ARGB8, frames().b8[n], word);
        h = fnv(h, out.data(), out.size());
    }
    return h;
}

// Every configuration under `word` must give the digest pinned in column `column`.
void check_column(int column, uint32_t word) {
    for (const Config& c : kConfigs) {
        const uint64_t h = frame_digest(c, word);
        EXPECT_EQ(h, c.expect[column]) << c.name << ", word 0x" << std::hex << word << ": digest 0x"
                                       << h;
    }
}

bool has(unsigned features) { return (zcpu_features() & features) == features; }

}  // namespace

class DigestTiers : public ::testing::TestWithParam<int> {};

TEST_P(DigestTiers, WholeFramesMatchThePinnedDigests) {
    const int column = GetParam();
    if (!has(kNeeds[column]))
        GTEST_SKIP() << "processor lacks the features of word 0x" << std::hex << kWords[column];
    check_column(column, kWords[column]);
}

INSTANTIATE_TEST_SUITE_P(Words, DigestTiers, ::testing::Range(0, kColumns), [](const auto& info) {
    char name[16];
    std::snprintf(name, sizeof name, "Word%02X", kWords[info.param]);
    return std::string(name);
});

// With features hidden, the full word must give exactly what the narrower word gives on a
// processor that has them.
TEST(DigestTiersHidden, FullWordFallsBackToTheNarrowerWords) {
    struct Case {
        unsigned mask;
        int column;
    };
    const Case cases[] = {{ZCPU_AVX | ZCPU_FMA3, 2}, {ZCPU_AVX, 1}, {0, 0}};
    unsigned lacking = 0;
    for (const Case& k : cases) {
        if (!has(kNeeds[k.column])) {
            lacking = kWords[k.column];
            continue;
        }
        SCOPED_TRACE(testing::Message() << "features shown 0x" << std::hex << k.mask);
        ZcpuMaskGuard guard(k.mask);
        check_column(k.column, 0xF8);
    }
    if (lacking) GTEST_SKIP() << "processor lacks the features of word 0x" << std::hex << lacking;
}
