// Cluster-fit constant tables: the checked-in file is what the generator makes, every list
// covers its splits once, and every offset follows the range-sum layout.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>
#include <vector>

#include "dxtenc/cluster_fit.h"
#include "dxtenc/cluster_fit_tables.h"
#include "dxtenc/gen/cluster_table_gen.h"

namespace {

uint32_t bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Record index of a run by walking the (s, e) order, independent of the closed formula.
int record_by_walk(int n, int s, int e) {
    // Counts the runs [s, e) by rising s, then e, from index 1, since record 0 is the empty run.
    // The whole set has no record and takes no number. For n = 5, [0,1) to [0,4) are 1 to 4, [1,2)
    // is 5 and [2,5) is 11. An empty run would end in -1, so callers deal with it first.
    int index = 0;
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b <= n; ++b) {
            if (a == 0 && b == n) continue;
            ++index;
            if (a == s && b == e) return index;
        }
    return -1;
}
// Differs from the record walk in counting the whole set, so from s = 1 on the entries are one
// ahead of the records: for n = 5, [1,2) is entry 6 but record 5.
int tail_by_walk(int n, int s, int e) {
    if (s == e) return 0;
    int entry = 0;
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b <= n; ++b) {
            ++entry;
            if (a == s && b == e) return entry;
        }
    return -1;
}

// Byte offset of a run's sum. Middle runs read 16 bytes further, at part 1, where the colour sums
// are already scaled by 1/3; empty runs use the zero record.
long run_offset(int n, int s, int e, bool middle) {
    if (s == e) return middle ? 16 : 0;
    return 48L * record_by_walk(n, s, e) + (middle ? 16 : 0);
}
// The cross term covers runs 1 and 2 together, [i, k). With 16 colours each has one pixel, so the
// tail depends on the length alone: (0, 0, 1) gives 48 * 136 + 4 = 6532.
long cross_offset(int n, int i, int k) {
    const int records = n * (n + 1) / 2;
    if (n == 16) return 48L * records + 4 * (k - i);
    return 48L * records + 4 * tail_by_walk(n, i, k);
}

using Triple = std::tuple<int, int, int>;

// Runs present in a group of each 2z segment and 1z pattern group (runs 0..3).
const bool kTwoEmptyRuns[5][4] = {{0, 0, 1, 1}, {0, 1, 0, 1}, {0, 1, 1, 0}, {1, 0, 1, 0}, {1, 1, 0, 0}};
// True means that the group carries an offset for the run, which may still be empty in a given
// candidate and then points at the zero record.
const bool kOneEmptyRuns[4][4] = {{1, 0, 1, 1}, {1, 1, 0, 1}, {0, 1, 1, 1}, {1, 1, 1, 0}};

}  // namespace

TEST(ClusterTables, CheckedInFileIsTheGeneratorOutput) {
    const std::string path = std::string(ZELVO_SOURCE_DIR) + "/dxtenc/cluster_fit_tables.cpp";
    // Read in binary so that no line-end translation hides a difference.
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_TRUE(text.str() == cluster_gen::generate_cluster_tables_source())
        << "dxtenc/cluster_fit_tables.cpp is stale: rebuild the target dxtenc_regenerate_tables";
}

