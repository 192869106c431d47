// BC7 block encoder kit: mode and partition search over the fitted subsets.
#include "platform/bc7enc/bc7enc.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <mutex>

#include "platform/bc7enc/bc7_tables.h"
#include "platform/bc7enc/bc7enc_internal.h"
#include "platform/cpu_features.h"

namespace bc7enc_detail {

namespace {

Tables g_tables;
std::once_flag g_tables_once;
// The tables once built: every later call skips the once-flag.
std::atomic<const Tables*> g_tables_ready{nullptr};
// The evaluation kernel of blocks with small weights: the processor's best twin.
std::atomic<EvalKernel> g_kernel{evaluate_scalar};
// The partition ranking's axis kernel: likewise.
std::atomic<SpreadKernel> g_spreads{spreads_scalar};

void choose_kernel() {
    EvalKernel k = evaluate_scalar;
    SpreadKernel sk = spreads_scalar;
#if ZELVO_BC7_SIMD
    if (zcpu_features() & ZCPU_AVX2) {
        k = evaluate_avx2;
        sk = spreads_avx2;
    }
#endif
    g_kernel.store(k, std::memory_order_relaxed);
    g_spreads.store(sk, std::memory_order_relaxed);
}

void build_tables() {
    for (int bits = 1; bits <= 8; ++bits) {
        for (int pm = 0; pm < 3; ++pm) {
            const int width = bits + (pm ? 1 : 0);
            const int count = 1 << bits;
            for (int q = 0; q < 256; ++q) {
                if (q >= count || width > 8) {
                    g_tables.dequant[bits][pm][q] = 0;
                    continue;
                }
                const unsigned code = pm ? (static_cast<unsigned>(q) << 1) | static_cast<unsigned>(pm - 1) : static_cast<unsigned>(q);
                g_tables.dequant[bits][pm][q] = bc7_tables::expand(code, static_cast<unsigned>(width));
            }
            for (int v = 0; v < 256; ++v) {
                int best_q = 0, best_d = 1 << 20;
                if (width <= 8) {
                    for (int q = 0; q < count; ++q) {
                        const int d = std::abs(g_tables.dequant[bits][pm][q] - v);
                        if (d < best_d) {
                            best_d = d;
                            best_q = q;
                        }
                    }
                }
                g_tables.quant[bits][pm][v] = static_cast<uint8_t>(best_q);
                const int d = g_tables.dequant[bits][pm][best_q] - v;
                g_tables.qerr[bits][pm][v] = static_cast<uint16_t>(d * d);
            }
        }
    }
    for (int bits = 2; bits <= 4; ++bits) {
        const uint8_t* w = bc7_tables::index_weights(static_cast<unsigned>(bits));
        for (int v = 0; v <= 64; ++v) {
            int best_k = 0;
            for (int k = 1; k < (1 << bits); ++k)
                if (std::abs(w[k] - v) < std::abs(w[best_k] - v)) best_k = k;
            g_tables.nearest_weight[bits][v] = static_cast<uint8_t>(best_k);
            g_tables.nearest_weight32[bits][v] = best_k;
        }
        for (int k = 0; k < 16; ++k) g_tables.weights32[bits][k] = k < (1 << bits) ? w[k] : 64;
    }
    g_tables.reciprocal[0] = 0.0f;
    for (int n = 1; n <= 16; ++n) g_tables.reciprocal[n] = 1.0f / static_cast<float>(n);
    for (int part = 0; part < 64; ++part) {
        g_tables.mask2[part] = 0;
        g_tables.mask3[part][0] = g_tables.mask3[part][1] = 0;
        for (int t = 0; t < 16; ++t) {
            if (bc7_tables::kPartition2[part][t] == 1) g_tables.mask2[part] |= static_cast<uint16_t>(1u << t);
            const int s3 = bc7_tables::kPartition3[part][t];
            if (s3 > 0) g_tables.mask3[part][s3 - 1] |= static_cast<uint16_t>(1u << t);
        }
    }
    choose_kernel();
}

} // namespace

const Tables& tables() {
    if (const Tables* ready = g_tables_ready.load(std::memory_order_acquire)) return *ready;
    std::call_once(g_tables_once, build_tables);
    g_tables_ready.store(&g_tables, std::memory_order_release);
    return g_tables;
}

namespace {

using bc7_tables::ModeRow;

constexpr int kMaxLevel = 4;

struct Block {
    int px[16][4];
    alignas(32) int32_t plane[4][16];  // the same pixels, one row of 16 texels per channel
    EvalKernel eval;
    SpreadKernel spreads;
    uint64_t weights[4];
    int level;
    unsigned limit;
    bool least_squares;
    bool filterbank;
    bool opaque;
    // Principal lines and ends of the subsets of the two- and three-subset patterns, filled on
    // first use (the lines mostly by the partition ranking).
    mutable PrincipalEnds principal2[64][2];
    mutable PrincipalEnds principal3[64][3];
};

struct FullMoments {
    float v[16];  // count, four sums, ten products of the upper triangle, one spare lane
};

// Cheap estimate, per partition, of what a line fit of each subset leaves: the spread off the
// principal axis plus the spread along it divided over the index steps. Two numbers per
// partition so each mode can weigh them by its own index count: first on the block's shared
// axis (a short list's first stage), then on each subset's own axis.
struct PartitionEstimate {
    float off_axis[64];
    float along_axis[64];
    FullMoments texel[16];    // weighted channels, for the own-axis stage
    FullMoments row[4][16];  // their sums over each choice of texels within a row
    FullMoments all;          // their sum over the block
    // Own-axis spreads already worked out, shared by the modes that rank on this estimate.
    float own_off[64];
    float own_along[64];
    uint64_t own_done;
    float sw[4], inv_sw[4];  // square roots of the channel weights, and their reciprocals
    int subsets;             // 2 or 3
    bool shared_done;        // off_axis and along_axis worked out
};

// Sums of one group of texels in 8 lanes: count, the four channel sums, the squared length, the
// projection on the block's principal axis and its square (channels scaled by the square roots
// of their weights; with unit weights all but the projection are integers below 2^24, exact in
// single precision).
struct Moments {
    float v[8];
};
enum { kCount = 0, kSum = 1, kLen2 = 5, kProj = 6, kProj2 = 7 };

void moments_sum(const Moments* texel, unsigned mask, Moments& out) {
    std::memset(out.v, 0, sizeof out.v);
    for (; mask; mask &= mask - 1) {
        const float* x = texel[__builtin_ctz(mask)].v;
        for (int i = 0; i < 8; ++i) out.v[i] += x[i];
    }
}

// Moments of the texels in `mask`: the sums of its four rows' texels, each looked up.
void full_sum(const PartitionEstimate& est, unsigned mask, float* out) {
    const float* r0 = est.row[0][mask & 15].v;
    const float* r1 = est.row[1][(mask >> 4) & 15].v;
    const float* r2 = est.row[2][(mask >> 8) & 15].v;
    const float* r3 = est.row[3][(mask >> 12) & 15].v;
    for (int i = 0; i < 16; ++i) out[i] = ((r0[i] + r1[i]) + r2[i]) + r3[i];
}

// Spread of a group: total, and along the block's principal axis. What a line fit leaves is at
// least the part off that axis; subsets of one block mostly share its direction, so this ranks
// partitions nearly as well as a per-subset axis at a fraction of the cost.
void spread(const Moments& m, int nch, float& off, float& along) {
    const float n = m.v[kCount];
    if (n < 2) return;
    float centre2 = 0;
    for (int c = 0; c < nch; ++c) centre2 += m.v[kSum + c] * m.v[kSum + c];
    const float total = m.v[kLen2] - centre2 / n;
    const float on_axis = std::clamp(m.v[kProj2] - m.v[kProj] * m.v[kProj] / n, 0.0f, std::max(total, 0.0f));
    off += std::max(total - on_axis, 0.0f);
    along += on_axis;
}

// Principal axis of the whole block (weighted channels), by power iteration.
void block_axis(const Block& b, int nch, const float* sw, float* axis) {
    float mean[4] = {0, 0, 0, 0};
    for (int t = 0; t < 16; ++t)
        for (int c = 0; c < nch; ++c) mean[c] += sw[c] * static_cast<float>(b.px[t][c]);
    for (int c = 0; c < nch; ++c) mean[c] *= 1.0f / 16;
    float cov[4][4] = {};
    for (int t = 0; t < 16; ++t) {
        float d[4];
        for (int c = 0; c < nch; ++c) d[c] = sw[c] * static_cast<float>(b.px[t][c]) - mean[c];
        for (int i = 0; i < nch; ++i)
            for (int j = 0; j < nch; ++j) cov[i][j] += d[i] * d[j];
    }
    int widest = 0;
    for (int c = 1; c < nch; ++c)
        if (cov[c][c] > cov[widest][widest]) widest = c;
    for (int c = 0; c < 4; ++c) axis[c] = c < nch ? cov[c][widest] : 0;
    for (int it = 0; it < 4; ++it) {
        float next[4] = {0, 0, 0, 0}, top = 0;
        for (int i = 0; i < nch; ++i) {
            for (int j = 0; j < nch; ++j) next[i] += cov[i][j] * axis[j];
            top = std::max(top, std::fabs(next[i]));
        }
        if (top <= 0) break;
        for (int i = 0; i < nch; ++i) axis[i] = next[i] / top;
    }
    float len2 = 0;
    for (int c = 0; c < nch; ++c) len2 += axis[c] * axis[c];
    const float inv = len2 > 0 ? 1.0f / std::sqrt(len2) : 0.0f;
    for (int c = 0; c < nch; ++c) axis[c] *= inv;
}

// The block's moments for the ranking; the shared-axis stage is left until a ranking needs it.
void estimate_partitions(const Block& b, int subsets, PartitionEstimate& est) {
    const int nch = b.opaque ? 3 : 4;
    est.subsets = subsets;
    for (int c = 0; c < 4; ++c) {
        est.sw[c] = std::sqrt(static_cast<float>(b.weights[c]));
        est.inv_sw[c] = 1.0f / est.sw[c];
    }
    for (int i = 0; i < 16; ++i) {
        float* v = est.texel[i].v;
        std::memset(v, 0, sizeof est.texel[i].v);
        v[0] = 1;
        float x[4];
        for (int c = 0; c < 4; ++c) x[c] = c < nch ? est.sw[c] * static_cast<float>(b.px[i][c]) : 0.0f;
        for (int a = 0, k = 0; a < 4; ++a) {
            v[1 + a] = x[a];
            for (int c = a; c < 4; ++c) v[5 + k++] = x[a] * x[c];
        }
    }
    // Sums of every choice of texels within each row of four, in texel order.
    for (int r = 0; r < 4; ++r) {
        std::memset(est.row[r][0].v, 0, sizeof est.row[r][0].v);
        for (int nib = 1; nib < 16; ++nib) {
            const int top = 31 - __builtin_clz(static_cast<unsigned>(nib));
            const float* before = est.row[r][nib & ~(1 << top)].v;
            const float* x = est.texel[4 * r + top].v;
            for (int i = 0; i < 16; ++i) est.row[r][nib].v[i] = before[i] + x[i];
        }
    }
    full_sum(est, 0xFFFF, est.all.v);
    est.own_done = 0;
    est.shared_done = false;
}

// The first ranking stage: every pattern's spread off and along the block's principal axis.
void shared_axis_estimate(const Block& b, PartitionEstimate& est) {
    const Tables& t = tables();
    const int nch = b.opaque ? 3 : 4;
    const int subsets = est.subsets;
    float axis[4];
    block_axis(b, nch, est.sw, axis);
    Moments texel[16];
    for (int i = 0; i < 16; ++i) {
        float* v = texel[i].v;
        v[kCount] = 1;
        float len2 = 0, proj = 0;
        for (int c = 0; c < 4; ++c) {
            const float x = c < nch ? est.sw[c] * static_cast<float>(b.px[i][c]) : 0.0f;
            v[kSum + c] = x;
            len2 += x * x;
            proj += x * axis[c];
        }
        v[kLen2] = len2;
        v[kProj] = proj;
        v[kProj2] = proj * proj;
    }
    Moments all;
    moments_sum(texel, 0xFFFF, all);
    for (int part = 0; part < 64; ++part) {
        float off = 0, along = 0;
        Moments rest = all, s1;
        moments_sum(texel, subsets == 2 ? t.mask2[part] : t.mask3[part][0], s1);
        spread(s1, nch, off, along);
        for (int i = 0; i < 8; ++i) rest.v[i] -= s1.v[i];
        if (subsets == 3) {
            Moments s2;
            moments_sum(texel, t.mask3[part][1], s2);
            spread(s2, nch, off, along);
            for (int i = 0; i < 8; ++i) rest.v[i] -= s2.v[i];
        }
        spread(rest, nch, off, along);
        est.off_axis[part] = off;
        est.along_axis[part] = along;
    }
    est.shared_done = true;
}

// n times the covariance of a group from its moments, and the axis by power iteration: the steps
// of principal_axis, so every kernel gives the same bits.
template <int NCH>
void spread_one(SpreadBatch& b, int g) {
    float m[16];
    for (int k = 0; k < 16; ++k) m[k] = b.m[k][g];
    float cov[4][4] = {};
    for (int i = 0, k = 0; i < 4; ++i)
        for (int j = i; j < 4; ++j, ++k)
            if (i < NCH && j < NCH) cov[i][j] = cov[j][i] = m[5 + k] * m[0] - m[1 + i] * m[1 + j];
    float trace = 0;
    for (int i = 0; i < NCH; ++i) trace += cov[i][i];
    float axis[4];
    b.lambda[g] = principal_axis<NCH>(cov, axis);
    b.trace[g] = trace;
    for (int c = 0; c < 4; ++c) b.axis[c][g] = axis[c];
}

} // namespace

void spreads_scalar(SpreadBatch& batch, int count, int nch) {
    for (int g = 0; g < count; ++g) {
        if (nch == 3)
            spread_one<3>(batch, g);
        else
            spread_one<4>(batch, g);
    }
}

namespace {

// Off- and along-axis spreads of patterns' subsets, each on its own axis; each subset's mean and
// axis go to the block's place for it, unweighted.
void pattern_spreads(const Block& b, PartitionEstimate& est, int subsets, const int* parts, int count) {
    const Tables& t = tables();
    SpreadBatch batch;
    PrincipalEnds* line[SpreadBatch::kMax];
    int groups = 0;
    auto put = [&](const float* m, PrincipalEnds* place) {
        for (int k = 0; k < 16; ++k) batch.m[k][groups] = m[k];
        line[groups++] = place;
    };
    for (int i = 0; i < count; ++i) {
        const int part = parts[i];
        PrincipalEnds* lines = subsets == 2 ? b.principal2[part] : b.principal3[part];
        // Subsets 1 (and 2), then subset 0: the rest of the block.
        float s1[16], rest[16];
        full_sum(est, subsets == 2 ? t.mask2[part] : t.mask3[part][0], s1);
        put(s1, &lines[1]);
        for (int k = 0; k < 16; ++k) rest[k] = est.all.v[k] - s1[k];
        if (subsets == 3) {
            float s2[16];
            full_sum(est, t.mask3[part][1], s2);
            put(s2, &lines[2]);
            for (int k = 0; k < 16; ++k) rest[k] -= s2[k];
        }
        put(rest, &lines[0]);
    }
    for (int g = groups; g % 8; ++g)
        for (int k = 0; k < 16; ++k) batch.m[k][g] = 0.0f;
    const int nch = b.opaque ? 3 : 4;
    b.spreads(batch, groups, nch);
    for (int i = 0, g = 0; i < count; ++i) {
        float off = 0, along = 0;
        for (int s = 0; s < subsets; ++s, ++g) {
            const int n = static_cast<int>(batch.m[0][g]);
            if (n < 1) continue;
            const float inv_n = t.reciprocal[n];
            // The line in unweighted channels, as the fitter takes it.
            for (int c = 0; c < 4; ++c) {
                line[g]->mean[c] = c < nch ? batch.m[1 + c][g] * inv_n * est.inv_sw[c] : 0.0f;
                line[g]->axis[c] = c < nch ? batch.axis[c][g] * est.inv_sw[c] : 0.0f;
            }
            line[g]->axis_nch = nch;
            const float trace = batch.trace[g];
            if (n < 2 || trace <= 0) continue;
            const float top = std::clamp(batch.lambda[g], 0.0f, trace);
            off += (trace - top) * inv_n;
            along += top * inv_n;
        }
        est.own_off[parts[i]] = off;
        est.own_along[parts[i]] = along;
        est.own_done |= 1ull << parts[i];
    }
}

// Most patterns the quick pass of a partitioned mode fits.
constexpr int kMaxQuick = 16;

// Sort key of a pattern's score: scores are never negative, so their bits order like their
// values; ties go to the lower pattern number.
uint64_t rank_key(float score, int part) {
    uint32_t bits;
    const float s = score + 0.0f;  // no negative zero
    std::memcpy(&bits, &s, sizeof bits);
    return (static_cast<uint64_t>(bits) << 32) | static_cast<uint32_t>(part);
}

// The partitions a mode tries: the best-ranked ones, or the first ones in table order. Ranking
// weighs each subset on its own axis for twice the limit's leaders, all patterns when that is
// half of them or more; fewer leaders come from a cheaper first stage on the block's shared
// axis. Ranked so, the best patterns sit near the top: the quick pass takes half the limit (at
// least 4, at most 16), and further down one rarely wins.
int candidate_partitions(const Block& b, PartitionEstimate* est, int index_bits, int partition_bits, int* out) {
    // Mode 0 reaches only the first 16 patterns of the three-subset table.
    const int patterns = 1 << partition_bits;
    const int limit = static_cast<int>(std::clamp<uint32_t>(b.limit, 1u, static_cast<uint32_t>(patterns)));
    if (!est) {
        for (int i = 0; i < limit; ++i) out[i] = i;
        return limit;
    }
    const int count = std::min({limit, std::max(4, limit / 2), kMaxQuick});
    const float steps = static_cast<float>((1 << index_bits) - 1);
    const float along_factor = 1.0f / (steps * steps);
    uint64_t key[64];
    int leaders = std::min(patterns, 2 * limit);
    if (2 * leaders >= patterns) {
        leaders = patterns;
        for (int i = 0; i < patterns; ++i) key[i] = static_cast<uint64_t>(i);
    } else {
        if (!est->shared_done) shared_axis_estimate(b, *est);
        for (int i = 0; i < patterns; ++i) key[i] = rank_key(est->off_axis[i] + est->along_axis[i] * along_factor, i);
        std::nth_element(key, key + leaders, key + patterns);
    }
    int fresh[64] = {}, fresh_count = 0;
    for (int i = 0; i < leaders; ++i) {
        const int part = static_cast<int>(key[i] & 0xFFu);
        if (!((est->own_done >> part) & 1)) fresh[fresh_count++] = part;
    }
    pattern_spreads(b, *est, est->subsets, fresh, fresh_count);
    for (int i = 0; i < leaders; ++i) {
        const int part = static_cast<int>(key[i] & 0xFFu);
        key[i] = rank_key(est->own_off[part] + est->own_along[part] * along_factor, part);
    }
    // The `count` smallest keys in order, by insertion: past the first few, most keys are
    // turned away by one comparison.
    uint64_t top[kMaxQuick];
    int kept = 0;
    for (int i = 0; i < leaders; ++i) {
        const uint64_t k = key[i];
        if (kept == count && k >= top[count - 1]) continue;
        int j = kept < count ? kept++ : count - 1;
        for (; j > 0 && top[j - 1] > k; --j) top[j] = top[j - 1];
        top[j] = k;
    }
    for (int i = 0; i < count; ++i) out[i] = static_cast<int>(top[i] & 0xFFu);
    return count;
}

FitSpec base_spec(int level, bool least_squares) {
    FitSpec s{};
    s.level = level;
    s.least_squares = least_squares;
    s.forced_pbit = -1;
    return s;
}

// Modes 0, 1, 2, 3, 6, 7: one index set drives every channel of a subset. A solution whose error
// reaches `bound` could not be kept: the subsets left are not fitted (nor the rest of a quick
// fit, level 0 without least squares), and the error returned is ~0.
Solution encode_joint(const Block& b, int mode, int partition, int level, bool least_squares, uint64_t bound = ~0ull) {
    const ModeRow& m = bc7_tables::kModes[mode];
    const Tables& t = tables();
    Solution sol;
    sol.mode = mode;
    sol.partition = partition;
    FitSpec spec = base_spec(level, least_squares);
    spec.eval = b.eval;
    // Opaque blocks fit colour only; alpha-carrying modes then store full alpha with P-bits 1.
    spec.nch = (m.alpha_bits && !b.opaque) ? 4 : 3;
    for (int c = 0; c < 3; ++c) spec.bits[c] = m.colour_bits;
    spec.bits[3] = m.alpha_bits;
    spec.pbits = m.pbit_per_endpoint ? 1 : (m.pbit_shared ? 2 : 0);
    if (m.alpha_bits && b.opaque) spec.forced_pbit = 1;
    spec.index_bits = m.index_bits;
    for (int c = 0; c < 4; ++c) spec.weights[c] = b.weights[c];

    unsigned masks[3] = {0xFFFF, 0, 0};
    if (m.subsets == 2) {
        masks[1] = t.mask2[partition];
        masks[0] = 0xFFFF & ~masks[1];
    } else if (m.subsets == 3) {
        masks[1] = t.mask3[partition][0];
        masks[2] = t.mask3[partition][1];
        masks[0] = 0xFFFF & ~(masks[1] | masks[2]);
    }
    sol.err = 0;
    for (int sub = 0; sub < m.subsets; ++sub) {
        FitPoints pts;
        for (int c = 0; c < 4; ++c) pts.ch[c] = b.plane[c];
        pts.mask = masks[sub];
        if (m.subsets == 2) pts.principal = &b.principal2[partition][sub];
        if (m.subsets == 3) pts.principal = &b.principal3[partition][sub];
        FitResult r;
        if (!fit_subset(spec, pts, r, bound - sol.err)) {
            sol.err = ~0ull;
            return sol;
        }
        for (int e = 0; e < 2; ++e) {
            for (int c = 0; c < 4; ++c) sol.q[2 * sub + e][c] = static_cast<uint8_t>(c < spec.nch ? r.q[e][c] : 0);
            if (m.alpha_bits && b.opaque) sol.q[2 * sub + e][3] = static_cast<uint8_t>((1 << m.alpha_bits) - 1);
            sol.p[2 * sub + e] = static_cast<uint8_t>(r.p[e]);
        }
        for (unsigned k = pts.mask; k; k &= k - 1) sol.idx1[__builtin_ctz(k)] = r.idx[__builtin_ctz(k)];
        sol.err += r.err;
        if (sol.err >= bound) {
            sol.err = ~0ull;
            return sol;
        }
    }
    return sol;
}

// Modes 4 and 5: colour and one scalar channel (alpha, or the channel rotated into its place)
// have separate index sets. A scalar part whose error alone reaches `bound` leaves the colour
// part unfitted and returns an error of ~0.
Solution encode_split(const Block& b, int mode, int rotation, int index_selection, int level, uint64_t bound) {
    const ModeRow& m = bc7_tables::kModes[mode];
    Solution sol;
    sol.mode = mode;
    sol.rotation = rotation;
    sol.index_selection = index_selection;

    // The rotation swaps a colour channel with alpha: fit through a permuted view of the planes.
    int perm[4] = {0, 1, 2, 3};
    uint64_t w[4] = {b.weights[0], b.weights[1], b.weights[2], b.weights[3]};
    if (rotation) {
        std::swap(w[rotation - 1], w[3]);
        std::swap(perm[rotation - 1], perm[3]);
    }
    FitPoints colour, scalar;
    for (int c = 0; c < 3; ++c) colour.ch[c] = b.plane[perm[c]];
    colour.ch[3] = b.plane[perm[3]];
    scalar.ch[0] = scalar.ch[1] = scalar.ch[2] = scalar.ch[3] = b.plane[perm[3]];
    colour.mask = scalar.mask = 0xFFFF;
    // Primary indices have index_bits, secondary index2_bits; the selection bit gives the
    // primary set to the scalar channel.
    const int colour_bits = index_selection ? m.index2_bits : m.index_bits;
    const int scalar_bits = index_selection ? m.index_bits : m.index2_bits;

    FitSpec ss = base_spec(level, b.least_squares);
    ss.eval = b.eval;
    ss.nch = 1;
    ss.bits[0] = m.alpha_bits;
    ss.index_bits = scalar_bits;
    ss.weights[0] = w[3];
    FitResult sr;
    fit_subset(ss, scalar, sr);
    if (sr.err >= bound) {
        sol.err = ~0ull;
        return sol;
    }

    FitSpec cs = base_spec(level, b.least_squares);
    cs.eval = b.eval;
    cs.nch = 3;
    cs.bits[0] = cs.bits[1] = cs.bits[2] = m.colour_bits;
    cs.index_bits = colour_bits;
    for (int c = 0; c < 3; ++c) cs.weights[c] = w[c];
    FitResult cr;
    fit_subset(cs, colour, cr);

    for (int e = 0; e < 2; ++e) {
        for (int c = 0; c < 3; ++c) sol.q[e][c] = static_cast<uint8_t>(cr.q[e][c]);
        sol.q[e][3] = static_cast<uint8_t>(sr.q[e][0]);
    }
    for (int t = 0; t < 16; ++t) {
        sol.idx1[t] = index_selection ? sr.idx[t] : cr.idx[t];
        sol.idx2[t] = index_selection ? cr.idx[t] : sr.idx[t];
    }
    sol.err = cr.err + sr.err;
    return sol;
}

void keep_best(Solution& best, const Solution& cand) {
    if (cand.err < best.err) best = cand;
}

// A partitioned mode: a quick fit of every candidate partition, then the full refinement of the
// best few.
void search_partitioned(const Block& b, int mode, PartitionEstimate* est, Solution& best) {
    const ModeRow& m = bc7_tables::kModes[mode];
    int parts[64];
    const int count = candidate_partitions(b, est, m.index_bits, m.partition_bits, parts);
    if (count == 1) {
        keep_best(best, encode_joint(b, mode, parts[0], b.level, b.least_squares, best.err));
        return;
    }
    // Quick pass: principal-axis ends only; then the best few get the full fit at this level.
    // Only the errors are kept for the ranking: of the quick solutions, just the best can win.
    // A quick fit is worth finishing only while it can still beat the best block or enter the
    // refined few: past both it gives up, and ranks last (an earlier one of equal error wins).
    const int refine = std::min(count, 1 + b.level / 2);
    uint64_t quick_err[64];
    uint64_t leaders[8];  // the `refine` smallest quick errors so far, ascending
    for (int i = 0; i < refine; ++i) leaders[i] = ~0ull;
    int order[64];
    for (int i = 0; i < count; ++i) {
        const uint64_t bound = std::max(leaders[refine - 1], best.err);
        const Solution quick = encode_joint(b, mode, parts[i], 0, false, bound);
        quick_err[i] = quick.err;
        order[i] = i;
        keep_best(best, quick);
        if (quick.err < leaders[refine - 1]) {
            int k = refine - 1;
            for (; k > 0 && leaders[k - 1] > quick.err; --k) leaders[k] = leaders[k - 1];
            leaders[k] = quick.err;
        }
    }
    std::partial_sort(order, order + refine, order + count, [&](int a, int c) {
        return quick_err[a] < quick_err[c] || (quick_err[a] == quick_err[c] && a < c);
    });
    for (int i = 0; i < refine; ++i)
        keep_best(best, encode_joint(b, mode, parts[order[i]], b.level, b.least_squares, best.err));
}

// Below this mean weighted error per texel and channel, mode 6 alone is kept at the lower search
// levels: the partitioned modes could only shave a fraction of a level off a near-exact block.
constexpr uint64_t kCloseEnough8[2] = {4, 1};  // in eighths

Solution encode(const Block& b, const bc7enc_compress_block_params& params) {
    Solution best;
    keep_best(best, encode_joint(b, 6, 0, b.level, b.least_squares));
    if (b.level < 2) {
        const uint64_t weight_sum = b.weights[0] + b.weights[1] + b.weights[2] + (b.opaque ? 0 : b.weights[3]);
        if (8 * best.err <= 16 * weight_sum * kCloseEnough8[b.level]) return best;
    }

    PartitionEstimate est2, est3;
    const bool three_subsets = b.opaque && b.level >= 2;
    if (b.filterbank) {
        estimate_partitions(b, 2, est2);
        if (three_subsets) estimate_partitions(b, 3, est3);
    }
    PartitionEstimate* e2 = b.filterbank ? &est2 : nullptr;
    PartitionEstimate* e3 = b.filterbank ? &est3 : nullptr;

    if (b.opaque) {
        search_partitioned(b, 1, e2, best);
        if (b.level >= 1) search_partitioned(b, 3, e2, best);
        if (three_subsets) {
            search_partitioned(b, 0, e3, best);
            search_partitioned(b, 2, e3, best);
            for (int rot = 0; rot < 4; ++rot) {
                keep_best(best, encode_split(b, 5, rot, 0, b.level, best.err));
                for (int isb = 0; isb < 2; ++isb) keep_best(best, encode_split(b, 4, rot, isb, b.level, best.err));
            }
        }
    } else {
        if (params.use_mode5_for_alpha) {
            keep_best(best, encode_split(b, 5, 0, 0, b.level, best.err));
            if (b.level >= 1)
                for (int rot = 1; rot < 4; ++rot) keep_best(best, encode_split(b, 5, rot, 0, b.level, best.err));
        }
        if (params.use_mode7_for_alpha) search_partitioned(b, 7, e2, best);
        if (b.level >= 2)
            for (int rot = 0; rot < 4; ++rot)
                for (int isb = 0; isb < 2; ++isb) keep_best(best, encode_split(b, 4, rot, isb, b.level, best.err));
    }
    return best;
}

} // namespace

} // namespace bc7enc_detail

