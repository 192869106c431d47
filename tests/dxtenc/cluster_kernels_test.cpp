// Cluster-fit kernels on their worked cases: ordering (ties and NaN), range sums, principal axis,
// colour sets, colour-block writers and the evaluators' rounding and tie rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "dxtenc/cluster_fit.h"
#include "dxtenc/cluster_fit_tables.h"
#include "tests/excerpt.h"

namespace {

const float kNaN = std::nanf("");

typedef void (*SortFn)(const float*, unsigned char*);
const SortFn kSorts[17] = {nullptr, nullptr, s_2, s_3, s_4, s_5, s_6, s_7, s_8,
                           s_9, s_10, s_11, s_12, s_13, s_14, s_15, s_16};
typedef void (*RangeFn)(const float*, float*);
const RangeFn kRanges[17] = {nullptr, nullptr, pc_cfv2, pc_cfv3, pc_cfv4, pc_cfv5, pc_cfv6,
                             pc_cfv7, pc_cfv8, pc_cfv9, pc_cfv10, pc_cfv11, pc_cfv12, pc_cfv13,
                             pc_cfv14, pc_cfv15, pc_cfv16};

// Runs the sort for keys.size(), which must be 2 to 16, on an identity permutation; the result
// lists key indices in ascending key order. Starting from the identity also lets the loop below
// see a write past the first N entries.
std::vector<int> sorted_order(const std::vector<float>& keys) {
    unsigned char order[16];
    for (int c = 0; c < 16; ++c) order[c] = static_cast<unsigned char>(c);
    kSorts[keys.size()](keys.data(), order);
    for (size_t c = keys.size(); c < 16; ++c) EXPECT_EQ(order[c], c) << "entries from N untouched";
    return std::vector<int>(order, order + keys.size());
}

uint32_t bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

}  // namespace

TEST(ClusterSort, WorkedCasesWithTiesAndNaN) {
    struct Case {
        std::vector<float> keys;
        std::vector<int> order;
    };
    const float n = kNaN;
    // Ties keep input order: in the first case the zeros at 1, 3, 5, 7 come before the ones at 0,
    // 2, 4, 6. A comparison with NaN is false, so where a NaN ends up depends on which pairs each
    // sort compares. In the cases of 4 to 7 keys a later, smaller key stays behind the NaN; in
    // those of 8 and more it gets past, as the key 0 at index 6 does.
    const std::vector<Case> cases = {
        {{1, 0, 1, 0, 1, 0, 1, 0}, {1, 3, 5, 7, 0, 2, 4, 6}},
        {{n, 1}, {0, 1}},
        {{1, n}, {0, 1}},
        {{n, 1, 0}, {0, 2, 1}},
        {{0.3f, 0.1f, n, 0.2f}, {1, 0, 2, 3}},
        {{0.1f, 0.2f, 0.3f, 0.4f, n, 0}, {0, 1, 2, 3, 4, 5}},
        {{0.1f, 0.2f, 0.3f, 0.4f, 0, n}, {4, 0, 1, 2, 3, 5}},
        {{0, 1, 2, 3, n, 5, 2.5f}, {0, 1, 2, 3, 4, 6, 5}},
        {{1, 2, 3, 4, 5, n, 0, 4.5f}, {6, 0, 1, 2, 3, 7, 4, 5}},
        {{1, 2, 3, 4, 5, n, 1.5f, 4.5f}, {0, 6, 1, 2, 3, 7, 4, 5}},
        {{0, 1, 2, 3, 4, 5, 6, n, 8, 4}, {0, 1, 2, 3, 4, 9, 5, 6, 7, 8}},
        {{0, 1, 2, 3, n, 5, 6, 7, 8, 9, 2}, {0, 1, 2, 10, 3, 4, 5, 6, 7, 8, 9}},
        {{0, 1, 2, 3, 4, 5, 6, 7, n, 9, 10, 11, 6}, {0, 1, 2, 3, 4, 5, 6, 12, 7, 8, 9, 10, 11}},
    };
    for (const Case& c : cases) EXPECT_EQ(sorted_order(c.keys), c.order) << "N = " << c.keys.size();
    for (int N = 2; N <= 16; ++N) {
        std::vector<int> identity(N);
        std::iota(identity.begin(), identity.end(), 0);
        EXPECT_EQ(sorted_order(std::vector<float>(N, kNaN)), identity);
        std::vector<float> zeros(N);
        // -0 and +0 compare equal, so alternating them must leave the order alone; a sort on the
        // raw bits would not.
        for (int c = 0; c < N; ++c) zeros[c] = c % 2 ? -0.0f : 0.0f;
        EXPECT_EQ(sorted_order(zeros), identity);
        std::vector<float> falling(N);
        for (int c = 0; c < N; ++c) falling[c] = float(N - c);
        std::vector<int> reversed(identity.rbegin(), identity.rend());
        EXPECT_EQ(sorted_order(falling), reversed);
    }
}

