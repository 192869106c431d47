// The SIMD evaluators of 12 to 15 colours against the tier model (eval_model.h), bit for bit on the
// nine floats of the best record and the three bytes, over range-sum buffers of random blocks with
// exactly N colours and over planted buffers (a chosen split fitted exactly, forced ties); then
// the whole search against a brute force and a frame against the scalar encoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dxtenc/simd/zi_eval.h"
#include "eval_test_support.h"

namespace {

using namespace evaltest;
using evalmodel::Assoc;
using evalmodel::Model;
using evalmodel::RowAssoc;

// Rows of the 0z lists by run: the leftover splits, the k-runs (i, j, k..k+3) and the i-runs
// (i..i+3, j, N-1); the k-pairs and closing candidates follow.
struct ZeroRuns {
    int leftover, kruns, iruns;
};
ZeroRuns zero_runs(int n) {
    static const ZeroRuns r[4] = {{24, 96, 16}, {8, 136, 24}, {4, 184, 28}, {20, 244, 36}};
    return r[n - 12];
}

// The k-runs add S[0,i) and 2S/3[i,j) first in the alpha sum; the i-runs add 2S/3[j,k) and
// S[k,N) first in the beta sum; every other row adds the middle-cluster terms first.
RowAssoc zero_assoc(int n, int row) {
    const ZeroRuns z = zero_runs(n);
    if (row >= z.leftover && row < z.leftover + z.kruns) return {Assoc::Left, Assoc::Left};
    if (row >= z.leftover + z.kruns && row < z.leftover + z.kruns + z.iruns) return {Assoc::Right, Assoc::Right};
    return evalmodel::scalar_assoc(row);
}

evalmodel::AssocFn assoc_of(int n, Kind kind) {
    if (kind == kEq) return nullptr;
    if (kind == k0z) return [n](int row) { return zero_assoc(n, row); };
    return evalmodel::scalar_assoc;
}

const std::vector<Twin>& twins() {
    using simdtest::any;
#define ZI_TWIN(n, kind, name, tail) {n, kind, {any(zi_##name##_avx), any(zi_##name##_avx_fma3)}, assoc_of(n, kind), tail, #name}
    static const std::vector<Twin> t = {
        ZI_TWIN(12, kEq, lkcfeq_12, 99), ZI_TWIN(12, k2z, lkcf12_2z, 0), ZI_TWIN(12, k1z, lkcf12_1z, 0),
        ZI_TWIN(12, k0z, lkcf12_0z, 0),  ZI_TWIN(13, kEq, lkcfeq_13, 99), ZI_TWIN(13, k2z, lkcf13_2z, 0),
        ZI_TWIN(13, k1z, lkcf13_1z, 0),  ZI_TWIN(13, k0z, lkcf13_0z, 0),  ZI_TWIN(14, kEq, lkcfeq_14, 12),
        ZI_TWIN(14, k2z, lkcf14_2z, 0),  ZI_TWIN(14, k1z, lkcf14_1z, 0),  ZI_TWIN(14, k0z, lkcf14_0z, 0),
        ZI_TWIN(15, kEq, lkcfeq_15, 12), ZI_TWIN(15, k2z, lkcf15_2z, 0),  ZI_TWIN(15, k1z, lkcf15_1z, 0),
        ZI_TWIN(15, k0z, lkcf15_0z, 0),  ZI_TWIN(15, kR, lkcf15_r, 0),
    };
#undef ZI_TWIN
    return t;
}

const Twin& twin(int n, Kind kind) { return find_twin(twins(), n, kind); }

// Range sums of n points that the split (i, j, k) fits with two grid ends: [0,i) on end a, [i,j)
// at 2/3 a + 1/3 b, [j,k) at 1/3 a + 2/3 b, [k,n) on end b. The levels differ by no multiple of
// three and sum to odd numbers, so no split that moves the boundaries (nor one that merges two
// runs) has grid ends that fit as well. With an rng, each colour moves by a little noise (far
// less than a third of a grid step) and gets a weight of 1, sqrt 2 or sqrt 3.
std::vector<unsigned char> planted_split(int n, int i, int j, int k, std::mt19937* rng = nullptr) {
    const float a[3] = {4 / 31.0f, 11 / 63.0f, 25 / 31.0f}, b[3] = {21 / 31.0f, 52 / 63.0f, 6 / 31.0f};
    std::uniform_real_distribution<float> noise(-0.002f, 0.002f);
    float pts[16][4];
    for (int c = 0; c < n; ++c) {
        const float alpha = c < i ? 1.0f : c < j ? 2.0f / 3 : c < k ? 1.0f / 3 : 0.0f;
        const float w = rng ? std::sqrt(float(1 + (*rng)() % 3)) : 1.0f;
        for (int x = 0; x < 3; ++x) pts[c][x] = w * (alpha * a[x] + (1 - alpha) * b[x] + (rng ? noise(*rng) : 0.0f));
        pts[c][3] = w;
    }
    return range_sums(n, pts);
}

}  // namespace