TEST(ClusterTables, ListsCoverEverySplitOnceWithTheCountsOfTheSchedules) {
    // [N] = {eq, 2z, 1z, 0z, r}
    const int counts[17][5] = {{}, {},
        {0, 0, 0, 4, 2}, {2, 0, 0, 12, 2}, {3, 0, 0, 28, 0}, {4, 20, 16, 12, 0},
        {5, 20, 40, 16, 0}, {6, 20, 48, 40, 2}, {7, 20, 76, 56, 2}, {8, 40, 112, 56, 0},
        {9, 40, 144, 88, 1}, {10, 40, 176, 132, 2}, {11, 40, 208, 192, 0},
        {12, 60, 256, 228, 0}, {13, 60, 312, 292, 0}, {14, 60, 352, 384, 2},
        {15, 60, 412, 476, 2}};
    for (int n = 2; n <= 16; ++n) {
        SCOPED_TRACE("N = " + std::to_string(n));
        std::map<Triple, int> seen;
        // The splits with both middle runs empty and colours at both ends have no candidate list
        // from 3 colours on, so they are entered by hand. With 2 colours the single one, (1, 1,
        // 1), is in the r list instead.
        for (int i = 1; n >= 3 && i < n; ++i) ++seen[{i, i, i}];
        for (int kind = 0; kind < 4; ++kind) {
            const int size = cluster_list_size[n][kind];
            EXPECT_EQ(size, counts[n][kind + 1]) << "kind " << kind;
            const unsigned char* c = cluster_candidate_table(n, kind);
            ASSERT_EQ(c == nullptr, size == 0);
            for (int x = 0; x < size; ++x) ++seen[{c[3 * x], c[3 * x + 1], c[3 * x + 2]}];
            if (!c) continue;
            // Zero padding after the candidates.
            const int pad = kind == 3 ? 16 - 3 * size : 12;
            // The r list fills 16 bytes in all, so two candidates leave 10 zeros; the other lists
            // are followed by 12.
            for (int x = 0; x < pad; ++x) EXPECT_EQ(c[3 * size + x], 0);
        }
        int total = 0;
        for (int i = 0; i <= n; ++i)
            for (int j = i; j <= n; ++j)
                for (int k = j; k <= n; ++k) {
                    // Splits that put all colours into one run: run 0, run 1, and run 2 or 3 in
                    // the last term. They involve just one palette colour and are in no list.
                    const bool single = (i == n) || (i == 0 && j == n) || (i == 0 && j == 0 && (k == n || k == 0));
                    // N = 6 and N = 14 each hold one split twice, at the end of their 0z list, so
                    // N = 6 has 81 entries for 80 splits. The repeat is harmless to the result
                    // because an equal error does not replace the record.
                    const int expect = single ? 0
                                     : (n == 6 && Triple{i, j, k} == Triple{2, 3, 5}) ||
                                               (n == 14 && Triple{i, j, k} == Triple{10, 11, 13})
                                           ? 2
                                           : 1;
                    auto it = seen.find({i, j, k});
                    EXPECT_EQ(it == seen.end() ? 0 : it->second, expect)
                        << "(" << i << "," << j << "," << k << ")";
                    if (it != seen.end()) seen.erase(it);
                    total += !single;
                }
        EXPECT_TRUE(seen.empty()) << "candidates outside 0 <= i <= j <= k <= N";
        // The triples 0 <= i <= j <= k <= n number (n+1)(n+2)(n+3)/6, less the four single-run
        // ones: for n = 5, 56 - 4 = 52 = 4 + 20 + 16 + 12.
        EXPECT_EQ(total, (n + 3) * (n + 2) * (n + 1) / 6 - 4);
    }
}

TEST(ClusterTables, EveryOffsetFollowsTheLayoutOfItsSplit) {
    for (int n = 2; n <= 16; ++n) {
        SCOPED_TRACE("N = " + std::to_string(n));
        for (int kind = 0; kind < 4; ++kind) {
            const int size = cluster_list_size[n][kind];
            const long* o = cluster_offset_table(n, kind);
            const unsigned char* c = cluster_candidate_table(n, kind);
            // A 2z list is five segments of equal length in the order of kTwoEmptyRuns; 20
            // candidates make segments of 4.
            const int t_run = kind == 0 ? size / 5 : 0;
            int group_start = 0, group = 0;
            for (int x = 0; x < size; ++x) {
                const int i = c[3 * x], j = c[3 * x + 1], k = c[3 * x + 2];
                bool runs[4] = {true, true, true, true};
                if (kind == 0) {
                    std::memcpy(runs, kTwoEmptyRuns[x / t_run], sizeof runs);
                } else if (kind == 1) {
                    // A loop rather than an if, so that a group of size 0 is passed over.
                    while (x >= group_start + cluster_1z_group_size[n][group])
                        group_start += cluster_1z_group_size[n][group++];
                    std::memcpy(runs, kOneEmptyRuns[group], sizeof runs);
                }
                std::vector<long> expect;
                const int bounds[5] = {0, i, j, k, n};
                for (int r = 0; r < 4; ++r)
                    if (runs[r]) expect.push_back(run_offset(n, bounds[r], bounds[r + 1], r == 1 || r == 2));
                expect.push_back(cross_offset(n, i, k));
                // Offsets per candidate: the carried runs, the cross term and, with 16 colours, a
                // factor offset. A 1z candidate takes 3 + 1 = 4, or 5 with 16 colours.
                const int per = int(expect.size()) + (n == 16);
                for (size_t e = 0; e < expect.size(); ++e)
                    ASSERT_EQ(o[per * x + e], expect[e])
                        << "kind " << kind << " candidate (" << i << "," << j << "," << k << ")";
                // A pattern never drops a run the candidate has.
                for (int r = 0; r < 4; ++r) {
                    if (!runs[r]) {
                        // Leaving out a run that holds colours would drop those colours from the
                        // sums.
                        ASSERT_EQ(bounds[r], bounds[r + 1]) << "kind " << kind << " x " << x;
                    }
                }
                if (n == 16) {
                    const long f = o[per * x + per - 1];
                    // Entries 197..199 are the zero tail a whole-vector load past the last factor may touch.
                    ASSERT_TRUE(f >= 0 && f % 4 == 0 && f / 4 < 197);
                    EXPECT_EQ(bits(factor_ab16[f / 4]), bits(cluster_gen::factor16(i, j, k)));
                }
            }
        }
    }
}

