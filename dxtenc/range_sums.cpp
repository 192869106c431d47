// Range-sum tables of the cluster fit: per run of sorted colours its sums (part 0), one-third
// and one-ninth products (part 1), two-thirds and four-ninths products (part 2), then the weight
// tail of two-ninths products. The layout is a format: evaluators address it by static offsets.
#include <cstring>

#include "dxtenc/cluster_fit.h"

namespace {

// Each product is one multiplication by the float nearest to the fraction.
constexpr float kThird = 1.0f / 3.0f;        // 0x3EAAAAAB
constexpr float kNinth = 1.0f / 9.0f;        // 0x3DE38E39
constexpr float kTwoThirds = 2.0f / 3.0f;    // 0x3F2AAAAB
constexpr float kFourNinths = 4.0f / 9.0f;   // 0x3EE38E39
constexpr float kTwoNinths = 2.0f / 9.0f;    // 0x3E638E39

constexpr int pos(int n, int s, int e) { return s * n - s * (s - 1) / 2 + (e - s); }
constexpr int record(int n, int s, int e) { return s == 0 ? pos(n, s, e) : pos(n, s, e) - 1; }

template <int N>
void build_range_sums(const float* points, float* table) {
    constexpr int R = N * (N + 1) / 2;
    float* tail = table + 12 * R;

    // Empty run.
    for (int x = 0; x < 12; ++x) table[x] = 0.0f;
    tail[0] = 0.0f;

    for (int s = 0; s < N; ++s) {
        // Single point [s, s+1).
        const float* p = points + 4 * s;
        float* rec = table + 12 * record(N, s, s + 1);
        for (int l = 0; l < 4; ++l) rec[l] = p[l];
        rec[4] = p[0] * kThird;
        rec[5] = p[1] * kThird;
        rec[6] = p[2] * kThird;
        rec[7] = p[3] * kNinth;
        rec[8] = p[0] * kTwoThirds;
        rec[9] = p[1] * kTwoThirds;
        rec[10] = p[2] * kTwoThirds;
        rec[11] = p[3] * kFourNinths;
        if (N != 16) tail[pos(N, s, s + 1)] = p[3] * kTwoNinths;
    }
    for (int s = 0; s < N; ++s) {
        // Longer runs: [s, e) = [s, e-1) + [e-1, e), float by float.
        for (int e = s + 2; e <= N; ++e) {
            if (N != 16) tail[pos(N, s, e)] = tail[pos(N, s, e - 1)] + tail[pos(N, e - 1, e)];
            if (s == 0 && e == N) continue;  // the whole set has no record
            const float* left = table + 12 * record(N, s, e - 1);
            const float* last = table + 12 * record(N, e - 1, e);
            float* out = table + 12 * record(N, s, e);
            for (int x = 0; x < 12; ++x) out[x] = left[x] + last[x];
        }
    }
    if (N == 16) {
        // Unit weights: entry k is the float nearest to 2k/9, whatever the points.
        for (int k = 0; k <= 16; ++k) tail[k] = static_cast<float>(k) * kTwoNinths;
    }
}

}  // namespace

#define CLUSTER_DEFINE_RANGE_SUMS(n) \
    void pc_cfv##n(const float* points, float* table) { build_range_sums<n>(points, table); }
CLUSTER_DEFINE_RANGE_SUMS(2)
CLUSTER_DEFINE_RANGE_SUMS(3)
CLUSTER_DEFINE_RANGE_SUMS(4)
CLUSTER_DEFINE_RANGE_SUMS(5)
CLUSTER_DEFINE_RANGE_SUMS(6)
CLUSTER_DEFINE_RANGE_SUMS(7)
CLUSTER_DEFINE_RANGE_SUMS(8)
CLUSTER_DEFINE_RANGE_SUMS(9)
CLUSTER_DEFINE_RANGE_SUMS(10)
CLUSTER_DEFINE_RANGE_SUMS(11)
CLUSTER_DEFINE_RANGE_SUMS(12)
CLUSTER_DEFINE_RANGE_SUMS(13)
CLUSTER_DEFINE_RANGE_SUMS(14)
CLUSTER_DEFINE_RANGE_SUMS(15)
CLUSTER_DEFINE_RANGE_SUMS(16)
#undef CLUSTER_DEFINE_RANGE_SUMS