TEST(Eval12to15, EveryTwinEqualsItsTierModelOnRandomBlocks) {
    expect_twins_equal_models_on_random_blocks(twins(), 300);
}

TEST(Eval12to15, EveryRowWinsItsListWhenPlanted) {
    // Each row of each list in turn fitted (with noise): the twin keeps that row, bit-equal to
    // the model, so every row's offsets, association and bytes are checked where it wins.
    for (int tier = 0; tier < 2; ++tier) {
        if (!simdtest::tier_runs(kTiers[tier])) continue;
        for (const Twin& t : twins()) {
            if (t.kind == kEq) continue;
            const unsigned char* rows = cluster_candidate_table(t.n, t.kind);
            for (int r = 0; r < cluster_list_size[t.n][t.kind]; ++r) {
                const unsigned char* want = rows + 3 * r;
                for (int trial = 0; trial < 3; ++trial) {
                    const uint32_t seed = simdtest::base_seed() + 977u * r + 31u * t.n + t.kind + 7u * trial;
                    std::mt19937 rng(seed);
                    const auto buf = planted_split(t.n, want[0], want[1], want[2], &rng);
                    const Record got = check(t, tier, buf.data(), fresh_seed(), "row " + std::to_string(r) + ", " +
                                                                                     simdtest::rerun(seed));
                    EXPECT_EQ(std::memcmp(got.ijk, want, 3), 0)
                        << t.name << " row " << r << " " << bytes3(want) << " lost to " << bytes3(got.ijk);
                }
            }
        }
    }
}

TEST(Eval12to15, EveryTwoEndCandidateWinsWhenPlantedAndKeepsAnEqualNext) {
    // (i, i, i) fitted exactly wins; with the records of i + 1 made those of i, the two score
    // alike and i stays, wherever the pair falls (one group, a group and a pair, a tail).
    for (int tier = 0; tier < 2; ++tier) {
        if (!simdtest::tier_runs(kTiers[tier])) continue;
        for (int n = 12; n <= 15; ++n) {
            const Twin& t = twin(n, kEq);
            for (int i = 1; i < n; ++i) {
                const unsigned char want[3] = {(unsigned char)i, (unsigned char)i, (unsigned char)i};
                std::mt19937 rng(simdtest::base_seed() + 100u * n + i);
                auto buf = planted_split(n, i, i, i, &rng);
                Record r = check(t, tier, buf.data(), fresh_seed(), "planted " + bytes3(want));
                EXPECT_EQ(std::memcmp(r.ijk, want, 3), 0) << t.name << " " << bytes3(r.ijk);
                if (i + 1 == n) continue;
                std::memcpy(&buf[part_at(n, 0, i + 1, 0)], &buf[part_at(n, 0, i, 0)], 16);
                std::memcpy(&buf[part_at(n, i + 1, n, 0)], &buf[part_at(n, i, n, 0)], 16);
                r = check(t, tier, buf.data(), fresh_seed(), "equal next " + bytes3(want));
                EXPECT_EQ(std::memcmp(r.ijk, want, 3), 0) << t.name << " equal next: " << bytes3(r.ijk);
            }
        }
    }
}