TEST(ClusterTables, WorkedOffsetGroupsAndFactors) {
    // N = 5: 2z 00xx (0,0,1); 1z x0xx (1,1,2); 0z (1,1,4) and (1,3,4).
    EXPECT_EQ(std::vector<long>(indices_pc_5_2z, indices_pc_5_2z + 3), (std::vector<long>{64, 384, 724}));
    // (1, 1, 2) has run 0 = [0,1) in record 1: 48; run 2 = [1,2) in record 5, part 1: 240 + 16 =
    // 256; run 3 = [2,5) in record 11: 528; and tail entry 6 after 15 records: 720 + 24 = 744.
    EXPECT_EQ(std::vector<long>(indices_pc_5_1z, indices_pc_5_1z + 4), (std::vector<long>{48, 256, 528, 744}));
    const unsigned char* c0z = val_it_5_0z;
    EXPECT_EQ(std::vector<int>(c0z, c0z + 3), (std::vector<int>{1, 1, 4}));
    EXPECT_EQ(std::vector<long>(indices_pc_5_0z, indices_pc_5_0z + 5), (std::vector<long>{48, 16, 352, 672, 752}));
    // N = 2: the two-end candidate in the r list reads a zero cross term.
    EXPECT_EQ(std::vector<long>(indices_pc_2_r + 5, indices_pc_2_r + 10), (std::vector<long>{48, 16, 16, 96, 144}));
    // N = 16: (0,0,1) with 3/5, and the r candidate (5,6,15) with 1/28.
    EXPECT_EQ(std::vector<long>(indices_pc_16_2z, indices_pc_16_2z + 3), (std::vector<long>{64, 1440, 6532}));
    // For (0, 0, 1) one colour is in run 2 and 15 are in run 3: a = 1/9, b = 15 + 4/9, c = 2/9, so
    // a * b - c * c = 135/81 = 5/3 and the factor is 3/5.
    EXPECT_EQ(bits(factor_ab16[indices_pc_16_2z[3] / 4]), 0x3F19999Au);  // 0.600000024
    EXPECT_EQ(std::vector<long>(indices_pc_16_r, indices_pc_16_r + 5), (std::vector<long>{240, 3376, 4288, 6480, 6568}));
    EXPECT_EQ(factor_ab16[indices_pc_16_r[5] / 4], 1.0f / 28.0f);
    // The factor table: 200 floats, 112 distinct reciprocals, zeros after them.
    std::set<uint32_t> distinct;
    for (int x = 0; x < 200; ++x)
        if (factor_ab16[x] != 0.0f) distinct.insert(bits(factor_ab16[x]));
    EXPECT_EQ(distinct.size(), 112u);
    EXPECT_EQ(factor_ab16[197], 0.0f);
    EXPECT_EQ(factor_ab16[199], 0.0f);
    // Two-end tables.
    EXPECT_EQ(indices_partalphax_betax_ijk_equal[12][0], 48);
    // Entry 2(i - 1) is the offset of [0, i) and the next one that of [i, n), both plain sums in
    // part 0. For n = 12 and i = 1, [1,12) is record 11 + 11 = 22, at byte 1056.
    EXPECT_EQ(indices_partalphax_betax_ijk_equal[12][1], 1056);
    EXPECT_EQ(indices_partalphax_betax_ijk_equal[15][5], 2544);
    EXPECT_EQ(indices_partalphax_betax_ijk_equal[11][19], 3120);
    for (int n = 3; n <= 15; ++n)
        for (int i = 1; i < n; ++i) {
            EXPECT_EQ(indices_partalphax_betax_ijk_equal[n][2 * (i - 1)], run_offset(n, 0, i, false));
            EXPECT_EQ(indices_partalphax_betax_ijk_equal[n][2 * (i - 1) + 1], run_offset(n, i, n, false));
        }
    EXPECT_EQ(indices_part0_3_ijk_equal[0], 48);
    EXPECT_EQ(indices_part0_3_ijk_equal[1], 1440);
    EXPECT_EQ(indices_part0_3_ijk_equal[28], 720);
    EXPECT_EQ(indices_part0_3_ijk_equal[29], 6480);
    EXPECT_EQ(factor_a_b_ijk_equal[14], 0.125f);  // i = 8
    EXPECT_EQ(alpha2_beta2_ijk_equal[15], 8.0f);
}