TEST(ClusterSort, StableAscendingOrderOnRandomKeys) {
    std::mt19937 rng(5);
    for (int N = 2; N <= 16; ++N)
        for (int trial = 0; trial < 300; ++trial) {
            std::vector<float> keys(N);
            // Few distinct values force ties: 16 keys draw from 0 to 9, so at least two are equal.
            // Comparing indices instead of key values then checks stability as well.
            for (float& k : keys) k = float(std::uniform_int_distribution<int>(0, N / 2 + 1)(rng));
            std::vector<int> expect(N);
            std::iota(expect.begin(), expect.end(), 0);
            std::stable_sort(expect.begin(), expect.end(), [&](int a, int b) { return keys[a] < keys[b]; });
            ASSERT_EQ(sorted_order(keys), expect) << "N = " << N << " trial " << trial;
        }
}

TEST(ClusterRangeSums, LayoutSumsAndExactSize) {
    // N = 3 against its written-out layout, and no byte beyond the table's size.
    const float p[3][4] = {{0.125f, 0.5f, 0.25f, 1.0f}, {1.75f, 0.25f, 0.5f, 1.41421354f}, {0.3f, 0.7f, 0.9f, 2.0f}};
    // A table holds N(N+1)/2 records of 48 bytes, the empty one first and one for each run but the
    // whole set, then a tail of 4-byte entries: an empty one and one per run, the whole set
    // included. For N = 5 that is 15 * 48 + 16 * 4 = 784. For N = 16 the tail has just 17 entries:
    // 136 * 48 + 68 = 6596.
    const int sizes[17] = {0, 0, 160, 316, 524, 784, 1096, 1460, 1876, 2344, 2864, 3436, 4060, 4736, 5464, 6244, 6596};
    for (int N = 2; N <= 16; ++N) {
        alignas(32) float points[16][4];
        for (int c = 0; c < 16; ++c)
            for (int l = 0; l < 4; ++l) points[c][l] = p[c % 3][l] * (1 + c / 3);
        alignas(32) unsigned char table[CLUSTER_RANGE_SUM_BYTES + 64];
        // The 0xCD fill and the 64 spare bytes expose a store that spills over the last tail
        // entry.
        std::memset(table, 0xCD, sizeof table);
        kRanges[N](&points[0][0], reinterpret_cast<float*>(table));
        for (size_t x = sizes[N]; x < sizeof table; ++x) ASSERT_EQ(table[x], 0xCD) << "N " << N << " byte " << x;
        for (int x = 0; x < 48; ++x) ASSERT_EQ(table[x], 0) << "empty record";
    }
    alignas(32) float t[80];
    pc_cfv3(&p[0][0], t);
    const float third = 1.0f / 3.0f, two9 = 2.0f / 9.0f;
    // Each value is multiplied by 1/3 before the addition. The bit comparison pins that order,
    // since scaling the finished sum may round differently. Records are 12 floats, so record 2
    // starts at float 24 and its part 1 at 28.
    EXPECT_EQ(bits(t[12 * 2 + 4]), bits(0.125f * third + 1.75f * third));  // part 1 of [0,2)
    EXPECT_EQ(double(t[12 * 2 + 4]), 0.6250000596046448);
    EXPECT_EQ(t[12 * 4 + 0], p[1][0] + p[2][0]);  // part 0 of [1,3) at record 4
    // The tail starts at float 72, after 6 records, and holds the sums of lane 3 times 2/9, added
    // from left to right.
    EXPECT_EQ(t[72 + 3], (p[0][3] * two9 + p[1][3] * two9) + p[2][3] * two9);  // tail of [0,3)
    EXPECT_EQ(t[72 + 5], p[1][3] * two9 + p[2][3] * two9);  // tail of [1,3)
    // N = 2: the whole set has a tail entry but no record.
    alignas(32) float t2[40];
    pc_cfv2(&p[0][0], t2);
    EXPECT_EQ(t2[38], p[0][3] * two9 + p[1][3] * two9);
    EXPECT_EQ(t2[24], p[1][0]);
    // A -0 point stays -0 in its single record.
    alignas(32) float q[2][4] = {{-0.0f, 0, 0, 1}, {1, 1, 1, 1}};
    // Adding -0 to a sum that starts at +0 would give +0, so the record of a single colour must
    // not be built that way.
    pc_cfv2(&q[0][0], t2);
    EXPECT_TRUE(std::signbit(t2[12]));
    // N = 16: constant tail, entry 11 the float nearest 22/9.
    alignas(32) float points16[16][4] = {};
    alignas(32) float t16[1650];
    pc_cfv16(&points16[0][0], t16);
    // All points are zero, yet the tail is not: with 16 colours entry m is 2m/9 for a run of m
    // colours, starting at float 136 * 12 = 1632.
    EXPECT_EQ(bits(t16[1632 + 11]), 0x401C71C7u);
    EXPECT_EQ(bits(t16[1632 + 16]), 0x40638E39u);
    EXPECT_EQ(t16[1632 + 9], 2.0f);
}

