// The SIMD evaluators of 7 to 11 colours against the tier model (eval_model.h), bit for bit on the
// nine floats of the best record and the three bytes, over range-sum buffers of random blocks with
// exactly N colours and over planted buffers (ties, the remainders, the shared 1z offset rows,
// equal candidates of two lists); then the whole search against a brute force and a frame of
// 7 to 11 colours per block against the scalar encoder.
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
    const char* name;
};

// No-empty lists: rows [ll_from, ll_to] add (S0 + 2S/3) + S/3 and (S/3 + 2S/3) + S3, rows
// [rr_from, rr_to] S0 + (2S/3 + S/3) and S/3 + (2S/3 + S3); the others as the scalar evaluators.
evalmodel::AssocFn no_empty_assoc(int ll_from, int ll_to, int rr_from, int rr_to) {
    return [=](int row) {
        if (row >= ll_from && row <= ll_to) return RowAssoc{Assoc::Left, Assoc::Left};
        if (row >= rr_from && row <= rr_to) return RowAssoc{Assoc::Right, Assoc::Right};
        return evalmodel::scalar_assoc(row);
    };
}

const std::vector<Twin>& twins() {
    using simdtest::any;
    const auto S = evalmodel::scalar_assoc;
#define ZI_TWIN(n, kind, name, assoc) {n, kind, {any(zi_##name##_avx), any(zi_##name##_avx_fma3)}, assoc, #name}
    static const std::vector<Twin> t = {
        ZI_TWIN(7, kEq, lkcfeq_7, nullptr),
        ZI_TWIN(7, k2z, lkcf7_2z, S),
        ZI_TWIN(7, k1z, lkcf7_1z, S),
        // (1,2,3..6), then (1..4,5,6).
        ZI_TWIN(7, k0z, lkcf7_0z, no_empty_assoc(20, 23, 24, 27)),
        ZI_TWIN(7, kR, lkcf7_r, S),
        ZI_TWIN(8, kEq, lkcfeq_8, nullptr),
        ZI_TWIN(8, k2z, lkcf8_2z, S),
        ZI_TWIN(8, k1z, lkcf8_1z, S),
        // Groups 6 to 8 share i and j; group 9 is (6,6,7), (1..3,6,7).
        ZI_TWIN(8, k0z, lkcf8_0z, no_empty_assoc(20, 31, 32, 35)),
        ZI_TWIN(8, kR, lkcf8_r, S),
        ZI_TWIN(9, kEq, lkcfeq_9, nullptr),
        ZI_TWIN(9, k2z, lkcf9_2z, S),
        ZI_TWIN(9, k1z, lkcf9_1z, S),
        // Groups 1 to 6 share i and j; groups 7 and 8 are (1..4,j,8).
        ZI_TWIN(9, k0z, lkcf9_0z, no_empty_assoc(0, 23, 24, 31)),
        ZI_TWIN(10, kEq, lkcfeq_10, nullptr),
        ZI_TWIN(10, k2z, lkcf10_2z, S),
        ZI_TWIN(10, k1z, lkcf10_1z, S),
        ZI_TWIN(10, k0z, lkcf10_0z, no_empty_assoc(4, 43, 44, 55)),
        ZI_TWIN(10, kR, lkcf10_r, S),
        ZI_TWIN(11, kEq, lkcfeq_11, nullptr),
        ZI_TWIN(11, k2z, lkcf11_2z, S),
        ZI_TWIN(11, k1z, lkcf11_1z, S),
        ZI_TWIN(11, k0z, lkcf11_0z, no_empty_assoc(12, 75, 76, 91)),
        ZI_TWIN(11, kR, lkcf11_r, S),
    };
#undef ZI_TWIN
    return t;
}

const Twin& twin(int n, Kind kind) {
    for (const Twin& t : twins())
        if (t.n == n && t.kind == kind) return t;
    std::abort();
}

const DxtEncSimdTier kTiers[2] = {DXTENC_TIER_AVX, DXTENC_TIER_AVX_FMA3};
Tier model_tier(int t) { return t == 0 ? Tier::avx() : Tier::avx_fma3(); }

int entries_per_row(Kind k) { return k == k2z ? 3 : k == k1z ? 4 : 5; }

size_t buffer_bytes(int n) {
    const size_t r = size_t(n) * (n + 1) / 2;
    return 48 * r + 4 * (r + 1);
}