TEST(ClusterTables, FactorsAreTheNearestFloatsOfTheExactReciprocals) {
    for (int i = 0; i <= 16; ++i)
        for (int j = i; j <= 16; ++j)
            for (int k = j; k <= 16; ++k) {
                // Two-end and single-run splits use no factor.
                if ((i == j && j == k) || (i == 0 && j == 0 && k == 16) || (i == 0 && j == 16)) continue;
                long double l1 = j - i, l2 = k - j;
                // Terms of the least-squares system: a colour in run 1 is 2/3 of end a and 1/3 of
                // end b, in run 2 the reverse. The squares give weights 4/9 and 1/9, the products
                // 2/9 in both runs. The factor is the reciprocal of the determinant.
                long double a = i + 4 * l1 / 9 + l2 / 9, b = (16 - k) + l1 / 9 + 4 * l2 / 9;
                long double c = 2 * (l1 + l2) / 9;
                long double exact = 1 / (a * b - c * c);
                float f = cluster_gen::factor16(i, j, k);
                // If neither neighbouring float is closer to the exact value, f is the nearest
                // one.
                float up = std::nextafter(f, 1e9f), down = std::nextafter(f, 0.0f);
                EXPECT_LE(std::fabs((long double)f - exact), std::fabs((long double)up - exact));
                EXPECT_LE(std::fabs((long double)f - exact), std::fabs((long double)down - exact));
            }
}

TEST(ClusterTables, SingleColourLookupsAndSquareRoots) {
    auto entry = [](const unsigned char* t, int v) {
        return std::vector<int>(t + 6 * v, t + 6 * v + 6);
    };
    EXPECT_EQ(entry(lookup_5_4, 1), (std::vector<int>{0, 0, 1, 0, 1, 1}));
    // Six bytes per value: two ends and an error, first for a palette end alone, then for a
    // one-third mix. 128 has no 5-bit level of its own: 16 expands to 132, error 4, while 10 and
    // 27 expand to 82 and 222, and (2 * 82 + 222) / 3 is 128 without its fraction, error 0.
    EXPECT_EQ(entry(lookup_5_4, 128), (std::vector<int>{16, 0, 4, 10, 27, 0}));
    EXPECT_EQ(entry(lookup_5_4, 255), (std::vector<int>{31, 0, 0, 31, 31, 0}));
    EXPECT_EQ(entry(lookup_6_4, 2), (std::vector<int>{0, 0, 2, 0, 2, 0}));
    EXPECT_EQ(entry(lookup_6_4, 128), (std::vector<int>{32, 0, 2, 16, 63, 0}));
    int max_err[2][2] = {{0, 0}, {0, 0}};
    for (int v = 0; v < 256; ++v)
        for (int s = 0; s < 2; ++s) {
            max_err[0][s] = std::max(max_err[0][s], int(lookup_5_4[6 * v + 3 * s + 2]));
            max_err[1][s] = std::max(max_err[1][s], int(lookup_6_4[6 * v + 3 * s + 2]));
        }
    EXPECT_EQ(max_err[0][0], 4);
    EXPECT_EQ(max_err[1][0], 2);
    EXPECT_LE(max_err[0][1], 1);
    EXPECT_LE(max_err[1][1], 1);
    // Indexed by pixel count minus 1: entry 1 is the root of 2, entry 14 of 15 and entry 15 of 16.
    EXPECT_EQ(bits(cluster_sqrt_table[1]), bits(1.41421354f));
    EXPECT_EQ(cluster_sqrt_table[15], 4.0f);
    EXPECT_EQ(bits(cluster_sqrt_table[14]), bits(3.87298346f));
}