TEST(ClusterAxis, PrincipalAxisCases) {
    alignas(32) float pts[16][4] = {{0, 0, 0, 0}, {1, 1, 1, 0}};
    alignas(32) float w[16] = {1.0f, 2.0f};
    alignas(32) float axis[4], keys[16];
    princc_2(axis, &pts[0][0], w);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(axis[c], 1.0f, 1e-6f);
    cf_dot_2(keys, &pts[0][0], axis);
    EXPECT_EQ(keys[0], 0.0f);
    EXPECT_NEAR(keys[1], 3.0f, 1e-5f);
    // These two colours differ by (1, -1, 0), and the expected axis is NaN in its three colour
    // lanes. Keys computed from it are NaN too, and the sorts leave all-NaN keys in input order.
    alignas(32) float ortho[16][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}};
    alignas(32) float ones[16] = {1, 1};
    princc_2(axis, &ortho[0][0], ones);
    for (int c = 0; c < 3; ++c) EXPECT_TRUE(std::isnan(axis[c]));
    alignas(32) float blue[16][4] = {{0.1f, 0.2f, 0.0f, 0}, {0.1f, 0.21f, 0.5f, 0}, {0.11f, 0.2f, 1.0f, 0}};
    // The weights are square roots of pixel counts, here 1, 2 and 4. The colours spread almost
    // only along blue, and the axis is scaled so that this component is exactly 1.
    alignas(32) float w3[16] = {1, 1.41421354f, 2};
    princc_3(axis, &blue[0][0], w3);
    EXPECT_EQ(axis[2], 1.0f);
    EXPECT_LT(std::fabs(axis[0]), 0.05f);
    // 16 colours: weights are not read.
    std::mt19937 rng(3);
    alignas(32) float p16[16][4];
    for (auto& p : p16)
        for (float& v : p) v = std::uniform_real_distribution<float>(0, 1)(rng);
    alignas(32) float wa[16], wb[16], a1[4], a2[4];
    for (int c = 0; c < 16; ++c) {
        wa[c] = 1;
        wb[c] = float(c);
    }
    // Sixteen distinct colours in 16 pixels leave one pixel each, so weights carry no information;
    // even the zero in wb must not change a bit. Only the three colour lanes are compared.
    princc_16(a1, &p16[0][0], wa);
    princc_16(a2, &p16[0][0], wb);
    EXPECT_EQ(std::memcmp(a1, a2, 12), 0);
}

