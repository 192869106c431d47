// The SIMD evaluators of 2 to 6 colours against the tier model (eval_model.h), bit for bit on the
// nine floats of the best record and the three bytes, over range-sum buffers of random blocks with
// exactly N colours and over planted buffers (worked candidates, exact halves, ties); then the
// whole search against a brute force and a frame against the scalar encoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "dxtenc/simd/zi_eval.h"
#include "eval_test_support.h"

namespace {

using namespace evaltest;
using evalmodel::Assoc;
using evalmodel::RowAssoc;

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

}  // namespace

TEST(Eval2to6, EveryTwinEqualsItsTierModelOnRandomBlocks) {
    expect_twins_equal_models_on_random_blocks(twins(), 400);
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
        if (!simdtest::tier_runs(kTiers[tier])) continue;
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
    expect_first_of_equal_errors_wins(twins());
}

TEST(Eval2to6, SearchReachesTheBruteForceMinimumInEachTier) {
    for (int tier = 0; tier < 2; ++tier) {
        if (!simdtest::tier_runs(kTiers[tier])) continue;
        const DxtEncDsp dsp = tier_table(twins(), tier);
        for (int n = 2; n <= 6; ++n)
            for (int trial = 0; trial < 150; ++trial)
                ASSERT_NO_FATAL_FAILURE(
                    expect_search_reaches_brute_force(dsp, n, simdtest::base_seed() + 3000u * n + trial, trial % 3 == 2));
    }
}

namespace {

// A frame of few colours per block: a natural picture with every channel on four levels.
std::vector<unsigned char> palette_frame(int w, int h) {
    auto px = clustertest::natural_frame(w, h, 11);
    for (size_t p = 0; p < px.size(); p += 4)
        for (int x = 1; x < 4; ++x) px[p + x] = (unsigned char)((px[p + x] / 64) * 85);
    return px;
}

}  // namespace

TEST(Eval2to6, SlowFrameOfFewColoursPerBlockMatchesTheScalarEncoder) {
    const int w = 256, h = 256;
    const auto px = palette_frame(w, h);
    // Fused steps can settle exact ties of this palette (equal errors in exact arithmetic)
    // the other way; the AVX tier differs only at exact halves of the grid.
    expect_slow_frame_near_scalar(px, w, h);
}

TEST(Eval2to6, ResultsDoNotDependOnTheTablesTheListsDoNotRead) {
    // 2z: (0,0,m) (0,m,m) (0,m,N) (m,m,N) (m,N,N); 1z by empty run: [i,j), [j,k), [0,i), [k,N).
    const std::vector<std::string> two_empty = {"--x", "-xx", "-x-", "x--", "x--"};
    expect_results_independent_of_tables(
        twins(), {{"lkcf2_0z", -1, {}},
                  {"lkcf2_r", -1, {}},
                  {"lkcf3_0z", -1, {}},
                  {"lkcf3_r", -1, {}},
                  {"lkcf4_0z", -1, {}},
                  {"lkcf5_2z", -1, two_empty},
                  {"lkcf5_1z", -1, {"x-x", "xx-", "-xx", "xx-"}},
                  {"lkcf5_0z", -1, {}},
                  {"lkcf6_2z", -1, two_empty},
                  // Group 9 finds S[0,2) through entry 0 of row 36 (four entries a row).
                  {"lkcf6_1z", 4 * 36, {"x-x", "x-x", "x-x", "xx-", "xx-", "xx-", "-xx", "-xx", "xx-", "xx-"}},
                  {"lkcf6_0z", -1, {"xxx", "xx-", "xxx", "xxx"}}});
}
