// The SIMD evaluators of 16 colours against the tier model (eval_model.h), bit for bit on the nine
// floats of the best record and the three bytes: random blocks, planted buffers (ties, single
// colours beyond 1, one factor entry at a time, a perfect fit for every row), then the whole
// 16-colour search against a brute force.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dxtenc/simd/zi_eval.h"
#include "eval_test_support.h"

namespace {

using namespace evaltest;
using evalmodel::Assoc;
using evalmodel::RowAssoc;

// Rows 20 to 335 (the regular run of the 0z list) add S[0,i) and 2S/3[i,j) first in the alpha
// sum; rows 336 to 371 (its k = 15 run) add 2S/3[j,15) and S[15,16) first in the beta sum.
RowAssoc assoc_16_0z(int row) {
    if (row >= 20 && row < 336) return {Assoc::Left, Assoc::Left};
    if (row >= 336 && row < 372) return {Assoc::Right, Assoc::Right};
    return {Assoc::Right, Assoc::Left};
}

// Two-end candidates: the 13th on (14, 1, 15) run in 128-bit form.
constexpr int kEqTailFrom = 12;

const std::vector<Twin>& twins() {
    using simdtest::any;
    static const std::vector<Twin> t = {
        {16, kEq, {any(zi_lkcf16eq_avx), any(zi_lkcf16eq_avx_fma3)}, nullptr, kEqTailFrom, "lkcf16eq"},
        {16, k2z, {any(zi_lkcf16_2z_avx), any(zi_lkcf16_2z_avx_fma3)}, evalmodel::scalar_assoc, 0, "lkcf16_2z"},
        {16, k1z, {any(zi_lkcf16_1z_avx), any(zi_lkcf16_1z_avx_fma3)}, evalmodel::scalar_assoc, 0, "lkcf16_1z"},
        {16, k0z, {any(zi_lkcf16_0z_avx), any(zi_lkcf16_0z_avx_fma3)}, assoc_16_0z, 0, "lkcf16_0z"},
        {16, kR, {any(zi_lkcf16_r_avx), any(zi_lkcf16_r_avx_fma3)}, evalmodel::scalar_assoc, 0, "lkcf16_r"},
    };
    return t;
}

const Twin& twin(Kind k) { return find_twin(twins(), 16, k); }

int rows_of(Kind k) { return cluster_list_size[16][k]; }

}  // namespace

TEST(Eval16, EveryTwinEqualsItsTierModelOnRandomBlocks) {
    for (int tier = 0; tier < 2; ++tier) {
        if (!simdtest::tier_runs(kTiers[tier])) continue;
        for (int trial = 0; trial < 300; ++trial) {
            const uint32_t seed = simdtest::base_seed() + 16661u + trial;
            std::mt19937 rng(seed);
            const auto buf = random_buffer(rng, 16, kPalettes[trial % 4]);
            const std::string where = simdtest::rerun(seed);
            // All kinds on one record in the engine's order, and each from fresh and chosen seeds.
            Record chain = fresh_seed();
            for (const Twin& t : twins()) {
                chain = check(t, tier, buf.data(), chain, where + " (chained)");
                check_from_three_seeds(t, tier, buf.data(), where);
            }
        }
    }
}

