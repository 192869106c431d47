// The SIMD evaluators of 16 colours against the tier model (eval_model.h), bit for bit on the nine
// floats of the best record and the three bytes: random blocks, planted buffers (ties, single
// colours beyond 1, one factor entry at a time, a perfect fit for every row), then the whole
// 16-colour search against a brute force.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <set>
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

constexpr size_t kBufferBytes = 6596;  // 136 records and 17 tail floats
constexpr int kFactorFloats = 200;

struct Twin {
    Kind kind;
    DxtEncAnyFn fn[2];  // AVX, AVX + FMA3
    evalmodel::AssocFn assoc;
    const char* name;
};

// Rows 20 to 335 (the regular run of the 0z list) add S[0,i) and 2S/3[i,j) first in the alpha
// sum; rows 336 to 371 (its k = 15 run) add 2S/3[j,15) and S[15,16) first in the beta sum.
RowAssoc assoc_16_0z(int row) {
    if (row >= 20 && row < 336) return {Assoc::Left, Assoc::Left};
    if (row >= 336 && row < 372) return {Assoc::Right, Assoc::Right};
    return {Assoc::Right, Assoc::Left};
}

const std::vector<Twin>& twins() {
    using simdtest::any;
    static const std::vector<Twin> t = {
        {kEq, {any(zi_lkcf16eq_avx), any(zi_lkcf16eq_avx_fma3)}, nullptr, "lkcf16eq"},
        {k2z, {any(zi_lkcf16_2z_avx), any(zi_lkcf16_2z_avx_fma3)}, evalmodel::scalar_assoc, "lkcf16_2z"},
        {k1z, {any(zi_lkcf16_1z_avx), any(zi_lkcf16_1z_avx_fma3)}, evalmodel::scalar_assoc, "lkcf16_1z"},
        {k0z, {any(zi_lkcf16_0z_avx), any(zi_lkcf16_0z_avx_fma3)}, assoc_16_0z, "lkcf16_0z"},
        {kR, {any(zi_lkcf16_r_avx), any(zi_lkcf16_r_avx_fma3)}, evalmodel::scalar_assoc, "lkcf16_r"},
    };
    return t;
}

const Twin& twin(Kind k) { return twins()[k == kEq ? 0 : k + 1]; }

const DxtEncSimdTier kTiers[2] = {DXTENC_TIER_AVX, DXTENC_TIER_AVX_FMA3};
Tier model_tier(int t) { return t == 0 ? Tier::avx16() : Tier::avx_fma3_16(); }
int entries_per_row(Kind k) { return k == k2z ? 4 : k == k1z ? 5 : 6; }
int rows_of(Kind k) { return cluster_list_size[16][k]; }

// The SIMD order of the two-end candidates: 2..13 in 256-bit vectors, then 14, 1, 15 in 128-bit.
const std::vector<int> kEqOrder = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 1, 15};
constexpr int kEqTailFrom = 12;

// Heap copies of exactly the bytes a kernel may read (the sanitizer build catches any read beyond
// them): the range-sum buffer (32-byte aligned), the factors and the list's rows.
struct Inputs {
    std::unique_ptr<unsigned char, decltype(&std::free)> buf{nullptr, &std::free};
    std::vector<float> factors;
    std::vector<long> idx;
    std::vector<unsigned char> cand;
    Inputs(Kind kind, const unsigned char* buffer, const float* factor_table) {
        void* p = nullptr;
        if (posix_memalign(&p, 32, kBufferBytes) != 0) std::abort();
        std::memcpy(p, buffer, kBufferBytes);
        buf.reset(static_cast<unsigned char*>(p));
        factors.assign(factor_table, factor_table + kFactorFloats);
        if (kind != kEq) {
            const long* o = cluster_offset_table(16, kind);
            const unsigned char* c = cluster_candidate_table(16, kind);
            idx.assign(o, o + rows_of(kind) * entries_per_row(kind));
            cand.assign(c, c + 3 * rows_of(kind));
        }
    }
    const unsigned char* fac() const { return reinterpret_cast<const unsigned char*>(factors.data()); }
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
        reinterpret_cast<DxtEncSplitEval16Fn>(t.fn[tier])(r.best, r.ijk, in.buf.get(), in.fac(), in.idx.data(),
                                                          in.cand.data());
}

void run_model(const Twin& t, const Inputs& in, Model& m) {
    if (t.kind == kEq) {
        m.eq_list(kEqOrder, kEqTailFrom);
        return;
    }
    m.factor_table = in.fac();
    m.factor_offsets = in.idx.data();
    m.offsets_per_row = entries_per_row(t.kind);
    if (t.kind == kR)
        m.tail_list(in.cand.data(), rows_of(t.kind), t.assoc);
    else
        m.list(in.cand.data(), rows_of(t.kind), t.assoc);
}

// Runs the twin and the model from the same seeded record; returns the twin's record.
Record check(const Twin& t, int tier, const unsigned char* buffer, const Record& seed, const std::string& where,
             const float* factor_table = factor_ab16) {
    const Inputs in(t.kind, buffer, factor_table);
    Record r = seed;
    Model m(16, in.buf.get(), model_tier(tier), seed.best, seed.ijk);
    run_twin(t, tier, in, r);
    run_model(t, in, m);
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
    return r;
}

// The range-sum buffer the scalar builder makes of 16 weighted points given in order.
std::vector<unsigned char> buffer_of(const float (*points)[4]) {
    static const DxtEncDsp dsp = clustertest::scalar_table();
    alignas(32) float pts[16][4];
    std::memcpy(pts, points, sizeof pts);
    alignas(32) float table[CLUSTER_RANGE_SUM_BYTES / sizeof(float)] = {};
    dsp.pc_cfv[14](&pts[0][0], table);
    const auto* p = reinterpret_cast<const unsigned char*>(table);
    return std::vector<unsigned char>(p, p + kBufferBytes);
}