// The first and last candidates of the lists, typed by hand. The order decides which of equally
// good splits wins, so it is checked against a written list, not against the generator.
TEST(ClusterTables, HeadsAndTailsOfTheLists) {
    // Same order as the kind argument of cluster_candidate_table and the columns of
    // cluster_list_size, so the names may not be rearranged.
    enum { k2z, k1z, k0z, kR };
    struct Case {
        int n, kind;
        bool tail;  // the entries end the list; else they start it
        std::vector<Triple> entries;
    };
    const Case cases[] = {
        {2, k0z, false, {{0, 0, 1}, {1, 1, 2}, {0, 1, 1}, {1, 2, 2}}},
        {2, kR, false, {{0, 1, 2}, {1, 1, 1}}},
        {3, kR, false, {{1, 3, 3}, {2, 3, 3}}},
        {4, k0z, true, {{2, 2, 3}, {1, 2, 3}, {2, 3, 3}, {2, 3, 4}}},
        {5, k2z, false, {{0, 0, 1}, {0, 0, 2}, {0, 0, 3}, {0, 0, 4}, {0, 1, 1}, {0, 2, 2}}},
        {5, k2z, true, {{4, 4, 5}, {1, 5, 5}, {2, 5, 5}, {3, 5, 5}, {4, 5, 5}}},
        {6, k0z, true, {{1, 2, 5}, {2, 3, 4}, {2, 3, 5}, {2, 3, 5}}},
        {7, k1z, false, {{1, 1, 2}, {1, 1, 3}, {1, 1, 4}, {1, 1, 5}, {2, 2, 3}}},
        {7, k1z, true, {{3, 4, 7}, {3, 5, 7}, {4, 5, 7}, {4, 6, 7}}},
        {7, kR, false, {{3, 4, 5}, {3, 4, 6}}},
        {8, k0z, false, {{0, 0, 5}, {0, 0, 6}, {0, 5, 5}, {0, 6, 6}, {0, 5, 8}}},
        {8, kR, false, {{1, 2, 7}, {3, 4, 7}}},
        {10, kR, false, {{5, 6, 9}}},
        {11, kR, false, {{9, 11, 11}, {10, 11, 11}}},
        {12, k0z, false, {{0, 0, 9}, {0, 0, 10}, {0, 9, 9}, {0, 10, 10}, {0, 9, 12}}},
        {14, k0z, true, {{7, 8, 13}, {10, 11, 12}, {10, 11, 13}, {10, 11, 13}}},
        {15, kR, false, {{11, 12, 13}, {11, 12, 14}}},
        {16, k2z, false, {{0, 0, 1}, {0, 0, 2}, {0, 0, 3}}},
        {16, k2z, true, {{10, 16, 16}, {11, 16, 16}, {12, 16, 16}}},
        {16, k1z, false, {{1, 1, 2}, {1, 1, 3}, {1, 1, 4}, {1, 1, 5}, {1, 1, 6}}},
        {16, k1z, true, {{2, 15, 16}, {4, 15, 16}, {6, 15, 16}, {8, 15, 16}}},
        {16, k0z, false, {{0, 0, 13}, {0, 0, 14}, {0, 13, 13}, {0, 14, 14}, {0, 13, 16}}},
        {16, k0z, true, {{9, 10, 15}, {11, 12, 15}, {1, 2, 15}, {3, 4, 15}}},
        {16, kR, false, {{5, 6, 15}, {7, 8, 15}}},
    };
    for (const Case& c : cases) {
        const unsigned char* list = cluster_candidate_table(c.n, c.kind);
        const int size = cluster_list_size[c.n][c.kind];
        ASSERT_NE(list, nullptr) << "N " << c.n << " kind " << c.kind;
        ASSERT_GE(size, int(c.entries.size()));
        const int first = c.tail ? size - int(c.entries.size()) : 0;
        for (size_t e = 0; e < c.entries.size(); ++e) {
            const unsigned char* t = list + 3 * (first + int(e));
            EXPECT_EQ(Triple(t[0], t[1], t[2]), c.entries[e])
                << "N " << c.n << " kind " << c.kind << (c.tail ? " tail" : " head") << " entry " << e;
        }
    }
    // The two-empty candidates left over from the 2z lists: where a tie between them is decided.
    auto position = [](int n, int kind, Triple t) {
        const unsigned char* list = cluster_candidate_table(n, kind);
        for (int x = 0; list && x < cluster_list_size[n][kind]; ++x)
            if (Triple(list[3 * x], list[3 * x + 1], list[3 * x + 2]) == t) return x;
        return -1;
    };
    // N = 8 has seven splits (0, 0, k): four fill the 00xx segment of the 2z list, k = 5 and 6
    // head the 0z list, and k = 7 is in the 1z list.
    EXPECT_EQ(position(8, k1z, Triple(0, 0, 7)), 16);  // x0xx1 after 12 blocks and 4 pairs
    EXPECT_EQ(position(8, k0z, Triple(0, 0, 5)), 0);
    EXPECT_EQ(position(12, k1z, Triple(0, 0, 11)), 48);
    EXPECT_EQ(position(12, k0z, Triple(0, 0, 9)), 0);
    EXPECT_EQ(position(16, k1z, Triple(0, 0, 15)), 96);
}
