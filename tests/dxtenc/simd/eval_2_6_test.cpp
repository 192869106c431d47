// The SIMD evaluators of 2 to 6 colours against the tier model (eval_model.h), bit for bit on the
// nine floats of the best record and the three bytes, over range-sum buffers of random blocks with
// exactly N colours and over planted buffers (worked candidates, exact halves, ties); then the
// whole search against a brute force and a frame against the scalar encoder.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "../cluster_test_support.h"
#include "dxtenc/simd/zi_eval.h"
#include "eval_model.h"
#include "harness.h"

namespace {

using evalmodel::Assoc;
using evalmodel::Model;
using evalmodel::RowAssoc;
using evalmodel::Tier;

enum Kind { k2z = 0, k1z = 1, k0z = 2, kR = 3, kEq = 4 };

struct Twin {
    int n;
    Kind kind;
    DxtEncAnyFn fn[2];  // AVX, AVX + FMA3
    evalmodel::AssocFn assoc;
    int eq_tail_from;  // two-end lists: index of the first candidate in 128-bit form
    const char* name;
};

const std::vector<Twin>& twins() {
    using simdtest::any;
    static const std::vector<Twin> t = {
        {2, k0z, {any(zi_lkcf2_0z_avx), any(zi_lkcf2_0z_avx_fma3)}, evalmodel::scalar_assoc, 0, "lkcf2_0z"},
        {2, kR, {any(zi_lkcf2_r_avx), any(zi_lkcf2_r_avx_fma3)}, evalmodel::scalar_assoc, 0, "lkcf2_r"},
        {3, kEq, {any(zi_lkcfeq_3_avx), any(zi_lkcfeq_3_avx_fma3)}, nullptr, 0, "lkcfeq_3"},
        {3, k0z, {any(zi_lkcf3_0z_avx), any(zi_lkcf3_0z_avx_fma3)}, evalmodel::scalar_assoc, 0, "lkcf3_0z"},
        {3, kR, {any(zi_lkcf3_r_avx), any(zi_lkcf3_r_avx_fma3)}, evalmodel::scalar_assoc, 0, "lkcf3_r"},
        {4, kEq, {any(zi_lkcfeq_4_avx), any(zi_lkcfeq_4_avx_fma3)}, nullptr, 99, "lkcfeq_4"},
        // Rows 14, 15 and 23: (S/3[i,j) + S[k,4)) + 2S/3[j,k) in the beta sum.
        {4, k0z, {any(zi_lkcf4_0z_avx), any(zi_lkcf4_0z_avx_fma3)},
         [](int row) {
             return RowAssoc{Assoc::Right, row == 14 || row == 15 || row == 23 ? Assoc::Outer : Assoc::Left};
         },
         0, "lkcf4_0z"},
        {5, kEq, {any(zi_lkcfeq_5_avx), any(zi_lkcfeq_5_avx_fma3)}, nullptr, 99, "lkcfeq_5"},
        {5, k2z, {any(zi_lkcf5_2z_avx), any(zi_lkcf5_2z_avx_fma3)}, evalmodel::scalar_assoc, 0, "lkcf5_2z"},
        {5, k1z, {any(zi_lkcf5_1z_avx), any(zi_lkcf5_1z_avx_fma3)}, evalmodel::scalar_assoc, 0, "lkcf5_1z"},
        {5, k0z, {any(zi_lkcf5_0z_avx), any(zi_lkcf5_0z_avx_fma3)}, evalmodel::scalar_assoc, 0, "lkcf5_0z"},
        {6, kEq, {any(zi_lkcfeq_6_avx), any(zi_lkcfeq_6_avx_fma3)}, nullptr, 4, "lkcfeq_6"},
        {6, k2z, {any(zi_lkcf6_2z_avx), any(zi_lkcf6_2z_avx_fma3)}, evalmodel::scalar_assoc, 0, "lkcf6_2z"},
        {6, k1z, {any(zi_lkcf6_1z_avx), any(zi_lkcf6_1z_avx_fma3)}, evalmodel::scalar_assoc, 0, "lkcf6_1z"},
        // Rows 4 to 7: S/3[i,4) + (2S/3[4,5) + S[5,6)) in the beta sum.
        {6, k0z, {any(zi_lkcf6_0z_avx), any(zi_lkcf6_0z_avx_fma3)},
         [](int row) { return RowAssoc{Assoc::Right, row >= 4 && row <= 7 ? Assoc::Right : Assoc::Left}; },
         0, "lkcf6_0z"},
    };
    return t;
}

const DxtEncSimdTier kTiers[2] = {DXTENC_TIER_AVX, DXTENC_TIER_AVX_FMA3};
Tier model_tier(int t) { return t == 0 ? Tier::avx() : Tier::avx_fma3(); }

int entries_per_row(Kind k) { return k == k2z ? 3 : k == k1z ? 4 : 5; }

size_t buffer_bytes(int n) {
    const size_t r = size_t(n) * (n + 1) / 2;
    return 48 * r + 4 * (r + 1);
}

// Heap copies of exactly the bytes a kernel may read, so that the sanitizer build catches any
// read beyond them: the range-sum buffer (32-byte aligned) and the list's rows.
struct Inputs {
    std::unique_ptr<unsigned char, decltype(&std::free)> buf{nullptr, &std::free};
    std::vector<long> idx;
    std::vector<unsigned char> cand;
    Inputs(const Twin& t, const unsigned char* buffer) {
        void* p = nullptr;
        if (posix_memalign(&p, 32, buffer_bytes(t.n)) != 0) std::abort();
        std::memcpy(p, buffer, buffer_bytes(t.n));
        buf.reset(static_cast<unsigned char*>(p));
        if (t.kind != kEq) {
            const int rows = cluster_list_size[t.n][t.kind];
            idx.assign(cluster_offset_table(t.n, t.kind), cluster_offset_table(t.n, t.kind) + rows * entries_per_row(t.kind));
            cand.assign(cluster_candidate_table(t.n, t.kind), cluster_candidate_table(t.n, t.kind) + 3 * rows);
        }
    }
};

struct Record {
    alignas(16) float best[12];
    unsigned char ijk[4];
};

void run_twin(const Twin& t, int tier, const Inputs& in, Record& r) {
    if (t.kind == kEq)
        reinterpret_cast<DxtEncSplitEvalEqFn>(t.fn[tier])(r.best, r.ijk, in.buf.get());
    else
        reinterpret_cast<DxtEncSplitEvalFn>(t.fn[tier])(r.best, r.ijk, in.buf.get(), in.idx.data(), in.cand.data());
}

void run_model(const Twin& t, Model& m) {
    if (t.kind == kEq) {
        std::vector<int> order;
        for (int i = 1; i < t.n; ++i) order.push_back(i);
        m.eq_list(order, t.eq_tail_from);
    } else if (t.kind == kR) {
        m.tail_list(cluster_candidate_table(t.n, t.kind), cluster_list_size[t.n][t.kind], t.assoc);
    } else {
        m.list(cluster_candidate_table(t.n, t.kind), cluster_list_size[t.n][t.kind], t.assoc);
    }
}

// Runs the twin and the model from the same seeded record; returns the twin's record.
Record check(const Twin& t, int tier, const unsigned char* buffer, const Record& seed, const std::string& where) {
    const Inputs in(t, buffer);
    Record r = seed;
    Model m(t.n, in.buf.get(), model_tier(tier), seed.best, seed.ijk);
    run_twin(t, tier, in, r);
    run_model(t, m);
    for (int f = 0; f < 9; ++f) {
        uint32_t a, b;
        std::memcpy(&a, &r.best[f], 4);
        std::memcpy(&b, &m.best[f], 4);
        EXPECT_EQ(a, b) << t.name << " " << simdtest::tier_name(kTiers[tier]) << " float " << f << " (" << r.best[f]
                        << " vs model " << m.best[f] << "), " << where;
    }
    EXPECT_EQ(std::memcmp(r.ijk, m.ijk, 3), 0) << t.name << " " << simdtest::tier_name(kTiers[tier]) << " ijk "
                                               << int(r.ijk[0]) << int(r.ijk[1]) << int(r.ijk[2]) << " vs model "
                                               << int(m.ijk[0]) << int(m.ijk[1]) << int(m.ijk[2]) << ", " << where;
    EXPECT_EQ(r.ijk[3], seed.ijk[3]) << t.name << ": byte after the triple written";
    EXPECT_EQ(std::memcmp(r.best + 9, seed.best + 9, 3 * sizeof(float)), 0) << t.name << ": wrote past the error";
    return r;
}

Record fresh_seed() {
    // Fourth lanes and the floats after the error hold markers: a winner must write +0 in the
    // former and leave the latter alone.
    Record s{{0.0f, 0.0f, 0.0f, 7.0f, 0.0f, 0.0f, 0.0f, -3.0f, FLT_MAX, 11.0f, 12.0f, 13.0f}, {0, 0, 1, 0xEE}};
    return s;
}

// A range-sum buffer built by the scalar builder from a random block of exactly n colours.
std::vector<unsigned char> random_buffer(std::mt19937& rng, int n, simdtest::Palette palette) {
    static const DxtEncDsp dsp = clustertest::scalar_table();
    clustertest::Block b;
    const auto argb = simdtest::block_argb8(rng, n, palette);
    std::memcpy(b.argb, argb.data(), 64);
    const auto s = clustertest::sort_block(dsp, b);
    alignas(32) float table[CLUSTER_RANGE_SUM_BYTES / sizeof(float)] = {};
    dsp.pc_cfv[n - 2](&s.points[0][0], table);
    const auto* p = reinterpret_cast<const unsigned char*>(table);
    return std::vector<unsigned char>(p, p + buffer_bytes(n));
}

}  // namespace