// A random block of sixteen distinct colours through the scalar pipeline (sorted, weighted).
std::vector<unsigned char> random_buffer(std::mt19937& rng, simdtest::Palette palette) {
    static const DxtEncDsp dsp = clustertest::scalar_table();
    clustertest::Block b;
    const auto argb = simdtest::block_argb8(rng, 16, palette);
    std::memcpy(b.argb, argb.data(), 64);
    const auto s = clustertest::sort_block(dsp, b);
    if (s.n != 16) std::abort();
    return buffer_of(s.points);
}

const simdtest::Palette kPalettes[4] = {simdtest::Palette::Random, simdtest::Palette::NearGrey,
                                        simdtest::Palette::TwoClusters, simdtest::Palette::Collinear};

}  // namespace

TEST(Eval16, EveryTwinEqualsItsTierModelOnRandomBlocks) {
    for (int tier = 0; tier < 2; ++tier) {
        if (!simdtest::tier_available(kTiers[tier])) continue;
        for (int trial = 0; trial < 300; ++trial) {
            const uint32_t seed = simdtest::base_seed() + 16661u + trial;
            std::mt19937 rng(seed);
            const auto buf = random_buffer(rng, kPalettes[trial % 4]);
            const std::string where = simdtest::rerun(seed);
            // All kinds on one record in the engine's order, and each from fresh and chosen seeds.
            Record chain = fresh_seed();
            for (const Twin& t : twins()) {
                chain = check(t, tier, buf.data(), chain, where + " (chained)");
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
        const auto buf = buffer_of(pts);
        Record scalar = fresh_seed();
        dsp.lkcf16_eq(scalar.best, scalar.ijk, buf.data());
        EXPECT_EQ(scalar.ijk[0], 1) << "colour " << v;
        for (int tier = 0; tier < 2; ++tier) {
            if (!simdtest::tier_available(kTiers[tier])) continue;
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
        std::vector<unsigned char> buf(kBufferBytes, 0);
        const long rec = c.end_b ? 15L * c.i - long(c.i) * (c.i - 1) / 2 + 15 : c.i;
        std::memcpy(&buf[48 * rec], c.sum, 16);
        for (int tier = 0; tier < 2; ++tier) {
            if (!simdtest::tier_available(kTiers[tier])) continue;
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
        if (!simdtest::tier_available(kTiers[tier])) continue;
        for (Kind kind : {k2z, k1z, k0z, kR}) {
            const Twin& t = twin(kind);
            const long* o = cluster_offset_table(16, kind);
            const int per = entries_per_row(kind);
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
                    const auto buf = random_buffer(rng, kPalettes[trial % 4]);
                    Record zero = fresh_seed();
                    zero.best[8] = 0.0f;
                    const Record r = check(t, tier, buf.data(), zero, simdtest::rerun(seed), f.data());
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
        if (!simdtest::tier_available(kTiers[tier])) continue;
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
                const auto buf = buffer_of(pts);
                const std::string where = std::string("perfect fit of row ") + std::to_string(row);
                const Record r = check(t, tier, buf.data(), fresh_seed(), where);
                EXPECT_EQ(std::memcmp(r.ijk, rows + 3 * row, 3), 0)
                    << t.name << " " << where << " (" << i << "," << j << "," << k << ") gave " << int(r.ijk[0]) << ","
                    << int(r.ijk[1]) << "," << int(r.ijk[2]);
            }
        }
    }
}

namespace {

// The scalar table with the evaluators of 16 colours replaced by one tier's twins.
DxtEncDsp tier_table(int tier) {
    DxtEncDsp dsp = clustertest::scalar_table();
    for (const Twin& t : twins())
        dxtenc_dsp_set_slot(&dsp, t.kind == kEq ? DXTENC_SLOT_LKCF16_EQ : DXTENC_SLOT_LKCF16_2Z + t.kind, t.fn[tier]);
    return dsp;
}

}  // namespace

TEST(Eval16, SearchReachesTheBruteForceMinimumInEachTier) {
    for (int tier = 0; tier < 2; ++tier) {
        if (!simdtest::tier_available(kTiers[tier])) continue;
        const DxtEncDsp dsp = tier_table(tier);
        for (int trial = 0; trial < 200; ++trial) {
            const uint32_t seed = simdtest::base_seed() + 91000u + trial;
            std::mt19937 rng(seed);
            const auto s = clustertest::sort_block(dsp, clustertest::random_block(rng, 16, trial % 3 == 2));
            ASSERT_EQ(s.n, 16);
            alignas(32) float best[CLUSTER_BEST_FLOATS] = {0};
            best[CLUSTER_BEST_ERROR] = FLT_MAX;
            unsigned char ijk[4] = {0, 0, 1, 0};
            cluster_fit_search(dsp, 16, &s.points[0][0], best, ijk);
            ASSERT_LE(ijk[0], ijk[1]);
            ASSERT_LE(ijk[1], ijk[2]);
            ASSERT_LE(int(ijk[2]), 16);
            const auto m = clustertest::split_sums(s, ijk[0], ijk[1], ijk[2]);
            const double ea[3] = {best[0], best[1], best[2]}, eb[3] = {best[4], best[5], best[6]};
            const double found = clustertest::split_error(m, ea, eb);
            const double brute = clustertest::brute_force_min(s);
            const double tol = 1e-5 * (1 + std::fabs(brute));
            EXPECT_NEAR(found, brute, tol) << simdtest::rerun(seed);
            EXPECT_NEAR(best[CLUSTER_BEST_ERROR], found, tol) << simdtest::rerun(seed);
        }
    }
}
