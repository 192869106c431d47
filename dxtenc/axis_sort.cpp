// Ordering of a block's distinct colours along the principal axis: ascending keys, equal keys in
// colour order. The probe sequence is fixed (it decides where NaN keys land), including the few
// searches that probe the lower middle.
#include "dxtenc/cluster_fit.h"

namespace {

// Which search is running, for the probes that leave the general rule.
enum class Search { kPlain, kSix, kSevenLargeLow, kNine, kTen, kTwelve };

inline int probe(Search s, int lo, int hi) {
    switch (s) {
        case Search::kSix:
            if (lo == 0 && hi == 6) return 2;
            break;
        case Search::kSevenLargeLow:
            if (lo == 5 && hi == 7) return 5;
            break;
        case Search::kNine:
            if (lo == 5 && hi == 9) return 6;
            break;
        case Search::kTen:
            if (lo == 3 && hi == 5) return 3;
            break;
        case Search::kTwelve:
            if (lo == 7 && hi == 9) return 7;
            break;
        case Search::kPlain: break;
    }
    return (lo + hi) / 2;
}

// Binary search for key x over [lo, hi) of the run: a probed entry goes above x only when its
// key is strictly greater (false for NaN).
inline int search(const float* keys, const unsigned char* order, float x, int lo, int hi,
                  Search s) {
    while (lo < hi) {
        int mid = probe(s, lo, hi);
        if (keys[order[mid]] > x)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// Puts colour m at position q of a run of L entries.
inline void insert_at(unsigned char* order, int run, int q, int m) {
    for (int t = run; t > q; --t) order[t] = order[t - 1];
    order[q] = static_cast<unsigned char>(m);
}

inline void place_lone(const float* keys, unsigned char* order, int m, Search s) {
    int q = search(keys, order, keys[m], 0, m, s);
    insert_at(order, m, q, m);
}

inline void place_pair(const float* keys, unsigned char* order, int m) {
    int small = m, large = m + 1;
    if (keys[m] > keys[m + 1]) {
        small = m + 1;
        large = m;
    }
    int p = search(keys, order, keys[small], 0, m, m == 6 ? Search::kSix : Search::kPlain);
    insert_at(order, m, p, small);
    Search s = (m == 6 && p <= 1) ? Search::kSevenLargeLow : Search::kPlain;
    int q = search(keys, order, keys[large], p + 1, m + 1, s);
    insert_at(order, m + 1, q, large);
}

template <int N>
void sort_keys(const float* keys, unsigned char* order) {
    // Straight insertion of the first keys.
    constexpr int first = N < 4 ? N : 4;
    for (int i = 1; i < first; ++i) {
        int p = i;
        while (p > 0 && keys[order[p - 1]] > keys[i]) {
            order[p] = order[p - 1];
            --p;
        }
        order[p] = static_cast<unsigned char>(i);
    }
    if (N == 5) place_lone(keys, order, 4, Search::kPlain);
    if (N >= 6) place_pair(keys, order, 4);
    if (N == 7) place_lone(keys, order, 6, Search::kSix);
    if (N >= 8) place_pair(keys, order, 6);
    for (int m = 8; m < N; ++m) {
        Search s = m == 9 ? Search::kNine
                 : m == 10 ? Search::kTen
                 : m == 12 ? Search::kTwelve
                           : Search::kPlain;
        place_lone(keys, order, m, s);
    }
}

}  // namespace

#define CLUSTER_DEFINE_SORT(n) \
    void s_##n(const float* keys, unsigned char* order) { sort_keys<n>(keys, order); }
CLUSTER_DEFINE_SORT(2)
CLUSTER_DEFINE_SORT(3)
CLUSTER_DEFINE_SORT(4)
CLUSTER_DEFINE_SORT(5)
CLUSTER_DEFINE_SORT(6)
CLUSTER_DEFINE_SORT(7)
CLUSTER_DEFINE_SORT(8)
CLUSTER_DEFINE_SORT(9)
CLUSTER_DEFINE_SORT(10)
CLUSTER_DEFINE_SORT(11)
CLUSTER_DEFINE_SORT(12)
CLUSTER_DEFINE_SORT(13)
CLUSTER_DEFINE_SORT(14)
CLUSTER_DEFINE_SORT(15)
CLUSTER_DEFINE_SORT(16)
#undef CLUSTER_DEFINE_SORT