// Heap copies of exactly the bytes a kernel may read, so that the sanitizer build catches any
// read beyond them: the range-sum buffer (32-byte aligned) and the list's rows (or given rows).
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
            const long* o = cluster_offset_table(t.n, t.kind);
            const unsigned char* c = cluster_candidate_table(t.n, t.kind);
            idx.assign(o, o + rows * entries_per_row(t.kind));
            cand.assign(c, c + 3 * rows);
        }
    }
};

struct Record {
    alignas(16) float best[12];
    unsigned char ijk[4];
};

Record fresh_seed() {
    // Fourth lanes and the floats after the error hold markers: a winner must write +0 in the
    // former and leave the latter alone.
    Record s{{0.0f, 0.0f, 0.0f, 7.0f, 0.0f, 0.0f, 0.0f, -3.0f, FLT_MAX, 11.0f, 12.0f, 13.0f}, {0, 0, 1, 0xEE}};
    return s;
}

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
        m.eq_list(order);
    } else if (t.kind == kR) {
        m.tail_list(cluster_candidate_table(t.n, t.kind), cluster_list_size[t.n][t.kind], t.assoc);
    } else {
        m.list(cluster_candidate_table(t.n, t.kind), cluster_list_size[t.n][t.kind], t.assoc);
    }
}

void expect_same(const Twin& t, int tier, const Record& r, const Model& m, const Record& seed,
                 const std::string& where) {
    for (int f = 0; f < 9; ++f) {
        uint32_t a, b;
        std::memcpy(&a, &r.best[f], 4);
        std::memcpy(&b, &m.best[f], 4);
        EXPECT_EQ(a, b) << t.name << " " << simdtest::tier_name(kTiers[tier]) << " float " << f << " (" << r.best[f]
                        << " vs model " << m.best[f] << "), " << where;
    }
    EXPECT_EQ(std::memcmp(r.ijk, m.ijk, 3), 0) << t.name << " " << simdtest::tier_name(kTiers[tier]) << " ijk "
                                               << int(r.ijk[0]) << "," << int(r.ijk[1]) << "," << int(r.ijk[2])
                                               << " vs model " << int(m.ijk[0]) << "," << int(m.ijk[1]) << ","
                                               << int(m.ijk[2]) << ", " << where;
    EXPECT_EQ(r.ijk[3], seed.ijk[3]) << t.name << ": byte after the triple written";
    EXPECT_EQ(std::memcmp(r.best + 9, seed.best + 9, 3 * sizeof(float)), 0) << t.name << ": wrote past the error";
}

// Runs the twin and the model from the same seeded record; returns the twin's record.
Record check(const Twin& t, int tier, const unsigned char* buffer, const Record& seed, const std::string& where) {
    const Inputs in(t, buffer);
    Record r = seed;
    Model m(t.n, in.buf.get(), model_tier(tier), seed.best, seed.ijk);
    run_twin(t, tier, in, r);
    run_model(t, m);
    expect_same(t, tier, r, m, seed, where);
    return r;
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

// Byte offsets in the buffer of n colours: part p of the record of [s, e), and its tail float.
long part_at(int n, int s, int e, int p) {
    const long pos = long(s) * n - long(s) * (s - 1) / 2 + (e - s);
    return 48 * (s == 0 ? pos : pos - 1) + 16 * p;
}
long tail_at(int n, int s, int e) {
    return 48L * n * (n + 1) / 2 + 4 * (long(s) * n - long(s) * (s - 1) / 2 + (e - s));
}
// Gives the range [s, e) the record and tail float of [from_s, from_e).
void copy_range(std::vector<unsigned char>& b, int n, int s, int e, int from_s, int from_e) {
    std::memcpy(&b[part_at(n, s, e, 0)], &b[part_at(n, from_s, from_e, 0)], 48);
    std::memcpy(&b[tail_at(n, s, e)], &b[tail_at(n, from_s, from_e)], 4);
}

const simdtest::Palette kPalettes[4] = {simdtest::Palette::Random, simdtest::Palette::NearGrey,
                                        simdtest::Palette::TwoClusters, simdtest::Palette::Collinear};

}  // namespace