TEST(Eval2to6, EveryTwinEqualsItsTierModelOnRandomBlocks) {
    const simdtest::Palette palettes[4] = {simdtest::Palette::Random, simdtest::Palette::NearGrey,
                                           simdtest::Palette::TwoClusters, simdtest::Palette::Collinear};
    for (int tier = 0; tier < 2; ++tier) {
        if (!simdtest::tier_available(kTiers[tier])) continue;
        for (const Twin& t : twins())
            for (int trial = 0; trial < 400; ++trial) {
                const uint32_t seed = simdtest::base_seed() + 104729u * t.n + 1009u * t.kind + trial;
                std::mt19937 rng(seed);
                const auto buf = random_buffer(rng, t.n, palettes[trial % 4]);
                const std::string where = simdtest::rerun(seed);
                const Record won = check(t, tier, buf.data(), fresh_seed(), where);
                // A record already holding the list's best error: nothing is written.
                Record same = fresh_seed();
                same.best[8] = won.best[8];
                check(t, tier, buf.data(), same, where);
                // A record between: the groups after the one that beats it still run.
                Record between = fresh_seed();
                between.best[8] = won.best[8] * 0.5f;
                check(t, tier, buf.data(), between, where);
            }
    }
}

namespace {

// A 2-colour buffer in which row 0 of the 0z list, (0,0,1), has the given sums: its alpha vector
// is part 1 of [0,1), its beta vector part 2 of [0,1) (zero) plus part 0 of [1,2), its cross term
// the tail float of [0,1). The other rows score 0 or more.
std::vector<unsigned char> planted_2(const float* x, const float* y, float ab) {
    std::vector<unsigned char> b(buffer_bytes(2), 0);
    std::memcpy(&b[64], x, 16);
    std::memcpy(&b[96], y, 16);
    std::memcpy(&b[148], &ab, 4);
    return b;
}

const Twin& twin(const char* name) {
    for (const Twin& t : twins())
        if (std::strcmp(t.name, name) == 0) return t;
    std::abort();
}

}  // namespace

