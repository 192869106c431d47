// The SIMD evaluators of 12 to 15 colours against the tier model (eval_model.h), bit for bit on the
// nine floats of the best record and the three bytes, over range-sum buffers of random blocks with
// exactly N colours and over planted buffers (a chosen split fitted exactly, forced ties); then
// the whole search against a brute force and a frame against the scalar encoder.
#include <gtest/gtest.h>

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
#include "dxtenc/simd/zi_eval.h"
#include "eval_model.h"
#include "harness.h"

namespace {

using evalmodel::Assoc;
using evalmodel::Model;
using evalmodel::RowAssoc;
using evalmodel::Tier;

enum Kind { k2z = 0, k1z = 1, k0z = 2, kR = 3, kEq = 4 };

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

struct Twin {
    int n;
    Kind kind;
    DxtEncAnyFn fn[2];  // AVX, AVX + FMA3
    int eq_tail_from;   // two-end lists: index of the first candidate in 128-bit form
    const char* name;
};

const std::vector<Twin>& twins() {
    using simdtest::any;
#define ZI_TWIN(n, kind, name, tail) {n, kind, {any(zi_##name##_avx), any(zi_##name##_avx_fma3)}, tail, #name}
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
// read beyond them: the range-sum buffer (32-byte aligned) and the list's rows. `cand` may
// replace the list's candidate bytes.
struct Inputs {
    std::unique_ptr<unsigned char, decltype(&std::free)> buf{nullptr, &std::free};
    std::vector<long> idx;
    std::vector<unsigned char> cand;
    Inputs(const Twin& t, const unsigned char* buffer, const unsigned char* cand_rows = nullptr) {
        void* p = nullptr;
        if (posix_memalign(&p, 32, buffer_bytes(t.n)) != 0) std::abort();
        std::memcpy(p, buffer, buffer_bytes(t.n));
        buf.reset(static_cast<unsigned char*>(p));
        if (t.kind != kEq) {
            const int rows = cluster_list_size[t.n][t.kind];
            const long* o = cluster_offset_table(t.n, t.kind);
            const unsigned char* c = cand_rows ? cand_rows : cluster_candidate_table(t.n, t.kind);
            idx.assign(o, o + rows * entries_per_row(t.kind));
            cand.assign(c, c + 3 * rows);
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
        return;
    }
    const unsigned char* rows = cluster_candidate_table(t.n, t.kind);
    const int count = cluster_list_size[t.n][t.kind];
    if (t.kind == kR)
        m.tail_list(rows, count);
    else if (t.kind == k0z)
        m.list(rows, count, [n = t.n](int row) { return zero_assoc(n, row); });
    else
        m.list(rows, count);
}

std::string bytes3(const unsigned char* b) {
    return "(" + std::to_string(b[0]) + "," + std::to_string(b[1]) + "," + std::to_string(b[2]) + ")";
}

// Runs the twin and the model from the same seeded record; returns the twin's record.
Record check(const Twin& t, int tier, const unsigned char* buffer, const Record& seed, const std::string& where,
             const unsigned char* cand_rows = nullptr) {
    const Inputs in(t, buffer, cand_rows);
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
                                               << bytes3(r.ijk) << " vs model " << bytes3(m.ijk) << ", " << where;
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

const DxtEncDsp& scalar_dsp() {
    static const DxtEncDsp dsp = clustertest::scalar_table();
    return dsp;
}

// The scalar builder's range sums of n weighted points.
std::vector<unsigned char> buffer_of(int n, const float (*points)[4]) {
    alignas(32) float pts[16][4] = {};
    std::memcpy(pts, points, sizeof(float) * 4 * n);
    alignas(32) float table[CLUSTER_RANGE_SUM_BYTES / sizeof(float)] = {};
    scalar_dsp().pc_cfv[n - 2](&pts[0][0], table);
    const auto* p = reinterpret_cast<const unsigned char*>(table);
    return std::vector<unsigned char>(p, p + buffer_bytes(n));
}

// Range sums of a random block of exactly n colours, through the scalar pipeline.
std::vector<unsigned char> random_buffer(std::mt19937& rng, int n, simdtest::Palette palette) {
    clustertest::Block b;
    const auto argb = simdtest::block_argb8(rng, n, palette);
    std::memcpy(b.argb, argb.data(), 64);
    const auto s = clustertest::sort_block(scalar_dsp(), b);
    return buffer_of(n, s.points);
}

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
    return buffer_of(n, pts);
}

}  // namespace

TEST(Eval12to15, EveryTwinEqualsItsTierModelOnRandomBlocks) {
    const simdtest::Palette palettes[4] = {simdtest::Palette::Random, simdtest::Palette::NearGrey,
                                           simdtest::Palette::TwoClusters, simdtest::Palette::Collinear};
    for (int tier = 0; tier < 2; ++tier) {
        if (!simdtest::tier_available(kTiers[tier])) continue;
        for (const Twin& t : twins())
            for (int trial = 0; trial < 300; ++trial) {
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

TEST(Eval12to15, EveryRowWinsItsListWhenPlanted) {
    // Each row of each list in turn fitted (with noise): the twin keeps that row, bit-equal to
    // the model, so every row's offsets, association and bytes are checked where it wins.
    for (int tier = 0; tier < 2; ++tier) {
        if (!simdtest::tier_available(kTiers[tier])) continue;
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
        if (!simdtest::tier_available(kTiers[tier])) continue;
        for (int n = 12; n <= 15; ++n) {
            const Twin& t = twin(n, kEq);
            const Model layout(n, nullptr, Tier::avx(), fresh_seed().best, fresh_seed().ijk);
            for (int i = 1; i < n; ++i) {
                const unsigned char want[3] = {(unsigned char)i, (unsigned char)i, (unsigned char)i};
                std::mt19937 rng(simdtest::base_seed() + 100u * n + i);
                auto buf = planted_split(n, i, i, i, &rng);
                Record r = check(t, tier, buf.data(), fresh_seed(), "planted " + bytes3(want));
                EXPECT_EQ(std::memcmp(r.ijk, want, 3), 0) << t.name << " " << bytes3(r.ijk);
                if (i + 1 == n) continue;
                std::memcpy(&buf[layout.record(0, i + 1)], &buf[layout.record(0, i)], 16);
                std::memcpy(&buf[layout.record(i + 1, n)], &buf[layout.record(i, n)], 16);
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
        if (!simdtest::tier_available(kTiers[tier])) continue;
        for (int n = 12; n <= 15; ++n) {
            const Twin& t = twin(n, k0z);
            int differ = 0;
            for (int trial = 0; trial < 400; ++trial) {
                std::mt19937 rng(simdtest::base_seed() + 7u * n + trial);
                const auto buf = random_buffer(rng, n, simdtest::Palette::Random);
                const Inputs in(t, buf.data());
                Record r = fresh_seed();
                run_twin(t, tier, in, r);
                Model scalar_order(n, in.buf.get(), model_tier(tier), fresh_seed().best, fresh_seed().ijk);
                scalar_order.list(cluster_candidate_table(n, k0z), cluster_list_size[n][k0z]);
                differ += std::memcmp(r.best, scalar_order.best, 9 * sizeof(float)) != 0;
            }
            EXPECT_GT(differ, 0) << t.name << " " << simdtest::tier_name(kTiers[tier]);
        }
    }
}

TEST(Eval12to15, OfEqualErrorsTheFirstCandidateWins) {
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

// The scalar table with the evaluators of 12 to 15 colours replaced by one tier's twins.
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

// The whole search of one tier on the points behind a buffer's planted split.
void search_planted(int tier, int n, int i, int j, int k, unsigned char ijk[4]) {
    const float a[3] = {4 / 31.0f, 11 / 63.0f, 25 / 31.0f}, b[3] = {21 / 31.0f, 52 / 63.0f, 6 / 31.0f};
    alignas(32) float pts[16][4] = {};
    for (int c = 0; c < n; ++c) {
        const float alpha = c < i ? 1.0f : c < j ? 2.0f / 3 : c < k ? 1.0f / 3 : 0.0f;
        for (int x = 0; x < 3; ++x) pts[c][x] = alpha * a[x] + (1 - alpha) * b[x];
        pts[c][3] = 1.0f;
    }
    const DxtEncDsp dsp = tier_table(tier);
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
        if (!simdtest::tier_available(kTiers[tier])) continue;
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
        if (!simdtest::tier_available(kTiers[tier])) continue;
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
    const Model layout(15, nullptr, Tier::avx(), fresh_seed().best, fresh_seed().ijk);
    const long tail = 48L * 120;
    const auto cross = [](int s, int e) { return s * 15 - s * (s - 1) / 2 + (e - s); };
    for (int tier = 0; tier < 2; ++tier) {
        if (!simdtest::tier_available(kTiers[tier])) continue;
        for (int trial = 0; trial < 50; ++trial) {
            std::mt19937 rng(simdtest::base_seed() + 15000u + trial);
            auto buf = random_buffer(rng, 15, simdtest::Palette::Random);
            std::memcpy(&buf[layout.record(12, 13)], &buf[layout.record(12, 14)], 48);
            std::memcpy(&buf[layout.record(13, 15)], &buf[layout.record(14, 15)], 48);
            std::memcpy(&buf[tail + 4 * cross(11, 13)], &buf[tail + 4 * cross(11, 14)], 4);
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
        if (!simdtest::tier_available(kTiers[tier])) continue;
        const DxtEncDsp dsp = tier_table(tier);
        for (int n = 12; n <= 15; ++n)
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

TEST(Eval12to15, SlowFrameOfManyColoursPerBlockMatchesTheScalarEncoder) {
    const int w = 256, h = 256;
    const auto px = many_colour_frame(w, h);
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
        // Both are valid encodings: they part only at exact halves of the grid (AVX), in the last
        // bits of fused steps and of sums added in another order, and so only in near-ties.
        EXPECT_LE(differ, blocks / 25) << "word 0x" << std::hex << wd.word;
        EXPECT_NEAR(simd.psnr, scalar.psnr, 0.05) << "word 0x" << std::hex << wd.word;
        std::printf("word 0x%x: %d of %d blocks differ, PSNR %.3f dB (scalar %.3f dB)\n", wd.word, differ, blocks,
                    simd.psnr, scalar.psnr);
    }
}