void bc7enc_compress_block_init() {
    bc7enc_detail::tables();
    bc7enc_detail::choose_kernel();
}

void bc7enc_compress_block_params_init(bc7enc_compress_block_params* params) {
    if (!params) return;
    params->partition_limit = 16;
    for (uint32_t& w : params->weights) w = 1;
    params->search_level = 1;
    params->perceptual = false;
    params->least_squares = true;
    params->partition_filterbank = true;
    params->use_mode5_for_alpha = true;
    params->use_mode7_for_alpha = true;
}

bool bc7enc_compress_block(void* block, const void* pixels_rgba, const bc7enc_compress_block_params* params) {
    using namespace bc7enc_detail;
    if (!block || !pixels_rgba || !params) return false;
    tables();

    const uint8_t* px = static_cast<const uint8_t*>(pixels_rgba);
    Block b;
    b.opaque = true;
    for (int t = 0; t < 16; ++t) {
        for (int c = 0; c < 4; ++c) b.px[t][c] = b.plane[c][t] = px[4 * t + c];
        if (px[4 * t + 3] != 255) b.opaque = false;
    }
    static const uint64_t kPerceptual[4] = {3, 6, 1, 1};
    for (int c = 0; c < 4; ++c) {
        // A zero weight would let a channel drift freely; keep every channel at least a little.
        const uint64_t w = std::max<uint64_t>(params->weights[c], 1);
        b.weights[c] = params->perceptual ? w * kPerceptual[c] : w;
    }
    b.eval = evaluate_scalar;
    if (std::max({b.weights[0], b.weights[1], b.weights[2], b.weights[3]}) <= kMaxKernelWeight)
        b.eval = g_kernel.load(std::memory_order_relaxed);
    b.spreads = g_spreads.load(std::memory_order_relaxed);
    b.level = static_cast<int>(std::min<uint32_t>(params->search_level, kMaxLevel));
    b.limit = params->partition_limit;
    b.least_squares = params->least_squares;
    b.filterbank = params->partition_filterbank;

    const Solution best = encode(b, *params);
    pack_block(best, static_cast<uint8_t*>(block));
    return true;
}