TEST(Eval12to15, ThreeTermSumsFollowEachRunsAssociation) {
    // The 0z lists' k-runs and i-runs add their three-term sums in their own order: a model with
    // the scalar order instead must disagree with the twins on some of these blocks (it would
    // agree everywhere if the twins used the scalar order there too).
    for (int tier = 0; tier < 2; ++tier) {
        if (!simdtest::tier_runs(kTiers[tier])) continue;
        for (int n = 12; n <= 15; ++n) {
            const Twin& t = twin(n, k0z);
            int differ = 0;
            for (int trial = 0; trial < 400; ++trial) {
                std::mt19937 rng(simdtest::base_seed() + 7u * n + trial);
                const auto buf = random_buffer(rng, n, simdtest::Palette::Random);
                const Inputs in(t, buf.data());
                Record r = fresh_seed();
                run_twin(t, tier, in, r);
                Model scalar_order(n, in.buf.get(), model_tier(tier, n), fresh_seed().best, fresh_seed().ijk);
                scalar_order.list(cluster_candidate_table(n, k0z), cluster_list_size[n][k0z]);
                differ += std::memcmp(r.best, scalar_order.best, 9 * sizeof(float)) != 0;
            }
            EXPECT_GT(differ, 0) << t.name << " " << simdtest::tier_name(kTiers[tier]);
        }
    }
}

TEST(Eval12to15, OfEqualErrorsTheFirstCandidateWins) {
    expect_first_of_equal_errors_wins(twins());
}

namespace {

// The whole search of one tier on the points behind a buffer's planted split.
void search_planted(int tier, int n, int i, int j, int k, unsigned char ijk[4]) {
    const float a[3] = {4 / 31.0f, 11 / 63.0f, 25 / 31.0f}, b[3] = {21 / 31.0f, 52 / 63.0f, 6 / 31.0f};
    alignas(32) float pts[16][4] = {};
    for (int c = 0; c < n; ++c) {
        const float alpha = c < i ? 1.0f : c < j ? 2.0f / 3 : c < k ? 1.0f / 3 : 0.0f;
        for (int x = 0; x < 3; ++x) pts[c][x] = alpha * a[x] + (1 - alpha) * b[x];
        pts[c][3] = 1.0f;
    }
    const DxtEncDsp dsp = tier_table(twins(), tier);
    alignas(32) float best[CLUSTER_BEST_FLOATS] = {0};
    best[CLUSTER_BEST_ERROR] = FLT_MAX;
    ijk[0] = 0, ijk[1] = 0, ijk[2] = 1, ijk[3] = 0;
    cluster_fit_search(dsp, n, &pts[0][0], best, ijk);
}

}  // namespace

TEST(Eval12to15, TwoEmptySplitsInTheOneEmptyListsWinWithTheirOwnBytes) {
    // Splits with two empty clusters that stand in the closing groups of the 1z lists of 12 and
    // 14 colours: fitted exactly, each wins its list and the whole search with its own (i, j, k).
    const struct {
        int n, i, j, k;
    } cases[] = {{12, 0, 0, 11},  {12, 11, 11, 12}, {12, 0, 11, 11},  {12, 11, 12, 12}, {12, 0, 11, 12},
                 {14, 0, 0, 13},  {14, 13, 13, 14}, {14, 0, 13, 13},  {14, 13, 14, 14}, {14, 0, 13, 14}};
    for (int tier = 0; tier < 2; ++tier) {
        if (!simdtest::tier_runs(kTiers[tier])) continue;
        for (const auto& c : cases) {
            const unsigned char want[3] = {(unsigned char)c.i, (unsigned char)c.j, (unsigned char)c.k};
            const auto buf = planted_split(c.n, c.i, c.j, c.k);
            const Record r = check(twin(c.n, k1z), tier, buf.data(), fresh_seed(), "planted " + bytes3(want));
            EXPECT_EQ(std::memcmp(r.ijk, want, 3), 0) << "1z list of " << c.n << ": " << bytes3(r.ijk);
            unsigned char ijk[4];
            search_planted(tier, c.n, c.i, c.j, c.k, ijk);
            EXPECT_EQ(std::memcmp(ijk, want, 3), 0) << "search of " << c.n << ": " << bytes3(ijk);
        }
    }
}