TEST(ClusterColourSet, NumberingCountsAndSixteenBitRule) {
    unsigned char block[64];
    const int colours[16] = {0, 1, 0, 2, 2, 2, 1, 0, 3, 3, 3, 3, 0, 0, 0, 0};
    for (int p = 0; p < 16; ++p) {
        block[4 * p] = static_cast<unsigned char>(p * 13);  // alpha plays no part
        block[4 * p + 1] = static_cast<unsigned char>(10 * colours[p]);
        block[4 * p + 2] = 7;
        block[4 * p + 3] = static_cast<unsigned char>(255 - colours[p]);
    }
    alignas(32) ColourSet set;
    // Rows 16 bytes apart: lay the block out with a stride of 32 to check the stride is used.
    unsigned char strided[128] = {};
    for (int y = 0; y < 4; ++y) std::memcpy(strided + 32 * y, block + 16 * y, 16);
    cs_init_argb8(&set.points[0][0], &set.count, set.remap, strided, nullptr, nullptr, 32, 0, 0);
    EXPECT_EQ(set.count, 4u);
    // Colours are numbered by first appearance, and the bytes from remap[16] on hold the pixels
    // per colour: 7 + 2 + 3 + 4 = 16.
    for (int p = 0; p < 16; ++p) EXPECT_EQ(set.remap[p], colours[p]);
    EXPECT_EQ(std::vector<int>(set.remap + 16, set.remap + 20), (std::vector<int>{7, 2, 3, 4}));
    EXPECT_EQ(set.points[2][0], 20.0f / 255.0f);
    EXPECT_EQ(set.points[1][2], 254.0f / 255.0f);

    // 16-bit: 32768 and 32767 become 255, 128 becomes 1; the stride rounds toward zero to even.
    std::vector<unsigned char> buf(4 * 32 + 8, 0);
    auto put2 = [&](int y, int x, int c, int v) {
        buf[y * 32 + 8 * x + 2 * c] = static_cast<unsigned char>(v);
        buf[y * 32 + 8 * x + 2 * c + 1] = static_cast<unsigned char>(v >> 8);
    };
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            put2(y, x, 1, 32768);
            // 128 * 255 / 32768 is 0.996 and 32767 scales to 254.99, so a conversion that
            // truncated would give 0 and 254 and fail the checks below.
            put2(y, x, 2, x == 0 ? 32767 : 128);
            put2(y, x, 3, 0);
        }
    // The rows are really 32 bytes apart. Stride 33 has to act as 32, or row 1 would be read one
    // byte off.
    cs_init_argb15_1_le(&set.points[0][0], &set.count, set.remap, buf.data(), nullptr, nullptr, 33, 0, 0);
    EXPECT_EQ(set.count, 2u);
    EXPECT_EQ(set.points[0][0], 1.0f);
    EXPECT_EQ(set.points[0][1], 1.0f);
    EXPECT_EQ(set.points[1][1], 1.0f / 255.0f);
}