TEST(Eval16, OfEqualErrorsTheFirstInTheKernelsOrderWins) {
    // Sixteen equal colours, black or white: every two-end candidate scores exactly 0 or -48, so
    // the first in the kernel's order, i = 2, wins a fresh record, where the scalar evaluator,
    // which starts with 1 and 15, keeps i = 1. With black, every list candidate scores exactly 0
    // too and the first row wins.
    const DxtEncDsp dsp = clustertest::scalar_table();
    for (float v : {0.0f, 1.0f}) {
        float pts[16][4];
        for (auto& p : pts) p[0] = p[1] = p[2] = v, p[3] = 1.0f;
        const auto buf = range_sums(16, pts);
        Record scalar = fresh_seed();
        dsp.lkcf16_eq(scalar.best, scalar.ijk, buf.data());
        EXPECT_EQ(scalar.ijk[0], 1) << "colour " << v;
        for (int tier = 0; tier < 2; ++tier) {
            if (!simdtest::tier_runs(kTiers[tier])) continue;
            for (const Twin& t : twins()) {
                const Record won = check(t, tier, buf.data(), fresh_seed(), "equal colours");
                const unsigned char two[3] = {2, 2, 2};
                const unsigned char* first = t.kind == kEq ? two : cluster_candidate_table(16, t.kind);
                if (t.kind == kEq || v == 0.0f) {
                    EXPECT_EQ(std::memcmp(won.ijk, first, 3), 0) << t.name << " colour " << v;
                }
                if (t.kind == kEq) {
                    EXPECT_EQ(won.best[8], -48.0f * v) << "colour " << v;
                }
                // A record already at that error keeps every byte.
                Record kept = fresh_seed();
                kept.best[8] = won.best[8];
                kept.ijk[0] = 9;
                const Record after = check(t, tier, buf.data(), kept, "equal colours, record at the tie");
                EXPECT_EQ(std::memcmp(&after, &kept, sizeof after), 0) << t.name << ": a tie must write nothing";
            }
        }
    }
}

TEST(Eval16, TwoEndSingleColoursStayUnscaledAndUnclamped) {
    // Only the planted records are non-zero, so the candidate that reads them wins with a negative
    // error and the others score 0. A single colour beyond 1 keeps its own grid step (37 of 31,
    // 70 of 63); a mean beyond 1 is limited to 1.
    const float r31 = 1.0f / 31.0f, r63 = 1.0f / 63.0f;
    struct Case {
        int i;           // the candidate that wins
        bool end_b;      // the planted run is [i, 16) (else [0, i))
        float sum[4];    // planted sum vector
        float want[3];   // the winner's end on that side
    };
    const Case cases[] = {
        {1, false, {1.2f, 1.1f, 0.25f, 1.0f}, {37 * r31, 69 * r63, 8 * r31}},
        {15, true, {1.2f, 1.12f, 0.5f, 1.0f}, {37 * r31, 71 * r63, 16 * r31}},
        {2, false, {2.4f, 2.2f, 0.5f, 2.0f}, {31 * r31, 63 * r63, 8 * r31}},
        {14, true, {2.4f, 2.2f, 0.5f, 2.0f}, {31 * r31, 63 * r63, 8 * r31}},
        {14, false, {15.0f, 0.7f, 7.0f, 14.0f}, {31 * r31, 3 * r63, 16 * r31}},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> buf(buffer_bytes(16), 0);
        const long rec = c.end_b ? 15L * c.i - long(c.i) * (c.i - 1) / 2 + 15 : c.i;
        std::memcpy(&buf[48 * rec], c.sum, 16);
        for (int tier = 0; tier < 2; ++tier) {
            if (!simdtest::tier_runs(kTiers[tier])) continue;
            const Record r = check(twin(kEq), tier, buf.data(), fresh_seed(), "planted two-end");
            EXPECT_EQ(r.ijk[0], c.i);
            for (int l = 0; l < 3; ++l)
                EXPECT_EQ(r.best[(c.end_b ? 4 : 0) + l], c.want[l]) << "i " << c.i << " lane " << l << " tier " << tier;
            EXPECT_EQ(r.best[c.end_b ? 0 : 4], 0.0f);
        }
    }
}