TEST(Eval2to6, WorkedCandidatesGiveTheStatedEndsAndErrors) {
    struct Case {
        float x[4], y[4], ab;
        float a[2][3], b[2][3], err[2];  // [tier][lane]; NAN: not stated for that tier
    };
    const float r31 = 1.0f / 31.0f, r63 = 1.0f / 63.0f;
    const Case cases[] = {
        // One candidate in the AVX tier: b's blue lane meets 15.5, which goes to the even 16.
        {{0.75f, 0.5f, 0.25f, 1.25f}, {0.5f, 1.0f, 0.75f, 1.5f}, 0.5f,
         {{0.54838705f, 0.15873016f, 0.0f}, {NAN, 0.0f, 0.0f}},
         {{0.16129032f, 0.61904764f, 0.516129f}, {NAN, 0.0f, 0.0f}},
         {-1.5473387f, NAN}},
        // Blue of end a: 10.5 goes to 10 in the AVX tier; the fused sum gives 11.000001 and 11.
        {{4.288215f, 2.8598723f, 2.3400633f, 6.4569664f}, {2.5889509f, 2.399764f, 3.0209765f, 5.985562f}, 0.3142697f,
         {{0.6451613f, 0.42857146f, 0.32258064f}, {0.6451613f, 0.42857146f, 0.3548387f}},
         {{0.38709676f, 0.38095242f, 0.48387095f}, {0.38709676f, 0.38095242f, 0.48387095f}},
         {-8.18035f, -8.180413f}},
        // Both tiers on the same grid levels, errors apart in the last bits.
        {{4.8107338f, 3.11440039f, 5.23211765f, 5.11094856f}, {4.72917938f, 3.79957724f, 5.45604324f, 6.62291479f},
         4.69354534f,
         {{25 * r31, 15 * r63, 24 * r31}, {25 * r31, 15 * r63, 24 * r31}},
         {{4 * r31, 26 * r63, 9 * r31}, {4 * r31, 26 * r63, 9 * r31}},
         {-12.3855629f, -12.3855639f}},
        // Exact halves, a2 = b2 = 1 and no cross term so that the ends are the alpha and beta
        // vectors: red 14.5 and green 30.5 go to 14 and 30 in the AVX tier, 15 and 31 with FMA3;
        // 15.5 (blue 0.5) goes to 16 in both.
        {{0.467741936f, 0.484126985f, 0.5f, 1.0f}, {0.1f, 0.2f, 0.3f, 1.0f}, 0.0f,
         {{14 * r31, 30 * r63, 16 * r31}, {15 * r31, 31 * r63, 16 * r31}},
         {{3 * r31, 13 * r63, 9 * r31}, {3 * r31, 13 * r63, 9 * r31}},
         {NAN, NAN}},
    };
    const Twin& t = twin("lkcf2_0z");
    for (int tier = 0; tier < 2; ++tier) {
        if (!simdtest::tier_available(kTiers[tier])) continue;
        for (const Case& c : cases) {
            const auto buf = planted_2(c.x, c.y, c.ab);
            const Record r = check(t, tier, buf.data(), fresh_seed(), "planted candidate");
            ASSERT_EQ(r.ijk[0] * 100 + r.ijk[1] * 10 + r.ijk[2], 1) << "the planted row wins";
            for (int l = 0; l < 3 && !std::isnan(c.a[tier][0]); ++l) {
                EXPECT_EQ(r.best[l], c.a[tier][l]) << "tier " << tier << " end a lane " << l << " of " << c.x[0];
                EXPECT_EQ(r.best[4 + l], c.b[tier][l]) << "tier " << tier << " end b lane " << l << " of " << c.x[0];
            }
            EXPECT_EQ(r.best[3], 0.0f);
            EXPECT_EQ(r.best[7], 0.0f);
            EXPECT_FALSE(std::signbit(r.best[3]) || std::signbit(r.best[7]));
            if (!std::isnan(c.err[tier])) {
                EXPECT_EQ(r.best[8], c.err[tier]) << "tier " << tier;
            }
        }
    }
}

