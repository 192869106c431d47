// Shared by the tests of the SIMD cluster-fit evaluators (eval_*_test.cpp): a twin's description,
// heap copies of exactly the bytes a kernel may read, the seeded best record, a twin run beside its
// tier model (eval_model.h) and compared bit for bit, range-sum buffers of random blocks, the whole
// search against a brute force and a Slow DXT1 frame against the scalar encoder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../cluster_test_support.h"
#include "dxtenc/dxtenc.h"
#include "eval_model.h"
#include "harness.h"

namespace evaltest {

enum Kind { k2z = 0, k1z = 1, k0z = 2, kR = 3, kEq = 4 };

// The tiers that have evaluator twins, by the index of DxtEncAnyFn fn[2] below.
inline const DxtEncSimdTier kTiers[2] = {DXTENC_TIER_AVX, DXTENC_TIER_AVX_FMA3};
inline evalmodel::Tier model_tier(int tier, int n) {
    using evalmodel::Tier;
    if (n == 16) return tier == 0 ? Tier::avx16() : Tier::avx_fma3_16();
    return tier == 0 ? Tier::avx() : Tier::avx_fma3();
}

inline const simdtest::Palette kPalettes[4] = {simdtest::Palette::Random, simdtest::Palette::NearGrey,
                                               simdtest::Palette::TwoClusters, simdtest::Palette::Collinear};

// Two-end lists whose candidates all run in the 256-bit form.
constexpr int kNoTail = 1 << 30;

struct Twin {
    int n;
    Kind kind;
    DxtEncAnyFn fn[2];         // AVX, AVX + FMA3
    evalmodel::AssocFn assoc;  // lists: each row's association (null for two-end lists)
    int eq_tail_from;          // two-end lists: index of the first candidate in 128-bit form
    const char* name;
};

inline const Twin& find_twin(const std::vector<Twin>& twins, int n, Kind kind) {
    for (const Twin& t : twins)
        if (t.n == n && t.kind == kind) return t;
    std::abort();
}

// 16 colours have one more offset a row: the factor's.
inline int entries_per_row(int n, Kind k) { return (k == k2z ? 3 : k == k1z ? 4 : 5) + (n == 16); }

// The range-sum buffer of n colours: its records and the cross-term floats after them (16 colours
// keep one a distance, 17).
inline size_t buffer_bytes(int n) {
    const size_t r = size_t(n) * (n + 1) / 2;
    return 48 * r + 4 * (n == 16 ? 17 : r + 1);
}
constexpr int kFactorFloats = 200;

// Byte offsets in the buffer of n colours (below 16): part p of the record of [s, e), and its
// tail float.
inline long part_at(int n, int s, int e, int p) {
    const long pos = long(s) * n - long(s) * (s - 1) / 2 + (e - s);
    return 48 * (s == 0 ? pos : pos - 1) + 16 * p;
}
inline long tail_at(int n, int s, int e) {
    return 48L * n * (n + 1) / 2 + 4 * (long(s) * n - long(s) * (s - 1) / 2 + (e - s));
}
// Gives the range [s, e) the record and tail float of [from_s, from_e).
inline void copy_range(std::vector<unsigned char>& b, int n, int s, int e, int from_s, int from_e) {
    std::memcpy(&b[part_at(n, s, e, 0)], &b[part_at(n, from_s, from_e, 0)], 48);
    std::memcpy(&b[tail_at(n, s, e)], &b[tail_at(n, from_s, from_e)], 4);
}

// The twins' order of two-end candidates: 1 to N-1; with 16 colours 2..13 in 256-bit vectors,
// then 14, 1, 15 in 128-bit.
inline std::vector<int> twin_eq_order(int n) {
    if (n == 16) return {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 1, 15};
    std::vector<int> order;
    for (int i = 1; i < n; ++i) order.push_back(i);
    return order;
}

// Heap copies of exactly the bytes a kernel may read, so that the sanitizer build catches any
// read beyond them: the range-sum buffer (32-byte aligned), the factors (16 colours) and the
// list's rows. `cand_rows` may replace the list's candidate bytes, `factor_table` the factors.
struct Inputs {
    std::unique_ptr<unsigned char, decltype(&std::free)> buf{nullptr, &std::free};
    std::vector<float> factors;
    std::vector<long> idx;
    std::vector<unsigned char> cand;
    Inputs(const Twin& t, const unsigned char* buffer, const unsigned char* cand_rows = nullptr,
           const float* factor_table = nullptr) {
        void* p = nullptr;
        if (posix_memalign(&p, 32, buffer_bytes(t.n)) != 0) std::abort();
        std::memcpy(p, buffer, buffer_bytes(t.n));
        buf.reset(static_cast<unsigned char*>(p));
        if (t.n == 16) {
            const float* f = factor_table ? factor_table : factor_ab16;
            factors.assign(f, f + kFactorFloats);
        }
        if (t.kind != kEq) {
            const int rows = cluster_list_size[t.n][t.kind];
            const long* o = cluster_offset_table(t.n, t.kind);
            const unsigned char* c = cand_rows ? cand_rows : cluster_candidate_table(t.n, t.kind);
            idx.assign(o, o + rows * entries_per_row(t.n, t.kind));
            cand.assign(c, c + 3 * rows);
        }
    }
    const unsigned char* fac() const { return reinterpret_cast<const unsigned char*>(factors.data()); }
};

struct Record {
    alignas(16) float best[12];
    unsigned char ijk[4];
};

inline Record fresh_seed() {
    // Fourth lanes and the floats after the error hold markers: a winner must write +0 in the
    // former and leave the latter alone.
    Record s{{0.0f, 0.0f, 0.0f, 7.0f, 0.0f, 0.0f, 0.0f, -3.0f, FLT_MAX, 11.0f, 12.0f, 13.0f}, {0, 0, 1, 0xEE}};
    return s;
}

inline std::string bytes3(const unsigned char* b) {
    return "(" + std::to_string(b[0]) + "," + std::to_string(b[1]) + "," + std::to_string(b[2]) + ")";
}

inline void run_twin(const Twin& t, int tier, const Inputs& in, Record& r) {
    if (t.kind == kEq)
        reinterpret_cast<DxtEncSplitEvalEqFn>(t.fn[tier])(r.best, r.ijk, in.buf.get());
    else if (t.n == 16)
        reinterpret_cast<DxtEncSplitEval16Fn>(t.fn[tier])(r.best, r.ijk, in.buf.get(), in.fac(), in.idx.data(),
                                                          in.cand.data());
    else
        reinterpret_cast<DxtEncSplitEvalFn>(t.fn[tier])(r.best, r.ijk, in.buf.get(), in.idx.data(), in.cand.data());
}

// The model runs the list's own rows, whatever candidate bytes the twin was given.
inline void run_model(const Twin& t, const Inputs& in, evalmodel::Model& m) {
    if (t.kind == kEq) {
        m.eq_list(twin_eq_order(t.n), t.eq_tail_from);
        return;
    }
    if (t.n == 16) {
        m.factor_table = in.fac();
        m.factor_offsets = in.idx.data();
        m.offsets_per_row = entries_per_row(16, t.kind);
    }
    const unsigned char* rows = cluster_candidate_table(t.n, t.kind);
    const int count = cluster_list_size[t.n][t.kind];
    if (t.kind == kR)
        m.tail_list(rows, count, t.assoc);
    else
        m.list(rows, count, t.assoc);
}

// All nine floats bit for bit and the three bytes; the byte after the triple and the floats after
// the error untouched.
inline void expect_same(const Twin& t, int tier, const Record& r, const evalmodel::Model& m, const Record& seed,
                        const std::string& where) {
    for (int f = 0; f < 9; ++f) {
        uint32_t a, b;
        std::memcpy(&a, &r.best[f], 4);
        std::memcpy(&b, &m.best[f], 4);
        EXPECT_EQ(a, b) << t.name << " " << simdtest::tier_name(kTiers[tier]) << " float " << f << " (" << r.best[f]
                        << " vs model " << m.best[f] << "), " << where;
    }
    EXPECT_EQ(std::memcmp(r.ijk, m.ijk, 3), 0) << t.name << " " << simdtest::tier_name(kTiers[tier]) << " ijk "
                                               << bytes3(r.ijk) << " vs model " << bytes3(m.ijk) << ", " << where;
    EXPECT_EQ(r.ijk[3], seed.ijk[3]) << t.name << ": byte after the triple written";
    EXPECT_EQ(std::memcmp(r.best + 9, seed.best + 9, 3 * sizeof(float)), 0) << t.name << ": wrote past the error";
}

// Runs the twin and the model from the same seeded record; returns the twin's record.
inline Record check(const Twin& t, int tier, const unsigned char* buffer, const Record& seed, const std::string& where,
                    const unsigned char* cand_rows = nullptr, const float* factor_table = nullptr) {
    const Inputs in(t, buffer, cand_rows, factor_table);
    Record r = seed;
    evalmodel::Model m(t.n, in.buf.get(), model_tier(tier, t.n), seed.best, seed.ijk);
    run_twin(t, tier, in, r);
    run_model(t, in, m);
    expect_same(t, tier, r, m, seed, where);
    return r;
}

// `check` from a fresh record, from one already holding the list's best error (nothing is
// written) and from one between (the groups after the one that beats it still run).
inline Record check_from_three_seeds(const Twin& t, int tier, const unsigned char* buffer, const std::string& where) {
    const Record won = check(t, tier, buffer, fresh_seed(), where);
    Record same = fresh_seed();
    same.best[8] = won.best[8];
    check(t, tier, buffer, same, where);
    Record between = fresh_seed();
    between.best[8] = won.best[8] * 0.5f;
    check(t, tier, buffer, between, where);
    return won;
}

inline const DxtEncDsp& scalar_dsp() {
    static const DxtEncDsp dsp = clustertest::scalar_table();
    return dsp;
}

// The scalar builder's range sums of n weighted points given in order.
inline std::vector<unsigned char> range_sums(int n, const float (*points)[4]) {
    alignas(32) float pts[16][4] = {};
    std::memcpy(pts, points, sizeof(float) * 4 * n);
    alignas(32) float table[CLUSTER_RANGE_SUM_BYTES / sizeof(float)] = {};
    scalar_dsp().pc_cfv[n - 2](&pts[0][0], table);
    const auto* p = reinterpret_cast<const unsigned char*>(table);
    return std::vector<unsigned char>(p, p + buffer_bytes(n));
}

// Range sums of a random block of exactly n colours, through the scalar pipeline (sorted,
// weighted).
inline std::vector<unsigned char> random_buffer(std::mt19937& rng, int n, simdtest::Palette palette) {
    clustertest::Block b;
    const auto argb = simdtest::block_argb8(rng, n, palette);
    std::memcpy(b.argb, argb.data(), 64);
    const auto s = clustertest::sort_block(scalar_dsp(), b);
    if (s.n != n) std::abort();
    return range_sums(n, s.points);
}

// Every twin in each tier against its model on `trials` random blocks of its colour count, the
// palettes in turn, from the three seeds of check_from_three_seeds.
inline void expect_twins_equal_models_on_random_blocks(const std::vector<Twin>& twins, int trials) {
    for (int tier = 0; tier < 2; ++tier) {
        if (!simdtest::tier_runs(kTiers[tier])) continue;
        for (const Twin& t : twins)
            for (int trial = 0; trial < trials; ++trial) {
                const uint32_t seed = simdtest::base_seed() + 104729u * t.n + 1009u * t.kind + trial;
                std::mt19937 rng(seed);
                const auto buf = random_buffer(rng, t.n, kPalettes[trial % 4]);
                check_from_three_seeds(t, tier, buf.data(), simdtest::rerun(seed));
            }
    }
}

// Black colours with a block's weights: every candidate of every list scores exactly 0, so the
// first row (the first i for two-end lists) wins a fresh record, and a record already at 0 keeps
// its bytes.
inline void expect_first_of_equal_errors_wins(const std::vector<Twin>& twins) {
    for (int tier = 0; tier < 2; ++tier) {
        if (!simdtest::tier_runs(kTiers[tier])) continue;
        for (const Twin& t : twins) {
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

// A list whose buffer positions are built in: of its offset table it reads only entry
// `read_entry` (-1: nothing, so a null pointer will do), and per group of four the bytes of the
// winner's (i, j, k) that it reads from its row ('x') or holds as constants ('-'; that byte of
// the row is never read). No groups: all three bytes of every row are read.
struct BuiltIn {
    const char* twin;
    int read_entry;
    std::vector<std::string> groups;
};

inline Record run_from_fresh(const Twin& t, int tier, const Inputs& in, const long* idx, const unsigned char* cand) {
    Record r = fresh_seed();
    reinterpret_cast<DxtEncSplitEvalFn>(t.fn[tier])(r.best, r.ijk, in.buf.get(), idx, cand);
    return r;
}

// Each list on random blocks with its own tables, then with offset tables it must not read (a
// null pointer, a zeroed table, a table of offsets far outside any buffer, another list's
// table; the entry it reads kept) and with its rows' built-in bytes overwritten: every record
// bit for bit the same. Runs until every group that builds bytes in has won a block.
inline void expect_results_independent_of_tables(const std::vector<Twin>& twins, const std::vector<BuiltIn>& lists) {
    for (int tier = 0; tier < 2; ++tier) {
        if (!simdtest::tier_runs(kTiers[tier])) continue;
        for (const BuiltIn& l : lists) {
            const Twin* t = nullptr;
            for (const Twin& x : twins)
                if (std::strcmp(x.name, l.twin) == 0) t = &x;
            ASSERT_NE(t, nullptr) << l.twin;
            const int rows = cluster_list_size[t->n][t->kind];
            const size_t entries = size_t(rows) * entries_per_row(t->n, t->kind);
            std::vector<std::vector<long>> tables = {std::vector<long>(entries, 0),
                                                     std::vector<long>(entries, 1L << 40)};
            const long* other = cluster_offset_table(t->n == 2 ? 3 : t->n - 1, k0z);
            if (l.read_entry < 0) tables.emplace_back(other, other + entries_per_row(t->n - 1, k0z) * 4);
            const long* own = cluster_offset_table(t->n, t->kind);
            for (auto& tb : tables) {
                tb.resize(std::max(tb.size(), entries), 0);
                if (l.read_entry >= 0) tb[l.read_entry] = own[l.read_entry];
            }
            std::vector<unsigned char> cand(cluster_candidate_table(t->n, t->kind),
                                            cluster_candidate_table(t->n, t->kind) + 3 * rows);
            std::vector<bool> won(l.groups.size(), false);
            for (size_t g = 0; g < l.groups.size(); ++g) {
                won[g] = l.groups[g] == "xxx";
                for (int x = 0; x < 3; ++x)
                    if (l.groups[g][x] == '-')
                        for (int row = 0; row < 4; ++row) cand[3 * (4 * g + row) + x] = 0xEE;
            }
            for (int trial = 0; trial < 2000; ++trial) {
                if (trial >= 40 && std::find(won.begin(), won.end(), false) == won.end()) break;
                const uint32_t seed = simdtest::base_seed() + 7919u * t->n + 131u * t->kind + trial;
                std::mt19937 rng(seed);
                const auto buf = random_buffer(rng, t->n, kPalettes[trial % 4]);
                const Inputs in(*t, buf.data());
                const Record want = run_from_fresh(*t, tier, in, in.idx.data(), in.cand.data());
                const std::string where = std::string(t->name) + " " + simdtest::tier_name(kTiers[tier]) + ", " +
                                          simdtest::rerun(seed);
                auto expect_want = [&](const Record& got, const std::string& what) {
                    EXPECT_TRUE(std::memcmp(got.best, want.best, sizeof got.best) == 0 &&
                                std::memcmp(got.ijk, want.ijk, sizeof got.ijk) == 0)
                        << what << ": ijk " << bytes3(got.ijk) << " vs " << bytes3(want.ijk) << ", " << where;
                };
                if (l.read_entry < 0) expect_want(run_from_fresh(*t, tier, in, nullptr, in.cand.data()), "null offsets");
                for (size_t x = 0; x < tables.size(); ++x)
                    expect_want(run_from_fresh(*t, tier, in, tables[x].data(), in.cand.data()),
                                "foreign offset table " + std::to_string(x));
                if (l.groups.empty()) continue;
                expect_want(run_from_fresh(*t, tier, in, in.idx.data(), cand.data()), "built-in bytes overwritten");
                for (int row = 0; row < rows; ++row)
                    if (std::memcmp(want.ijk, &in.cand[3 * row], 3) == 0) {
                        won[row / 4] = true;
                        break;
                    }
            }
            for (size_t g = 0; g < won.size(); ++g) EXPECT_TRUE(won[g]) << t->name << ": no block won group " << g;
        }
    }
}

inline unsigned slot_of(int n, Kind kind) {
    if (n == 16) return kind == kEq ? DXTENC_SLOT_LKCF16_EQ : DXTENC_SLOT_LKCF16_2Z + kind;
    const unsigned base = kind == kEq    ? DXTENC_SLOT_LKCF_EQ
                          : kind == k2z ? DXTENC_SLOT_LKCF_2Z
                          : kind == k1z ? DXTENC_SLOT_LKCF_1Z
                          : kind == k0z ? DXTENC_SLOT_LKCF_0Z
                                        : DXTENC_SLOT_LKCF_R;
    return base + unsigned(n - 2);
}

// The scalar table with the given evaluators replaced by one tier's twins.
inline DxtEncDsp tier_table(const std::vector<Twin>& twins, int tier) {
    DxtEncDsp dsp = clustertest::scalar_table();
    for (const Twin& t : twins) dxtenc_dsp_set_slot(&dsp, slot_of(t.n, t.kind), t.fn[tier]);
    return dsp;
}

// The whole search with one tier's twins against the brute force, on the block of a case seed.
inline void expect_search_reaches_brute_force(const DxtEncDsp& dsp, int n, uint32_t seed, bool near_grey) {
    clustertest::expect_search_reaches_brute_force(dsp, n, seed, near_grey, simdtest::rerun(seed));
}

struct Encoded {
    std::vector<unsigned char> blocks;
    double psnr;
};

// A Slow DXT1 frame under the permission word, and its PSNR over the colour channels.
inline Encoded encode_slow_dxt1(const std::vector<unsigned char>& px, int w, int h, uint32_t word) {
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
            clustertest::decode_dxt1(&e.blocks[8 * (size_t(by) * (w / 4) + bx)], rgb);
            for (int p = 0; p < 16; ++p)
                for (int x = 0; x < 3; ++x) {
                    const double d = double(rgb[p][x]) - px[(size_t(by * 4 + p / 4) * w + bx * 4 + p % 4) * 4 + 1 + x];
                    sq += d * d;
                }
        }
    e.psnr = 10 * std::log10(255.0 * 255.0 / (sq / (double(w) * h * 3)));
    return e;
}

// The frame encoded Slow with the AVX twins (word 0x28) and the AVX + FMA3 twins (0x68) against
// the scalar encoder: at most one block in 25 differs and the PSNR stays within 0.05 dB.
inline void expect_slow_frame_near_scalar(const std::vector<unsigned char>& px, int w, int h) {
    const Encoded scalar = encode_slow_dxt1(px, w, h, 0);
    const struct {
        uint32_t word;
        DxtEncSimdTier tier;
    } words[] = {{0x28, DXTENC_TIER_AVX}, {0x68, DXTENC_TIER_AVX_FMA3}};
    for (const auto& wd : words) {
        if (!simdtest::tier_runs(wd.tier)) continue;
        const Encoded simd = encode_slow_dxt1(px, w, h, wd.word);
        int differ = 0;
        const int blocks = int(scalar.blocks.size() / 8);
        for (int b = 0; b < blocks; ++b) differ += std::memcmp(&scalar.blocks[8 * b], &simd.blocks[8 * b], 8) != 0;
        EXPECT_LE(differ, blocks / 25) << "word 0x" << std::hex << wd.word;
        EXPECT_NEAR(simd.psnr, scalar.psnr, 0.05) << "word 0x" << std::hex << wd.word;
        std::printf("word 0x%x: %d of %d blocks differ, PSNR %.3f dB (scalar %.3f dB)\n", wd.word, differ, blocks,
                    simd.psnr, scalar.psnr);
    }
}

}  // namespace evaltest