TEST(Eval16, OneFactorEntryReachesExactlyTheCandidatesThatUseIt) {
    // A factor table with one entry kept and every other zeroed: a candidate whose factor is 0
    // snaps both ends to 0 and scores exactly 0, which never beats a record at 0, so the winner
    // must be a candidate whose row names the kept entry (or nobody).
    for (int tier = 0; tier < 2; ++tier) {
        if (!simdtest::tier_runs(kTiers[tier])) continue;
        for (Kind kind : {k2z, k1z, k0z, kR}) {
            const Twin& t = twin(kind);
            const long* o = cluster_offset_table(16, kind);
            const int per = entries_per_row(16, kind);
            std::set<long> used;
            for (int r = 0; r < rows_of(kind); ++r) used.insert(o[(r + 1) * per - 1]);
            for (long off : used) {
                ASSERT_EQ(off % 4, 0);
                ASSERT_LT(off / 4, 112) << "factor offsets stay in the distinct values";
                std::vector<float> f(kFactorFloats, 0.0f);
                f[off / 4] = factor_ab16[off / 4];
                for (int trial = 0; trial < 3; ++trial) {
                    const uint32_t seed = simdtest::base_seed() + 7000u * kind + 13u * unsigned(off) + trial;
                    std::mt19937 rng(seed);
                    const auto buf = random_buffer(rng, 16, kPalettes[trial % 4]);
                    Record zero = fresh_seed();
                    zero.best[8] = 0.0f;
                    const Record r = check(t, tier, buf.data(), zero, simdtest::rerun(seed), nullptr, f.data());
                    if (r.best[8] == 0.0f) continue;
                    bool found = false;
                    for (int row = 0; row < rows_of(kind) && !found; ++row)
                        found = std::memcmp(cluster_candidate_table(16, kind) + 3 * row, r.ijk, 3) == 0 &&
                                o[(row + 1) * per - 1] == off;
                    EXPECT_TRUE(found) << t.name << " entry " << off / 4 << ": winner " << int(r.ijk[0]) << ","
                                       << int(r.ijk[1]) << "," << int(r.ijk[2]) << " does not use it";
                }
            }
        }
    }
}

TEST(Eval16, EveryRowWinsWithItsOwnTripleOnItsPerfectFit) {
    // Points laid exactly on the palette of ends (0, 1, 0) and (1, 0, 1) as the row splits them:
    // that row fits perfectly and wins its list, writing its own (i, j, k) from wherever the kernel
    // takes it (the 0z head, its k = 15 run and the last 1z group among them).
    const float a[3] = {0.0f, 1.0f, 0.0f}, b[3] = {1.0f, 0.0f, 1.0f};
    for (int tier = 0; tier < 2; ++tier) {
        if (!simdtest::tier_runs(kTiers[tier])) continue;
        for (Kind kind : {k2z, k1z, k0z, kR}) {
            const Twin& t = twin(kind);
            const unsigned char* rows = cluster_candidate_table(16, kind);
            for (int row = 0; row < rows_of(kind); ++row) {
                const int i = rows[3 * row], j = rows[3 * row + 1], k = rows[3 * row + 2];
                float pts[16][4];
                for (int p = 0; p < 16; ++p) {
                    const float alpha = p < i ? 1.0f : p < j ? 2.0f / 3.0f : p < k ? 1.0f / 3.0f : 0.0f;
                    for (int c = 0; c < 3; ++c) pts[p][c] = alpha * a[c] + (1.0f - alpha) * b[c];
                    pts[p][3] = 1.0f;
                }
                const auto buf = range_sums(16, pts);
                const std::string where = std::string("perfect fit of row ") + std::to_string(row);
                const Record r = check(t, tier, buf.data(), fresh_seed(), where);
                EXPECT_EQ(std::memcmp(r.ijk, rows + 3 * row, 3), 0)
                    << t.name << " " << where << " (" << i << "," << j << "," << k << ") gave " << int(r.ijk[0]) << ","
                    << int(r.ijk[1]) << "," << int(r.ijk[2]);
            }
        }
    }
}

TEST(Eval16, SearchReachesTheBruteForceMinimumInEachTier) {
    for (int tier = 0; tier < 2; ++tier) {
        if (!simdtest::tier_runs(kTiers[tier])) continue;
        const DxtEncDsp dsp = tier_table(twins(), tier);
        for (int trial = 0; trial < 200; ++trial)
            ASSERT_NO_FATAL_FAILURE(
                expect_search_reaches_brute_force(dsp, 16, simdtest::base_seed() + 91000u + trial, trial % 3 == 2));
    }
}
