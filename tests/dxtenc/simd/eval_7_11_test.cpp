// The SIMD evaluators of 7 to 11 colours against the tier model (eval_model.h), bit for bit on the
// nine floats of the best record and the three bytes, over range-sum buffers of random blocks with
// exactly N colours and over planted buffers (ties, the remainders, the shared 1z offset rows,
// equal candidates of two lists); then the whole search against a brute force and a frame of
// 7 to 11 colours per block against the scalar encoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "dxtenc/simd/zi_eval.h"
#include "eval_test_support.h"

namespace {

using namespace evaltest;
using evalmodel::Assoc;
using evalmodel::Model;
using evalmodel::RowAssoc;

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
#define ZI_TWIN(n, kind, name, assoc) {n, kind, {any(zi_##name##_avx), any(zi_##name##_avx_fma3)}, assoc, kNoTail, #name}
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

const Twin& twin(int n, Kind kind) { return find_twin(twins(), n, kind); }

}  // namespace

TEST(Eval7to11, EveryTwinEqualsItsTierModelOnRandomBlocks) {
    expect_twins_equal_models_on_random_blocks(twins(), 300);
}

TEST(Eval7to11, OfEqualErrorsTheFirstCandidateWins) {
    expect_first_of_equal_errors_wins(twins());
}

TEST(Eval7to11, TwoEmptyListsOfSevenAndEightReadNoOffsetTable) {
    // Groups (0,0,m) (0,m,m) (0,m,N) (m,m,N) (m,N,N): the bytes every row of a group shares
    // are built in.
    const std::vector<std::string> groups = {"--x", "-xx", "-x-", "x--", "x--"};
    expect_results_independent_of_tables(twins(), {{"lkcf7_2z", -1, groups}, {"lkcf8_2z", -1, groups}});
}

TEST(Eval7to11, TwoEndListsKeepTheSmallerOfEqualSplits) {
    // Equal inputs for two splits i < i2 (same records of [0, i) and [i, N)): the smaller wins,
    // within a group, across a group and the pair after it, and across groups.
    const struct {
        int n, i, i2;
    } cases[] = {{7, 1, 4}, {7, 4, 5}, {7, 5, 6}, {8, 4, 5}, {8, 6, 7}, {9, 2, 3}, {9, 4, 8},
                 {10, 4, 5}, {10, 6, 7}, {10, 8, 9}, {11, 5, 6}, {11, 6, 7}, {11, 9, 10}};
    for (int tier = 0; tier < 2; ++tier) {
        if (!simdtest::tier_runs(kTiers[tier])) continue;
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
        if (!simdtest::tier_runs(kTiers[tier])) continue;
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
            Model m59(10, in.buf.get(), model_tier(tier, 10).tail(), lone.best, lone.ijk);
            m59.tail_list(in.cand.data(), 1);
            const unsigned char* rows0z = cluster_candidate_table(10, k0z);
            int decoy = -1;
            float least = m59.best[8];
            for (int row = 0; row < cluster_list_size[10][k0z]; ++row) {
                Record s0 = fresh_seed();
                Model one(10, in.buf.get(), model_tier(tier, 10).tail(), s0.best, s0.ijk);
                one.tail_list(rows0z + 3 * row, 1);
                if (one.best[8] < least) least = one.best[8], decoy = row;
            }
            ASSERT_GE(decoy, 0);
            in.idx.insert(in.idx.end(), cluster_offset_table(10, k0z) + 5 * decoy, cluster_offset_table(10, k0z) + 5 * decoy + 5);
            in.cand.insert(in.cand.end(), rows0z + 3 * decoy, rows0z + 3 * decoy + 3);
            Record r = fresh_seed();
            Model m(10, in.buf.get(), model_tier(tier, 10), r.best, r.ijk);
            run_twin(t, tier, in, r);
            m.tail_list(cluster_candidate_table(10, kR), 1);
            expect_same(t, tier, r, m, fresh_seed(), "remainder of 10 with a decoy row after it");
            EXPECT_EQ(r.ijk[0], 5);
        }
    }
}