TEST(Eval2to6, OfEqualErrorsTheFirstCandidateWins) {
    // Black colours with a block's weights: every candidate of every list scores exactly 0, so
    // the first row (the first i for two-end lists) wins a fresh record, and a record already at
    // 0 keeps its bytes.
    for (int tier = 0; tier < 2; ++tier) {
        if (!simdtest::tier_available(kTiers[tier])) continue;
        for (const Twin& t : twins()) {
            std::mt19937 rng(simdtest::base_seed() + t.n);
            auto buf = random_buffer(rng, t.n, simdtest::Palette::Random);
            const size_t records = size_t(t.n) * (t.n + 1) / 2;
            for (size_t r = 0; r < records; ++r)
                for (int p = 0; p < 3; ++p) std::memset(&buf[48 * r + 16 * p], 0, 12);
            const Record won = check(t, tier, buf.data(), fresh_seed(), "black block");
            const unsigned char* first = t.kind == kEq ? nullptr : cluster_candidate_table(t.n, t.kind);
            const unsigned char eq_first[3] = {1, 1, 1};
            EXPECT_EQ(std::memcmp(won.ijk, first ? first : eq_first, 3), 0) << t.name;
            EXPECT_EQ(won.best[8], 0.0f) << t.name;
            Record kept = fresh_seed();
            kept.best[8] = 0.0f;
            kept.ijk[0] = 9;
            const Record after = check(t, tier, buf.data(), kept, "black block, record at 0");
            EXPECT_EQ(std::memcmp(&after, &kept, sizeof after), 0) << t.name << ": a tie must write nothing";
        }
    }
}