TEST(ClusterColourBlock, QuantiseSwapAndEqualEnds) {
    unsigned char idx[16], out[8];
    for (int p = 0; p < 16; ++p) idx[p] = static_cast<unsigned char>(p % 4);
    // a below b: swapped, indices XOR 1.
    const float ends[8] = {0, 0, 0, 0, 1.0000001f, 1, 1.5f, 0};
    // DXT1 uses its four-colour palette only when the first stored colour is the larger number, so
    // the ends trade places. That exchanges palette entries 0 with 1 and 2 with 3: indices 0, 1,
    // 2, 3 become 1, 0, 3, 2, packed low bits first as 0xB1.
    write_colour_block_c(ends, idx, out);
    EXPECT_EQ(out[0] | out[1] << 8, 0xFFFF);
    EXPECT_EQ(out[2] | out[3] << 8, 0);
    EXPECT_EQ(out[4], (1 | 0 << 2 | 3 << 4 | 2 << 6));
    // Equal after quantisation: colour 1 and every index 0.
    const float same[8] = {0.5f, 0.5f, 0.5f, 0, 0.501f, 0.5f, 0.5f, 0};
    // On the 5-bit scale 0.5 and 0.501 are 15.5 and 15.53 and land on one level. Index 0 names the
    // first colour in either palette mode, so the zero second colour is not shown.
    write_colour_block_c(same, idx, out);
    EXPECT_EQ(out[2] | out[3] << 8, 0);
    EXPECT_EQ(out[4] | out[5] | out[6] | out[7], 0);
    // Negative ends clamp to 0: black block of eight zero bytes.
    const float black[8] = {-0.2f, -1, 0, 0, 0, 0, -0.0f, 0};
    write_colour_block_c(black, idx, out);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(out[x], 0);
    // Pre-quantised ends.
    const unsigned char sf[8] = {10, 16, 10, 0, 27, 63, 27, 0};
    unsigned char twos[16];
    std::memset(twos, 2, 16);
    // Ends given as 5-6-5 levels need no rounding. The second is the larger, so after the swap
    // index 2 turns into 3, and the bytes equal the Slow block of grey 128.
    write_colour_block_sf_c(sf, twos, out);
    const unsigned char expect[8] = {0xFB, 0xDF, 0x0A, 0x52, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(out, expect, 8), 0);
}

TEST(ClusterEvaluators, RoundingTiesAndGuards) {
    // A range-sum table of two colours with a hand-made candidate: runs 0 and 3 one colour each.
    alignas(32) float pts[2][4] = {{1.0f / 62.0f, 1.0000001f, -0.1f, 1.0f}, {0.5f, 0.5f, 0.5f, 1.0f}};
    alignas(32) float table[40];
    pc_cfv2(&pts[0][0], table);
    const unsigned char* t = reinterpret_cast<const unsigned char*>(table);
    // Two candidates of five byte offsets each: runs 0 to 3, then the cross term. Byte 48 is
    // record 1, [0,1); 96 is record 2, [1,2); 16 is the middle part of the empty record; 144 is
    // the zero tail entry.
    const long group[10] = {48, 16, 16, 96, 144, 48, 16, 16, 96, 144};
    const unsigned char cand[6] = {1, 1, 1, 1, 1, 1};
    alignas(32) float best[12] = {0};
    best[8] = FLT_MAX;
    unsigned char ijk[3] = {0, 0, 1};
    // Run 0 holds colour 0 alone with weight 1, so the solved end is that colour before snapping:
    // red 1/62, green just over 1, blue -0.1.
    process_1it(best, ijk, t, group, cand);
    EXPECT_EQ(bits(best[0]), bits(1.0f * (1.0f / 31.0f)));  // x*31 = 0.5 snaps up
    EXPECT_EQ(best[1], 1.0f);                                // above 1: clamped to exactly 1
    EXPECT_EQ(best[2], 0.0f);                                // below 0: 0
    EXPECT_EQ(ijk[0], 1);
    // The same candidate again (also within one pair call) never replaces the record.
    const float kept[12] = {best[0], best[1], best[2], best[3], best[4], best[5], best[6], best[7], best[8]};
    // The tags 9 and 8 differ from the stored 1 although the offsets are the same, so a
    // replacement on equal error would show in ijk.
    const unsigned char other[6] = {9, 9, 9, 8, 8, 8};
    process_2it(best, ijk, t, group, other);
    EXPECT_EQ(std::memcmp(best, kept, 9 * sizeof(float)), 0);
    EXPECT_EQ(ijk[0], 1);
    // The reduced-group evaluator refuses patterns without a middle run and says so once.
    testing::internal::CaptureStdout();
    intern_process_2it_general(best, ijk, t, group, other, true, false, false, true, 3, 0, 0, 1, 2);
    EXPECT_EQ(ztest::excerpt(testing::internal::GetCapturedStdout()),
              "ERREUR : ALPHAX need part 1 et 2\n");
    EXPECT_EQ(ijk[0], 1);
    testing::internal::CaptureStdout();
    float dst[4] = {7, 7, 7, 7};
    add_3_vec4x(dst, pts[0], pts[1], pts[1], false, false, false);
    EXPECT_EQ(ztest::excerpt(testing::internal::GetCapturedStdout()),
              "ERROR : add_3_vec4x : erreur all 3 false\n");
    EXPECT_EQ(dst[0], 7.0f);
    add_3_vec4x(dst, pts[0], pts[1], pts[1], true, false, true);
    EXPECT_EQ(dst[3], 2.0f);
    // template_ijk_equal with N = 2 scores (1,1,1) only, and writes the fourth lanes as 0.
    const long pair[2] = {48, 96};
    alignas(32) float b2[12] = {0, 0, 0, 5, 0, 0, 0, 5, FLT_MAX};
    unsigned char ijk2[3] = {0, 0, 1};
    template_ijk_equal(b2, ijk2, t, pair, 2);
    EXPECT_EQ(ijk2[0], 1);
    EXPECT_EQ(b2[3], 0.0f);
    EXPECT_EQ(b2[7], 0.0f);
}