TEST(Eval7to11, RemainderTablesHoldTheRowsOfTheirCandidates) {
    // The 10 and 11 colour kernels build these rows in and the model reads the layout of the
    // candidate bytes: each row must be that layout (an empty cluster at the zero record), and
    // the candidates those of the lists.
    const struct {
        int n;
        unsigned char rows[6];
    } lists[] = {{7, {3, 4, 5, 3, 4, 6}}, {8, {1, 2, 7, 3, 4, 7}}, {10, {5, 6, 9}}, {11, {9, 11, 11, 10, 11, 11}}};
    for (const auto& l : lists) {
        const int count = cluster_list_size[l.n][kR];
        ASSERT_EQ(count, l.n == 10 ? 1 : 2) << "N " << l.n;
        const unsigned char* c = cluster_candidate_table(l.n, kR);
        const long* o = cluster_offset_table(l.n, kR);
        EXPECT_EQ(std::memcmp(c, l.rows, 3 * count), 0) << "N " << l.n;
        for (int r = 0; r < count; ++r) {
            const int n = l.n, i = c[3 * r], j = c[3 * r + 1], k = c[3 * r + 2];
            const long want[5] = {i > 0 ? part_at(n, 0, i, 0) : 0, j > i ? part_at(n, i, j, 1) : 16,
                                  k > j ? part_at(n, j, k, 1) : 16, n > k ? part_at(n, k, n, 0) : 0,
                                  k > i ? tail_at(n, i, k) : tail_at(n, 0, 0)};
            for (int e = 0; e < 5; ++e) EXPECT_EQ(o[5 * r + e], want[e]) << "N " << n << " row " << r << " entry " << e;
        }
    }
}

TEST(Eval7to11, EightColourRemainderScoresTheRowsItIsGiven) {
    // The 7 and 8 colour remainders read their rows: given the 7 colour rows and buffer, the
    // 8 colour kernel scores (3,4,5) and (3,4,6) as the 7 colour one does (and reads nothing
    // beyond that buffer: the sanitizer build checks).
    Twin eight_as_seven = twin(7, kR);
    std::copy(std::begin(twin(8, kR).fn), std::end(twin(8, kR).fn), std::begin(eight_as_seven.fn));
    eight_as_seven.name = "lkcf8_r on 7 colours";
    for (int tier = 0; tier < 2; ++tier) {
        if (!simdtest::tier_runs(kTiers[tier])) continue;
        for (int trial = 0; trial < 100; ++trial) {
            const uint32_t seed = simdtest::base_seed() + 7800u + trial;
            std::mt19937 rng(seed);
            const auto buf = random_buffer(rng, 7, kPalettes[trial % 4]);
            check_from_three_seeds(eight_as_seven, tier, buf.data(), simdtest::rerun(seed));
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
            if (!simdtest::tier_runs(kTiers[tier])) continue;
            int told_apart = 0;
            for (int trial = 0; trial < 200; ++trial) {
                const uint32_t seed = simdtest::base_seed() + 5003u * n + trial;
                std::mt19937 rng(seed);
                const auto buf = random_buffer(rng, n, kPalettes[trial % 4]);
                Record seed_rec = fresh_seed();
                Model w(n, buf.data(), model_tier(tier, n), seed_rec.best, seed_rec.ijk);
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
    const auto buf = range_sums(8, pts);
    for (int tier = 0; tier < 2; ++tier) {
        if (!simdtest::tier_runs(kTiers[tier])) continue;
        Record e0 = fresh_seed(), e1 = fresh_seed();
        Model lone7(8, buf.data(), model_tier(tier, 8), e0.best, e0.ijk), lone5(8, buf.data(), model_tier(tier, 8), e1.best, e1.ijk);
        lone7.split(0, 0, 7, evalmodel::scalar_assoc(0), model_tier(tier, 8));
        lone5.split(0, 0, 5, evalmodel::scalar_assoc(0), model_tier(tier, 8));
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

TEST(Eval7to11, SearchReachesTheBruteForceMinimumInEachTier) {
    for (int tier = 0; tier < 2; ++tier) {
        if (!simdtest::tier_runs(kTiers[tier])) continue;
        const DxtEncDsp dsp = tier_table(twins(), tier);
        for (int n = 7; n <= 11; ++n)
            for (int trial = 0; trial < 100; ++trial)
                ASSERT_NO_FATAL_FAILURE(
                    expect_search_reaches_brute_force(dsp, n, simdtest::base_seed() + 3000u * n + trial, trial % 3 == 2));
    }
}

namespace {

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

}  // namespace

TEST(Eval7to11, SlowFrameOfSevenToElevenColoursPerBlockMatchesTheScalarEncoder) {
    const int w = 160, h = 160;
    const auto px = palette_frame(w, h);
    // Only near ties (errors apart in the last bits) may be settled the other way.
    expect_slow_frame_near_scalar(px, w, h);
}