namespace {

// The scalar table with the evaluators of 2 to 6 colours replaced by one tier's twins.
DxtEncDsp tier_table(int tier) {
    DxtEncDsp dsp = clustertest::scalar_table();
    for (const Twin& t : twins()) {
        const unsigned slot = t.kind == kEq ? DXTENC_SLOT_LKCF_EQ + (t.n - 2)
                              : t.kind == k2z ? DXTENC_SLOT_LKCF_2Z + (t.n - 2)
                              : t.kind == k1z ? DXTENC_SLOT_LKCF_1Z + (t.n - 2)
                              : t.kind == k0z ? DXTENC_SLOT_LKCF_0Z + (t.n - 2)
                                              : DXTENC_SLOT_LKCF_R + (t.n - 2);
        dxtenc_dsp_set_slot(&dsp, slot, t.fn[tier]);
    }
    return dsp;
}

}  // namespace

TEST(Eval2to6, SearchReachesTheBruteForceMinimumInEachTier) {
    for (int tier = 0; tier < 2; ++tier) {
        if (!simdtest::tier_available(kTiers[tier])) continue;
        const DxtEncDsp dsp = tier_table(tier);
        for (int n = 2; n <= 6; ++n)
            for (int trial = 0; trial < 150; ++trial) {
                const uint32_t seed = simdtest::base_seed() + 3000u * n + trial;
                std::mt19937 rng(seed);
                const auto s = clustertest::sort_block(dsp, clustertest::random_block(rng, n, trial % 3 == 2));
                ASSERT_EQ(s.n, n);
                alignas(32) float best[CLUSTER_BEST_FLOATS] = {0};
                best[CLUSTER_BEST_ERROR] = FLT_MAX;
                unsigned char ijk[4] = {0, 0, 1, 0};
                cluster_fit_search(dsp, n, &s.points[0][0], best, ijk);
                ASSERT_LE(ijk[0], ijk[1]);
                ASSERT_LE(ijk[1], ijk[2]);
                ASSERT_LE(int(ijk[2]), n);
                const auto m = clustertest::split_sums(s, ijk[0], ijk[1], ijk[2]);
                const double a[3] = {best[0], best[1], best[2]}, b[3] = {best[4], best[5], best[6]};
                const double found = clustertest::split_error(m, a, b);
                const double brute = clustertest::brute_force_min(s);
                const double tol = 1e-5 * (1 + std::fabs(brute));
                EXPECT_NEAR(found, brute, tol) << "N " << n << ", " << simdtest::rerun(seed);
                EXPECT_NEAR(best[CLUSTER_BEST_ERROR], found, tol) << "N " << n << ", " << simdtest::rerun(seed);
            }
    }
}