TEST(ClusterEvaluators, TwoEmptyCandidateInAOneEmptyGroupScoresAsItsOwnPattern) {
    // (0, 0, 5) of 6 colours: 2z row 00xx, and the x0xx row with the empty record for run 0.
    std::mt19937 rng(9);
    alignas(32) float pts[6][4];
    for (auto& p : pts) {
        p[3] = std::sqrt(float(std::uniform_int_distribution<int>(1, 4)(rng)));
        for (int l = 0; l < 3; ++l) p[l] = p[3] * std::uniform_real_distribution<float>(0, 1)(rng);
    }
    alignas(32) float table[300];
    pc_cfv6(&pts[0][0], table);
    const unsigned char* t = reinterpret_cast<const unsigned char*>(table);
    const long* o = indices_pc_6_1z;
    const unsigned char* c = val_it_6_1z;
    // The scan relies on (0, 0, 5) being in the 1z list of 6 colours; x ends as its position, and
    // each candidate there has four offsets.
    int x = 0;
    while (!(c[3 * x] == 0 && c[3 * x + 1] == 0 && c[3 * x + 2] == 5)) ++x;
    ASSERT_EQ(x % 2, 0);
    alignas(32) float b1[12] = {0}, b2[12] = {0};
    b1[8] = b2[8] = FLT_MAX;
    unsigned char i1[3] = {0, 0, 1}, i2[3] = {0, 0, 1};
    const long* g = o + 4 * x;
    // The evaluator takes two candidates at a time, so the one under test fills both places; the
    // second is an exact tie and leaves the record alone.
    const long twice[8] = {g[0], g[1], g[2], g[3], g[0], g[1], g[2], g[3]};
    const unsigned char cc[6] = {0, 0, 5, 0, 0, 5};
    EXPECT_EQ(g[0], 0);  // the empty record stands for run 0
    intern_process_2it_general(b1, i1, t, twice, cc, true, false, true, true, 4, 0, 1, 2, 3);
    // Its own pattern: run 2 = [0,5) part 1 and run 3 = [5,6) part 0, cross term of [0,5).
    const long own[6] = {g[1], g[2], g[3], g[1], g[2], g[3]};
    // Same candidate without the offset of its empty run 0. Adding an all-zero record must not
    // change one bit of the ends or the error, which is what lets this split sit in an x0xx group.
    intern_process_2it_general(b2, i2, t, own, cc, false, false, true, true, 3, 0, 0, 1, 2);
    EXPECT_EQ(std::memcmp(b1, b2, 9 * sizeof(float)), 0);
}