TEST(Eval12to15, LastZeroEmptyGroupOfFourteenColours) {
    // The table's last group is (7,8,13), (10,11,12), (10,11,13), (10,11,13); each of its splits
    // wins when planted, and the repeated split never wins over its first copy: with the last
    // row's bytes replaced by a marker, the winner still writes (10,11,13).
    const unsigned char* rows = cluster_candidate_table(14, k0z);
    const int count = cluster_list_size[14][k0z];
    ASSERT_EQ(count, 292);
    const unsigned char last[12] = {7, 8, 13, 10, 11, 12, 10, 11, 13, 10, 11, 13};
    ASSERT_EQ(std::memcmp(rows + 3 * (count - 4), last, 12), 0);
    std::vector<unsigned char> marked(rows, rows + 3 * count);
    marked[3 * count - 3] = marked[3 * count - 2] = marked[3 * count - 1] = 99;
    for (int tier = 0; tier < 2; ++tier) {
        if (!simdtest::tier_runs(kTiers[tier])) continue;
        for (int c = 0; c < 3; ++c) {
            const unsigned char* want = last + 3 * c;
            const auto buf = planted_split(14, want[0], want[1], want[2]);
            const Record r = check(twin(14, k0z), tier, buf.data(), fresh_seed(), "planted " + bytes3(want));
            EXPECT_EQ(std::memcmp(r.ijk, want, 3), 0) << bytes3(r.ijk);
            const Record m = check(twin(14, k0z), tier, buf.data(), fresh_seed(), "marked last row", marked.data());
            EXPECT_EQ(std::memcmp(m.ijk, want, 3), 0) << "marked last row: " << bytes3(m.ijk);
            unsigned char ijk[4];
            search_planted(tier, 14, want[0], want[1], want[2], ijk);
            EXPECT_EQ(std::memcmp(ijk, want, 3), 0) << "search: " << bytes3(ijk);
        }
    }
}

TEST(Eval12to15, FifteenColoursRemainderKeepsTheFirstOfEqualErrors) {
    // (11,12,13) and (11,12,14) made equal: the records of [12,13) and [12,14), of [13,15) and
    // [14,15) and their cross terms alike. (11,12,13) wins; a record at their error stays.
    const Twin& t = twin(15, kR);
    for (int tier = 0; tier < 2; ++tier) {
        if (!simdtest::tier_runs(kTiers[tier])) continue;
        for (int trial = 0; trial < 50; ++trial) {
            std::mt19937 rng(simdtest::base_seed() + 15000u + trial);
            auto buf = random_buffer(rng, 15, simdtest::Palette::Random);
            std::memcpy(&buf[part_at(15, 12, 13, 0)], &buf[part_at(15, 12, 14, 0)], 48);
            std::memcpy(&buf[part_at(15, 13, 15, 0)], &buf[part_at(15, 14, 15, 0)], 48);
            std::memcpy(&buf[tail_at(15, 11, 13)], &buf[tail_at(15, 11, 14)], 4);
            const Record r = check(t, tier, buf.data(), fresh_seed(), "equal pair");
            const unsigned char first[3] = {11, 12, 13};
            EXPECT_EQ(std::memcmp(r.ijk, first, 3), 0) << bytes3(r.ijk);
            Record kept = fresh_seed();
            kept.best[8] = r.best[8];
            kept.ijk[0] = 5;
            const Record after = check(t, tier, buf.data(), kept, "equal pair, record at their error");
            EXPECT_EQ(std::memcmp(&after, &kept, sizeof after), 0);
        }
    }
}

