// A test model of the cluster-fit evaluators' arithmetic in every tier, written from the steps of
// one candidate: it reads the range-sum buffer it is given at the positions of its layout, scores
// candidates one by one in the order given (the strict rule makes that equal to any grouping that
// keeps the first smallest lane) and keeps the best record. Its switches select the tier: the
// snap, which steps are fused, the eq square term and the association of three-term sums. In
// scalar mode it equals the scalar evaluators bit for bit (tested), which anchors it.
//
// Testing a colour count's twins against it
// -----------------------------------------
// - Build a range-sum buffer (pc_cfv<N> on sorted weighted points, or plant values) and a seeded
//   record; run the twin and `Model::list(kind, rows, count, assoc)` / `Model::eq(order)` with
//   the twin's tier (`Tier::avx()` or `Tier::avx_fma3()`; for 16 colours `Tier::...16()`) and
//   compare all nine floats and the three bytes (see eval_2_6_test.cpp).
// - `assoc(row)` gives the association of the alpha and beta sums of a list row, in cluster order
//   t1, t2, t3 (alpha S0, 2S/3, S/3; beta S/3, 2S/3, S3): take it from the twin's own order of
//   additions. `scalar_assoc` is the scalar evaluators' (alpha Right, beta Left).
// - The r lists' FMA3 form limits the snapped integer instead of the float (`Tier::tail()`),
//   which gives the same values; the model keeps it apart anyway.
#pragma once

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace evalmodel {

enum class Snap {
    HalfAway,  // scalar: clamp, roundf(x*g) (halves up)
    HalfEven,  // AVX: clamp, nearest of the rounded x*g, halves to even
    FusedUp,   // FMA3: clamp, trunc(fma(x, g, 0.5))
    FusedInt,  // FMA3 128-bit forms: trunc(fma(x, g, 0.5)) as int32, limited to [0, g]
};
enum class Assoc { Left, Right, Outer };  // (t1+t2)+t3, t1+(t2+t3), (t1+t3)+t2

struct Tier {
    Snap snap = Snap::HalfAway;
    bool fused = false;            // fused determinant, numerators, error terms
    bool eq_simd_square = false;   // eq squares as (a2*a)*a + (b2*b)*b instead of (a*a)*a2 + (b*b)*b2
    bool eq_fused_square = false;  // the a side of that square term fused into the sum
    static Tier scalar() { return {}; }
    static Tier avx() { return {Snap::HalfEven, false, true, false}; }
    static Tier avx_fma3() { return {Snap::FusedUp, true, true, true}; }
    // 16 colours: the eq square term stays unfused in both tiers.
    static Tier avx16() { return avx(); }
    static Tier avx_fma3_16() { return {Snap::FusedUp, true, true, false}; }
    // The same tier in its 128-bit form (r lists, eq tails).
    Tier tail() const {
        Tier t = *this;
        if (t.snap == Snap::FusedUp) t.snap = Snap::FusedInt;
        return t;
    }
};

struct RowAssoc {
    Assoc alpha, beta;
};
using AssocFn = std::function<RowAssoc(int row)>;
inline RowAssoc scalar_assoc(int) { return {Assoc::Right, Assoc::Left}; }

// `clamp` false: no limit at all, neither on the float nor on the integer (a single colour's end).
inline float snap(Snap mode, float x, int lane, bool clamp = true) {
    static const float grid[4] = {31.0f, 63.0f, 31.0f, 0.0f};
    static const float recip[4] = {1.0f / 31.0f, 1.0f / 63.0f, 1.0f / 31.0f, 0.0f};
    const float g = grid[lane], r = recip[lane];
    if (!clamp) {
        switch (mode) {
            case Snap::HalfAway: return std::round(x * g) * r;
            case Snap::HalfEven: return std::nearbyint(x * g) * r;
            default: return std::trunc(std::fmaf(x, g, 0.5f)) * r;
        }
    }
    if (mode == Snap::FusedInt) {
        const float s = std::trunc(std::fmaf(x, g, 0.5f));
        long q = (s >= -2147483648.0f && s < 2147483648.0f) ? long(s) : LONG_MIN;
        q = q > long(g) ? long(g) : q;
        q = q < 0 ? 0 : q;
        return float(q) * r;
    }
    if (mode == Snap::HalfAway) {
        x = x > 0.0f ? x : 0.0f;
        x = x < 1.0f ? x : 1.0f;
    } else {
        x = x < 1.0f ? x : 1.0f;
        x = x > 0.0f ? x : 0.0f;
    }
    switch (mode) {
        case Snap::HalfAway: return std::round(x * g) * r;
        case Snap::HalfEven: return std::nearbyint(x * g) * r;
        default: return std::trunc(std::fmaf(x, g, 0.5f)) * r;
    }
}

struct Model {
    int n;
    const unsigned char* buf;  // the range-sum buffer of n colours
    Tier tier;
    // 16 colours: when set, each row's factor is read from this table at the offset that ends the
    // row in `factor_offsets` (the list's offset table, `offsets_per_row` entries a row), instead of
    // being computed from the cluster sizes.
    const unsigned char* factor_table = nullptr;
    const long* factor_offsets = nullptr;
    int offsets_per_row = 0;
    float best[9];
    unsigned char ijk[3];

    Model(int colours, const unsigned char* buffer, Tier t, const float* seed_best,
          const unsigned char* seed_ijk)
        : n(colours), buf(buffer), tier(t) {
        std::memcpy(best, seed_best, sizeof best);
        std::memcpy(ijk, seed_ijk, sizeof ijk);
    }

    // Layout of the buffer: record of the run [s, e) (not the whole set) and its tail float.
    long record(int s, int e) const {
        const long pos = long(s) * n - long(s) * (s - 1) / 2 + (e - s);
        return 48 * (s == 0 ? pos : pos - 1);
    }
    const float* part(int s, int e, int p) const {
        return reinterpret_cast<const float*>(buf + record(s, e) + 16 * p);
    }
    float cross(int i, int k) const {
        const long records = long(n) * (n + 1) / 2;
        const long entry = i == k ? 0 : n == 16 ? k - i : long(i) * n - long(i) * (i - 1) / 2 + (k - i);
        float v;
        std::memcpy(&v, buf + 48 * records + 4 * entry, sizeof v);
        return v;
    }

    static float sum(const float* t1, const float* t2, const float* t3, Assoc a, int l) {
        const float* t[3] = {t1, t2, t3};
        int have = 0;
        for (auto* p : t) have += p != nullptr;
        if (have == 3) {
            switch (a) {
                case Assoc::Left: return (t1[l] + t2[l]) + t3[l];
                case Assoc::Right: return t1[l] + (t2[l] + t3[l]);
                case Assoc::Outer: return (t1[l] + t3[l]) + t2[l];
            }
        }
        float s = 0.0f;
        bool any = false;
        for (auto* p : t)
            if (p) {
                s = any ? s + p[l] : p[l];
                any = true;
            }
        return s;
    }

    void offer(const float* a, const float* b, float err, int i, int j, int k) {
        if (!(best[8] > err)) return;
        for (int l = 0; l < 4; ++l) {
            best[l] = a[l];
            best[4 + l] = b[l];
        }
        best[8] = err;
        ijk[0] = (unsigned char)i;
        ijk[1] = (unsigned char)j;
        ijk[2] = (unsigned char)k;
    }

    // The reciprocal determinant of a 16-colour candidate from its cluster sizes (unit weights).
    static float factor16(int i, int j, int k) {
        const long l1 = j - i, l2 = k - j;
        const long x = 9 * i + 4 * l1 + l2, y = 9 * (16 - k) + l1 + 4 * l2, z = 2 * (l1 + l2);
        return float(81.0 / double(x * y - z * z));
    }

    // One candidate of a table-driven list.
    void split(int i, int j, int k, RowAssoc as, Tier t, int row = -1) {
        const float* s0 = i > 0 ? part(0, i, 0) : nullptr;
        const float* m1a = j > i ? part(i, j, 2) : nullptr;
        const float* m1b = j > i ? part(i, j, 1) : nullptr;
        const float* m2a = k > j ? part(j, k, 1) : nullptr;
        const float* m2b = k > j ? part(j, k, 2) : nullptr;
        const float* s3 = n > k ? part(k, n, 0) : nullptr;
        float X[4], Y[4];
        for (int l = 0; l < 4; ++l) {
            X[l] = sum(s0, m1a, m2a, as.alpha, l);
            Y[l] = sum(m1b, m2b, s3, as.beta, l);
        }
        const float ab = cross(i, k), a2 = X[3], b2 = Y[3];
        float f;
        if (n == 16 && factor_table && row >= 0)
            std::memcpy(&f, factor_table + factor_offsets[long(row + 1) * offsets_per_row - 1], sizeof f);
        else if (n == 16)
            f = factor16(i, j, k);
        else
            f = 1.0f / (t.fused ? std::fmaf(-ab, ab, b2 * a2) : (b2 * a2) - (ab * ab));
        float a[4], b[4], e[4];
        for (int l = 0; l < 4; ++l) {
            const float na = t.fused ? std::fmaf(-Y[l], ab, b2 * X[l]) : (b2 * X[l]) - (Y[l] * ab);
            const float nb = t.fused ? std::fmaf(-X[l], ab, a2 * Y[l]) : (a2 * Y[l]) - (X[l] * ab);
            a[l] = snap(t.snap, na * f, l);
            b[l] = snap(t.snap, nb * f, l);
            const float u = (a[l] * b[l]) * ab;
            float w, q;
            if (t.fused) {
                w = std::fmaf(-b[l], Y[l], std::fmaf(-a[l], X[l], u));
                q = std::fmaf(a[l] * a[l], a2, b2 * (b[l] * b[l]));
                e[l] = std::fmaf(2.0f, w, q);
            } else {
                w = (u - (a[l] * X[l])) - (b[l] * Y[l]);
                q = ((b[l] * b[l]) * b2) + ((a[l] * a[l]) * a2);
                e[l] = (w + w) + q;
            }
        }
        offer(a, b, (e[0] + e[1]) + e[2], i, j, k);
    }

    // A table-driven list: `count` rows of (i, j, k) in order.
    void list(const unsigned char* rows, int count, const AssocFn& assoc = scalar_assoc) {
        for (int r = 0; r < count; ++r) split(rows[3 * r], rows[3 * r + 1], rows[3 * r + 2], assoc(r), tier, r);
    }
    // The same in the 128-bit form (r lists).
    void tail_list(const unsigned char* rows, int count, const AssocFn& assoc = scalar_assoc) {
        for (int r = 0; r < count; ++r)
            split(rows[3 * r], rows[3 * r + 1], rows[3 * r + 2], assoc(r), tier.tail(), r);
    }

    // One two-end candidate (i, i, i); `t` picks the tier form (tail() for 128-bit candidates).
    void eq(int i, Tier t) {
        const float* S0 = part(0, i, 0);
        const float* S3 = part(i, n, 0);
        float a2, b2, a[4], b[4], e[4];
        a2 = n == 16 ? float(i) : S0[3];
        b2 = n == 16 ? float(16 - i) : S3[3];
        for (int l = 0; l < 4; ++l) {
            float ma, mb;
            // 16 colours: a single colour is its own end, neither scaled nor limited; a mean is
            // the sum times the reciprocal.
            const bool one_a = n == 16 && i == 1, one_b = n == 16 && i == 15;
            if (n == 16) {
                ma = one_a ? S0[l] : S0[l] * (1.0f / float(i));
                mb = one_b ? S3[l] : S3[l] * (1.0f / float(16 - i));
            } else {
                ma = S0[l] / S0[3];
                mb = S3[l] / S3[3];
            }
            if (!one_a) ma = ma < 1.0f ? ma : 1.0f;
            if (!one_b) mb = mb < 1.0f ? mb : 1.0f;
            a[l] = snap(t.snap, ma, l, !one_a);
            b[l] = snap(t.snap, mb, l, !one_b);
            float q, tt;
            if (!t.eq_simd_square)
                q = ((a[l] * a[l]) * a2) + ((b[l] * b[l]) * b2);
            else if (t.eq_fused_square)
                q = std::fmaf(a2 * a[l], a[l], (b2 * b[l]) * b[l]);
            else
                q = ((a2 * a[l]) * a[l]) + ((b2 * b[l]) * b[l]);
            if (t.fused) {
                tt = std::fmaf(-b[l], S3[l], -(a[l] * S0[l]));
                e[l] = std::fmaf(2.0f, tt, q);
            } else {
                tt = -(a[l] * S0[l]) - (b[l] * S3[l]);
                e[l] = (tt + tt) + q;
            }
        }
        offer(a, b, (e[0] + e[1]) + e[2], i, i, i);
    }
    void eq_list(const std::vector<int>& order, int tail_from = 1 << 30) {
        for (size_t x = 0; x < order.size(); ++x) eq(order[x], int(x) >= tail_from ? tier.tail() : tier);
    }
    // The scalar evaluators' two-end order.
    static std::vector<int> scalar_eq_order(int n) {
        std::vector<int> o;
        if (n == 16) o = {1, 15};
        for (int i = n == 16 ? 2 : 1; i < (n == 16 ? 15 : n); ++i) o.push_back(i);
        return o;
    }
};

}  // namespace evalmodel