namespace {

// RGB of the 16 pixels of a DXT1 block (four-colour and three-colour modes).
void decode_dxt1(const unsigned char* blk, unsigned char rgb[16][3]) {
    const unsigned c0 = blk[0] | blk[1] << 8, c1 = blk[2] | blk[3] << 8;
    int pal[4][3];
    for (int e = 0; e < 2; ++e) {
        const unsigned c = e ? c1 : c0;
        pal[e][0] = int((c >> 11) & 31) * 255 / 31;
        pal[e][1] = int((c >> 5) & 63) * 255 / 63;
        pal[e][2] = int(c & 31) * 255 / 31;
    }
    for (int x = 0; x < 3; ++x) {
        if (c0 > c1) {
            pal[2][x] = (2 * pal[0][x] + pal[1][x]) / 3;
            pal[3][x] = (pal[0][x] + 2 * pal[1][x]) / 3;
        } else {
            pal[2][x] = (pal[0][x] + pal[1][x]) / 2;
            pal[3][x] = 0;
        }
    }
    const uint32_t bits = blk[4] | blk[5] << 8 | blk[6] << 16 | uint32_t(blk[7]) << 24;
    for (int p = 0; p < 16; ++p)
        for (int x = 0; x < 3; ++x) rgb[p][x] = (unsigned char)pal[(bits >> (2 * p)) & 3][x];
}

// A frame of few colours per block: a natural picture with every channel on four levels.
std::vector<unsigned char> palette_frame(int w, int h) {
    auto px = clustertest::natural_frame(w, h, 11);
    for (size_t p = 0; p < px.size(); p += 4)
        for (int x = 1; x < 4; ++x) px[p + x] = (unsigned char)((px[p + x] / 64) * 85);
    return px;
}

struct Encoded {
    std::vector<unsigned char> blocks;
    double psnr;
};

Encoded encode_slow_dxt1(const std::vector<unsigned char>& px, int w, int h, uint32_t word) {
    DxtEncodeurContext ctx;
    std::memset(&ctx, 0, sizeof ctx);
    EXPECT_EQ(dxtenc_init_context(&ctx, uint16_t(w), uint16_t(h), DxtEncCodec(0), 3, 0, DXTENC_PIX_ARGB8,
                                  DXTENC_PAD_REPEAT, 1, word), 0);
    Encoded e;
    e.blocks.assign(get_dxt_buffer_size(w, h, DxtEncCodec(0), DXTENC_PAD_REPEAT), 0);
    const unsigned char* planes[4] = {px.data(), px.data(), px.data(), px.data()};
    const long strides[4] = {4L * w, 4L * w, 4L * w, 4L * w};
    dxtenc_compress(&ctx, e.blocks.data(), planes, strides);
    double sq = 0;
    for (int by = 0; by < h / 4; ++by)
        for (int bx = 0; bx < w / 4; ++bx) {
            unsigned char rgb[16][3];
            decode_dxt1(&e.blocks[8 * (size_t(by) * (w / 4) + bx)], rgb);
            for (int p = 0; p < 16; ++p)
                for (int x = 0; x < 3; ++x) {
                    const double d = double(rgb[p][x]) - px[(size_t(by * 4 + p / 4) * w + bx * 4 + p % 4) * 4 + 1 + x];
                    sq += d * d;
                }
        }
    e.psnr = 10 * std::log10(255.0 * 255.0 / (sq / (double(w) * h * 3)));
    return e;
}

}  // namespace

TEST(Eval2to6, SlowFrameOfFewColoursPerBlockMatchesTheScalarEncoder) {
    const int w = 256, h = 256;
    const auto px = palette_frame(w, h);
    const Encoded scalar = encode_slow_dxt1(px, w, h, 0);
    const struct {
        uint32_t word;
        DxtEncSimdTier tier;
    } words[] = {{0x28, DXTENC_TIER_AVX}, {0x68, DXTENC_TIER_AVX_FMA3}};
    for (const auto& wd : words) {
        if (!simdtest::tier_available(wd.tier)) continue;
        const Encoded simd = encode_slow_dxt1(px, w, h, wd.word);
        int differ = 0;
        const int blocks = int(scalar.blocks.size() / 8);
        for (int b = 0; b < blocks; ++b) differ += std::memcmp(&scalar.blocks[8 * b], &simd.blocks[8 * b], 8) != 0;
        // Fused steps can settle exact ties of this palette (equal errors in exact arithmetic)
        // the other way; the AVX tier differs only at exact halves of the grid.
        EXPECT_LE(differ, blocks / 25) << "word 0x" << std::hex << wd.word;
        EXPECT_NEAR(simd.psnr, scalar.psnr, 0.05) << "word 0x" << std::hex << wd.word;
        std::printf("word 0x%x: %d of %d blocks differ, PSNR %.3f dB (scalar %.3f dB)\n", wd.word, differ, blocks,
                    simd.psnr, scalar.psnr);
    }
}