TEST(Eval7to11, EveryTwinEqualsItsTierModelOnRandomBlocks) {
    for (int tier = 0; tier < 2; ++tier) {
        if (!simdtest::tier_available(kTiers[tier])) continue;
        for (const Twin& t : twins())
            for (int trial = 0; trial < 300; ++trial) {
                const uint32_t seed = simdtest::base_seed() + 104729u * t.n + 1009u * t.kind + trial;
                std::mt19937 rng(seed);
                const auto buf = random_buffer(rng, t.n, kPalettes[trial % 4]);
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

TEST(Eval7to11, OfEqualErrorsTheFirstCandidateWins) {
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

TEST(Eval7to11, TwoEndListsKeepTheSmallerOfEqualSplits) {
    // Equal inputs for two splits i < i2 (same records of [0, i) and [i, N)): the smaller wins,
    // within a group, across a group and the pair after it, and across groups.
    const struct {
        int n, i, i2;
    } cases[] = {{7, 1, 4}, {7, 4, 5}, {7, 5, 6}, {8, 4, 5}, {8, 6, 7}, {9, 2, 3}, {9, 4, 8},
                 {10, 4, 5}, {10, 6, 7}, {10, 8, 9}, {11, 5, 6}, {11, 6, 7}, {11, 9, 10}};
    for (int tier = 0; tier < 2; ++tier) {
        if (!simdtest::tier_available(kTiers[tier])) continue;
        for (const auto& c : cases) {
            std::mt19937 rng(simdtest::base_seed() + 77u * c.n + c.i2);
            auto buf = random_buffer(rng, c.n, simdtest::Palette::TwoClusters);
            copy_range(buf, c.n, 0, c.i2, 0, c.i);
            copy_range(buf, c.n, c.i2, c.n, c.i, c.n);
            // Make those two the best: far heavier weight lanes than any other split.
            for (const int s : {c.i, c.i2}) {
                for (const long at : {part_at(c.n, 0, s, 0), part_at(c.n, s, c.n, 0)}) {
                    float* v = reinterpret_cast<float*>(&buf[at]);
                    for (int l = 0; l < 4; ++l) v[l] *= 64.0f;
                }
            }
            const Record r = check(twin(c.n, kEq), tier, buf.data(), fresh_seed(), "planted equal splits");
            EXPECT_EQ(r.ijk[0], c.i) << "N " << c.n << ", " << c.i << " against " << c.i2;
            EXPECT_EQ(r.ijk[2], c.i) << "N " << c.n;
        }
    }
}

TEST(Eval7to11, RemainderListsScoreTheirRowsInOrder) {
    for (int tier = 0; tier < 2; ++tier) {
        if (!simdtest::tier_available(kTiers[tier])) continue;
        // Eleven colours: (9,11,11) and (10,11,11) with equal inputs; the first stays.
        {
            std::mt19937 rng(simdtest::base_seed() + 11);
            auto buf = random_buffer(rng, 11, simdtest::Palette::Random);
            copy_range(buf, 11, 0, 10, 0, 9);
            copy_range(buf, 11, 10, 11, 9, 11);
            const Record r = check(twin(11, kR), tier, buf.data(), fresh_seed(), "equal remainder rows");
            EXPECT_EQ(r.ijk[0] * 100 + r.ijk[1] * 10 + r.ijk[2], 9 * 100 + 11 * 10 + 11);
        }
        // Ten colours: one row, (5,6,9); a second row given after it is never scored.
        {
            std::mt19937 rng(simdtest::base_seed() + 10);
            const auto buf = random_buffer(rng, 10, simdtest::Palette::Random);
            const Twin& t = twin(10, kR);
            Inputs in(t, buf.data());
            ASSERT_EQ(in.cand.size(), 3u);
            EXPECT_EQ(in.cand[0] * 100 + in.cand[1] * 10 + in.cand[2], 5 * 100 + 6 * 10 + 9);
            // A decoy row after it: the no-empty row that beats (5,6,9) by most. Were it scored,
            // it would win.
            Record lone = fresh_seed();
            Model m59(10, in.buf.get(), model_tier(tier).tail(), lone.best, lone.ijk);
            m59.tail_list(in.cand.data(), 1);
            const unsigned char* rows0z = cluster_candidate_table(10, k0z);
            int decoy = -1;
            float least = m59.best[8];
            for (int row = 0; row < cluster_list_size[10][k0z]; ++row) {
                Record s0 = fresh_seed();
                Model one(10, in.buf.get(), model_tier(tier).tail(), s0.best, s0.ijk);
                one.tail_list(rows0z + 3 * row, 1);
                if (one.best[8] < least) least = one.best[8], decoy = row;
            }
            ASSERT_GE(decoy, 0);
            in.idx.insert(in.idx.end(), cluster_offset_table(10, k0z) + 5 * decoy, cluster_offset_table(10, k0z) + 5 * decoy + 5);
            in.cand.insert(in.cand.end(), rows0z + 3 * decoy, rows0z + 3 * decoy + 3);
            Record r = fresh_seed();
            Model m(10, in.buf.get(), model_tier(tier), r.best, r.ijk);
            run_twin(t, tier, in, r);
            m.tail_list(cluster_candidate_table(10, kR), 1);
            expect_same(t, tier, r, m, fresh_seed(), "remainder of 10 with a decoy row after it");
            EXPECT_EQ(r.ijk[0], 5);
        }
    }
}

TEST(Eval7to11, SharedOneEmptyOffsetRowsFeedTheirOwnCandidates) {
    // With 10 and 11 colours the x0xx row (s,s,t) and the xx0x row (s,t,t) a run later hold the
    // same offsets; the run decides which part of [s,t) feeds the alpha sum. Evaluating the xx0x
    // rows as their x0xx twins gives another winner on many blocks; the twins must give the own.
    for (int n : {10, 11}) {
        const int rows = cluster_list_size[n][k1z], run = rows / 4;
        const long* o = cluster_offset_table(n, k1z);
        const unsigned char* c = cluster_candidate_table(n, k1z);
        for (int r = 0; r < run; ++r) {
            EXPECT_EQ(std::memcmp(o + 4 * r, o + 4 * (r + run), 4 * sizeof(long)), 0) << "N " << n << " row " << r;
            EXPECT_EQ(c[3 * r], c[3 * (r + run)]);
        }
        // The wrong reading: rows of the xx0x run scored as the x0xx candidate of their offsets.
        std::vector<unsigned char> wrong(c, c + 3 * rows);
        for (int r = run; r < 2 * run; ++r) wrong[3 * r + 1] = wrong[3 * r];
        for (int tier = 0; tier < 2; ++tier) {
            if (!simdtest::tier_available(kTiers[tier])) continue;
            int told_apart = 0;
            for (int trial = 0; trial < 200; ++trial) {
                const uint32_t seed = simdtest::base_seed() + 5003u * n + trial;
                std::mt19937 rng(seed);
                const auto buf = random_buffer(rng, n, kPalettes[trial % 4]);
                Record seed_rec = fresh_seed();
                Model w(n, buf.data(), model_tier(tier), seed_rec.best, seed_rec.ijk);
                w.list(wrong.data(), rows);
                const Record r = check(twin(n, k1z), tier, buf.data(), seed_rec, simdtest::rerun(seed));
                told_apart += std::memcmp(r.best, w.best, 9 * sizeof(float)) != 0;
            }
            EXPECT_GT(told_apart, 20) << "N " << n << ": the two readings should often differ";
        }
    }
}

TEST(Eval7to11, EightColoursOneEmptyCandidateStaysAgainstAnEqualNoEmptyListOne) {
    // (0,0,7) in the 1z list and (0,0,5) in the 0z list with the same sums: after the whole
    // search (0,0,7) stays. Colours 0 to 4 are one colour P, colours 5 and 6 weigh nothing and
    // colour 7 is Q, so [0,5) and [0,7) sum alike, as do [5,8) and [7,8); P a third of the way
    // from b to a fits exactly with ends on the grid, which no split keeping P apart from the
    // third cluster does.
    // Ends a = (10, 40, 5) and b = (26, 11, 20) on the grid; P = (a + 2b) / 3 lies off it.
    const float P[3] = {62.0f / 93, 62.0f / 189, 45.0f / 93}, Q[3] = {26.0f / 31, 11.0f / 63, 20.0f / 31};
    alignas(32) float pts[8][4];
    for (int c = 0; c < 8; ++c) {
        const float w = c < 5 ? 1.0f : c < 7 ? 0.0f : 3.0f;
        for (int x = 0; x < 3; ++x) pts[c][x] = w * (c < 7 ? P[x] : Q[x]);
        pts[c][3] = w;
    }
    const DxtEncDsp dsp = clustertest::scalar_table();
    alignas(32) float table[CLUSTER_RANGE_SUM_BYTES / sizeof(float)] = {};
    dsp.pc_cfv[6](&pts[0][0], table);
    const std::vector<unsigned char> buf(reinterpret_cast<unsigned char*>(table),
                                         reinterpret_cast<unsigned char*>(table) + buffer_bytes(8));
    for (int tier = 0; tier < 2; ++tier) {
        if (!simdtest::tier_available(kTiers[tier])) continue;
        Record e0 = fresh_seed(), e1 = fresh_seed();
        Model lone7(8, buf.data(), model_tier(tier), e0.best, e0.ijk), lone5(8, buf.data(), model_tier(tier), e1.best, e1.ijk);
        lone7.split(0, 0, 7, evalmodel::scalar_assoc(0), model_tier(tier));
        lone5.split(0, 0, 5, evalmodel::scalar_assoc(0), model_tier(tier));
        ASSERT_EQ(lone7.best[8], lone5.best[8]);
        // The whole search, twin by twin on one record.
        Record r = fresh_seed();
        for (Kind k : {kEq, k2z, k1z, k0z, kR}) {
            const Twin& t = twin(8, k);
            const Record before = r;
            r = check(t, tier, buf.data(), before, "planted (0,0,7) against (0,0,5)");
            if (k == k1z) {
                ASSERT_EQ(r.ijk[0] * 100 + r.ijk[1] * 10 + r.ijk[2], 7) << "the 1z list finds (0,0,7)";
            }
        }
        EXPECT_EQ(r.ijk[0] * 100 + r.ijk[1] * 10 + r.ijk[2], 7) << simdtest::tier_name(kTiers[tier]);
        EXPECT_EQ(r.best[8], lone7.best[8]);
    }
}

namespace {

// The scalar table with the evaluators of 7 to 11 colours replaced by one tier's twins.
DxtEncDsp tier_table(int tier) {
    DxtEncDsp dsp = clustertest::scalar_table();
    for (const Twin& t : twins()) {
        const unsigned base = t.kind == kEq   ? DXTENC_SLOT_LKCF_EQ
                              : t.kind == k2z ? DXTENC_SLOT_LKCF_2Z
                              : t.kind == k1z ? DXTENC_SLOT_LKCF_1Z
                              : t.kind == k0z ? DXTENC_SLOT_LKCF_0Z
                                              : DXTENC_SLOT_LKCF_R;
        dxtenc_dsp_set_slot(&dsp, base + unsigned(t.n - 2), t.fn[tier]);
    }
    return dsp;
}

}  // namespace

TEST(Eval7to11, SearchReachesTheBruteForceMinimumInEachTier) {
    for (int tier = 0; tier < 2; ++tier) {
        if (!simdtest::tier_available(kTiers[tier])) continue;
        const DxtEncDsp dsp = tier_table(tier);
        for (int n = 7; n <= 11; ++n)
            for (int trial = 0; trial < 100; ++trial) {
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

// A palette frame: every 4x4 block holds exactly 7 to 11 distinct colours of one palette kind.
std::vector<unsigned char> palette_frame(int w, int h) {
    std::vector<unsigned char> px(size_t(w) * h * 4);
    std::mt19937 rng(71);
    for (int by = 0; by < h / 4; ++by)
        for (int bx = 0; bx < w / 4; ++bx) {
            const int blk = by * (w / 4) + bx;
            const auto argb = simdtest::block_argb8(rng, 7 + blk % 5, kPalettes[(blk / 5) % 4]);
            for (int p = 0; p < 16; ++p)
                std::memcpy(&px[(size_t(by * 4 + p / 4) * w + bx * 4 + p % 4) * 4], &argb[4 * p], 4);
        }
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

TEST(Eval7to11, SlowFrameOfSevenToElevenColoursPerBlockMatchesTheScalarEncoder) {
    const int w = 160, h = 160;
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
        // Only near ties (errors apart in the last bits) may be settled the other way.
        EXPECT_LE(differ, blocks / 25) << "word 0x" << std::hex << wd.word;
        EXPECT_NEAR(simd.psnr, scalar.psnr, 0.05) << "word 0x" << std::hex << wd.word;
        std::printf("word 0x%x: %d of %d blocks differ, PSNR %.3f dB (scalar %.3f dB)\n", wd.word, differ, blocks,
                    simd.psnr, scalar.psnr);
    }
}