TEST(Eval12to15, ZeroEmptyListsAreCutIntoTheirRuns) {
    // The model's runs of the 0z lists, checked on the tables: k-runs of four consecutive k with
    // no empty cluster, i-runs of consecutive i (the first row of 12 colours apart) at k = N-1.
    for (int n = 12; n <= 15; ++n) {
        const ZeroRuns z = zero_runs(n);
        const unsigned char* rows = cluster_candidate_table(n, k0z);
        for (int r = z.leftover; r < z.leftover + z.kruns; ++r) {
            const unsigned char* c = rows + 3 * r;
            EXPECT_TRUE(0 < c[0] && c[0] < c[1] && c[1] < c[2] && c[2] < n) << n << " row " << r;
            if ((r - z.leftover) % 4) {
                EXPECT_TRUE(c[0] == c[-3] && c[1] == c[-2] && c[2] == c[-1] + 1) << n << " row " << r;
            }
        }
        for (int r = z.leftover + z.kruns; r < z.leftover + z.kruns + z.iruns; ++r) {
            const unsigned char* c = rows + 3 * r;
            EXPECT_EQ(c[2], n - 1) << n << " row " << r;
            const bool first_of_12 = n == 12 && r == z.leftover + z.kruns;
            if ((r - z.leftover - z.kruns) % 4 && !first_of_12 && !(n == 12 && r == z.leftover + z.kruns + 1)) {
                EXPECT_TRUE(c[0] == c[-3] + 1 && c[1] == c[-2]) << n << " row " << r;
            }
        }
        // The row after the i-runs starts the k-pairs: no longer at k = N-1 throughout.
        const unsigned char* after = rows + 3 * (z.leftover + z.kruns + z.iruns);
        EXPECT_FALSE(after[2] == n - 1 && after[5] == n - 1) << n;
    }
}

TEST(Eval12to15, SearchReachesTheBruteForceMinimumInEachTier) {
    for (int tier = 0; tier < 2; ++tier) {
        if (!simdtest::tier_runs(kTiers[tier])) continue;
        const DxtEncDsp dsp = tier_table(twins(), tier);
        for (int n = 12; n <= 15; ++n)
            for (int trial = 0; trial < 150; ++trial)
                ASSERT_NO_FATAL_FAILURE(
                    expect_search_reaches_brute_force(dsp, n, simdtest::base_seed() + 3000u * n + trial, trial % 3 == 2));
    }
}

namespace {

// A natural picture whose blocks hold 12 to 15 colours: in a block meant for N colours the
// pixels from N on repeat the block's first pixels.
std::vector<unsigned char> many_colour_frame(int w, int h) {
    auto px = clustertest::natural_frame(w, h, 23);
    for (int by = 0; by < h / 4; ++by)
        for (int bx = 0; bx < w / 4; ++bx) {
            const int n = 12 + (bx + by) % 4;
            for (int p = n; p < 16; ++p) {
                const size_t to = (size_t(by * 4 + p / 4) * w + bx * 4 + p % 4) * 4;
                const int q = p - n;
                const size_t from = (size_t(by * 4 + q / 4) * w + bx * 4 + q % 4) * 4;
                std::memcpy(&px[to + 1], &px[from + 1], 3);
            }
        }
    return px;
}

}  // namespace

TEST(Eval12to15, SlowFrameOfManyColoursPerBlockMatchesTheScalarEncoder) {
    const int w = 256, h = 256;
    const auto px = many_colour_frame(w, h);
    // Both are valid encodings: they part only at exact halves of the grid (AVX), in the last
    // bits of fused steps and of sums added in another order, and so only in near-ties.
    expect_slow_frame_near_scalar(px, w, h);
}
