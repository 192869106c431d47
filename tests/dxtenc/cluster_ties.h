// Fixtures of exact ties at a block's minimum, shared by the scalar and the SIMD tie tests: sorted
// weighted points on which two chosen candidates form the same error bit for bit, and a check,
// on the plain re-statement of the search, that they do and that nothing scores lower.
#pragma once

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "cluster_test_support.h"

namespace clustertest {

struct Triple {
    int i, j, k;
    Triple(int a, int b, int c) : i(a), j(b), k(c) {}
    bool operator==(const Triple& o) const { return i == o.i && j == o.j && k == o.k; }
};
inline std::ostream& operator<<(std::ostream& os, const Triple& t) {
    return os << "(" << t.i << "," << t.j << "," << t.k << ")";
}

struct Scored {
    Triple c;
    float error;
};

// Every candidate of N colours in the scalar search's order, each scored alone.
inline std::vector<Scored> score_all(const Sorted& s) {
    std::vector<Scored> out;
    std::vector<int> two_end;
    if (s.n == 16) two_end = {1, 15};
    for (int i = s.n == 16 ? 2 : 1; s.n >= 3 && i < (s.n == 16 ? 15 : s.n); ++i) two_end.push_back(i);
    for (int i : two_end) {
        Reference r(s);
        r.two_end(i);
        out.push_back({Triple(i, i, i), r.best[8]});
    }
    for (int kind = 0; kind < 4; ++kind) {
        const unsigned char* c = cluster_candidate_table(s.n, kind);
        for (int x = 0; c && x < cluster_list_size[s.n][kind]; ++x) {
            Reference r(s);
            r.split(c[3 * x], c[3 * x + 1], c[3 * x + 2]);
            out.push_back({Triple(c[3 * x], c[3 * x + 1], c[3 * x + 2]), r.best[8]});
        }
    }
    return out;
}

struct Tie {
    bool found = false;
    float error = 0.0f;
    std::string why;
};

// `first` and `second` score the same error bit for bit, no candidate scores lower, and every
// candidate the search meets before `first` scores strictly higher; `first` comes before `second`.
inline Tie find_tie(const std::vector<Scored>& all, Triple first, Triple second) {
    Tie t;
    int at_first = -1, at_second = -1;
    for (int x = 0; x < int(all.size()); ++x) {
        if (at_first < 0 && all[x].c == first) at_first = x;
        if (at_second < 0 && all[x].c == second) at_second = x;
    }
    if (at_first < 0 || at_second < 0) return t.why = "candidate not in the lists", t;
    if (at_first >= at_second) return t.why = "candidates in the other order", t;
    const float e1 = all[at_first].error, e2 = all[at_second].error;
    if (std::memcmp(&e1, &e2, sizeof e1) != 0)
        return t.why = "no exact tie: " + std::to_string(e1) + " vs " + std::to_string(e2), t;
    for (int x = 0; x < int(all.size()); ++x) {
        if (all[x].error < e1) return t.why = "a lower error elsewhere", t;
        if (x < at_first && !(all[x].error > e1)) return t.why = "an earlier candidate ties too", t;
    }
    t.found = true;
    t.error = e1;
    return t;
}

// 8 colours. Colours 0..4 (red 10/93) sit exactly on the third palette entry of ends red 0 and
// 5/31; colour 7 (red 5/31) on end b; colours 5 and 6 carry no weight. Only the splits that put
// 0..4 on that entry and 7 on end b fit exactly: (0,0,5), (0,0,6) and (0,0,7), which read the
// same run sums and so form the same error. Tiny distinct greens keep the colours apart without
// reaching the green grid.
inline Sorted tie_fixture_8() {
    Sorted s{};
    s.n = 8;
    for (int c = 0; c < 5; ++c) {
        s.points[c][0] = float(10.0 / 93.0);
        s.points[c][1] = float(c) / 4096.0f;
        s.points[c][3] = 1.0f;
    }
    s.points[7][0] = float(5.0 / 31.0);
    s.points[7][3] = 1.0f;
    return s;
}

// 16 colours. Red g (grid step 3) on colours 0, 1 and 15, blue g on colour 15, greens below the
// green grid. (15,15,15) fits colour 15 and leaves 0 and 1 on black; (2,2,2) fits 0 and 1 and
// leaves 15 on black: both miss by 2g^2, and with every other end on 0 their errors are the
// exact float sums -g*g + -g*g and -2*(g*g) + 0.
inline Sorted tie_fixture_16() {
    Sorted s{};
    s.n = 16;
    const float g = 3.0f * (1.0f / 31.0f);
    for (int c = 0; c < 16; ++c) {
        s.points[c][0] = c < 2 || c == 15 ? g : 0.0f;
        s.points[c][1] = float(c) / 8192.0f;
        s.points[c][2] = c == 15 ? g : 0.0f;
        s.points[c][3] = 1.0f;
    }
    return s;
}

}  // namespace clustertest
