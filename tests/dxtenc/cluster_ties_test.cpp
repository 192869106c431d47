// Exact ties at a block's minimum: of two candidates with bit-identical errors, the one scored
// earlier in the search's order (two-end, 2z, 1z, 0z, r) keeps the best record. Each fixture is a
// set of sorted weighted points built so that the two candidates form the same error bit for bit;
// the plain re-statement of the search confirms the tie and that no candidate scores lower, and
// the table-driven search must then name the earlier one.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <vector>

#include "cluster_test_support.h"
#include "cluster_ties.h"

using namespace clustertest;

namespace {

void expect_search_keeps(const Sorted& s, Triple want) {
    const DxtEncDsp dsp = scalar_table();
    alignas(32) float best[CLUSTER_BEST_FLOATS] = {0};
    best[CLUSTER_BEST_ERROR] = FLT_MAX;
    unsigned char ijk[4] = {0, 0, 1, 0};
    alignas(32) float points[16][4];
    std::memcpy(points, s.points, sizeof points);
    cluster_fit_search(dsp, s.n, &points[0][0], best, ijk);
    EXPECT_EQ(Triple(ijk[0], ijk[1], ijk[2]), want) << "N " << s.n;

    Reference ref(s);
    ref.run();
    EXPECT_EQ(std::memcmp(best, ref.best, 9 * sizeof(float)), 0) << "N " << s.n;
}

}  // namespace

TEST(ClusterTies, EightColoursTheOneEmptyListsCandidateBeatsAnEqualOneOfTheNoneEmptyList) {
    // (0,0,7) is scored among the 1z list's loose entries, (0,0,5) first in the 0z list.
    const Sorted s = tie_fixture_8();
    const std::vector<Scored> all = score_all(s);
    const Tie tie = find_tie(all, Triple(0, 0, 7), Triple(0, 0, 5));
    ASSERT_TRUE(tie.found) << tie.why;
    expect_search_keeps(s, Triple(0, 0, 7));
}

TEST(ClusterTies, SixteenColoursTheTwoEndCandidateOfFifteenBeatsAnEqualOneOfTwo) {
    // The two-end order of 16 colours is 1, 15, 2, ..., 14: (15,15,15) comes before (2,2,2).
    const Sorted s = tie_fixture_16();
    const std::vector<Scored> all = score_all(s);
    const Tie tie = find_tie(all, Triple(15, 15, 15), Triple(2, 2, 2));
    ASSERT_TRUE(tie.found) << tie.why;
    expect_search_keeps(s, Triple(15, 15, 15));
}
