// BC7 block encoder kit: mode and partition search over the fitted subsets.
#include "platform/bc7enc/bc7enc.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/bc7enc/bc7_tables.h"
#include "platform/bc7enc/bc7enc_internal.h"

namespace bc7enc_detail {

const uint8_t* index_weights(int bits) {
    switch (bits) {
    case 2: return bc7_tables::kWeights2;
    case 3: return bc7_tables::kWeights3;
    default: return bc7_tables::kWeights4;
    }
}

namespace {

Tables g_tables;
std::once_flag g_tables_once;

uint8_t expand(unsigned code, unsigned width) {
    code <<= 8 - width;
    return static_cast<uint8_t>(code | (code >> width));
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
                g_tables.dequant[bits][pm][q] = expand(code, static_cast<unsigned>(width));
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
            }
        }
    }
    for (int bits = 2; bits <= 4; ++bits) {
        const uint8_t* w = index_weights(bits);
        for (int v = 0; v <= 64; ++v) {
            int best_k = 0;
            for (int k = 1; k < (1 << bits); ++k)
                if (std::abs(w[k] - v) < std::abs(w[best_k] - v)) best_k = k;
            g_tables.nearest_weight[bits][v] = static_cast<uint8_t>(best_k);
        }
    }
    for (int part = 0; part < 64; ++part) {
        g_tables.mask2[part] = 0;
        g_tables.mask3[part][0] = g_tables.mask3[part][1] = 0;
        for (int t = 0; t < 16; ++t) {
            if (bc7_tables::kPartition2[part][t] == 1) g_tables.mask2[part] |= static_cast<uint16_t>(1u << t);
            const int s3 = bc7_tables::kPartition3[part][t];
            if (s3 > 0) g_tables.mask3[part][s3 - 1] |= static_cast<uint16_t>(1u << t);
        }
    }
}

} // namespace

const Tables& tables() {
    std::call_once(g_tables_once, build_tables);
    return g_tables;
}

namespace {

using bc7_tables::ModeRow;

constexpr int kMaxLevel = 4;

struct Block {
    int px[16][4];
    uint64_t weights[4];
    int level;
    unsigned limit;
    bool least_squares;
    bool filterbank;
    bool opaque;
};

const uint8_t* partition_row(int subsets, int partition) {
    return subsets == 2 ? bc7_tables::kPartition2[partition] : bc7_tables::kPartition3[partition];
}

// Cheap estimate, per partition, of what a line fit of each subset leaves: the spread off the
// principal axis plus the spread along it divided over the index steps. Two numbers per
// partition so each mode can weigh them by its own index count.
struct PartitionEstimate {
    float off_axis[64];
    float along_axis[64];
};

// Sums of one group of texels, in 16 lanes: count, four channel sums, the ten products of the
// upper triangle, one spare lane (lanes keep the adds in vector registers).
struct Moments {
    int32_t v[16];
};
enum { kCount = 0, kSum = 1, kSq = 5 };

void moments_sum(const Moments* texel, unsigned mask, Moments& out) {
    std::memset(out.v, 0, sizeof out.v);
    for (; mask; mask &= mask - 1) {
        const int32_t* x = texel[__builtin_ctz(mask)].v;
        for (int i = 0; i < 16; ++i) out.v[i] += x[i];
    }
}

// Weighted spread of a group off and along its principal axis.
template <int NCH>
void spread(const float* wpair, const Moments& m, float& off, float& along) {
    const int n = m.v[kCount];
    if (n < 2) return;
    // n times the covariance; the one division by n comes at the end
    float cov[NCH][NCH];
    float trace = 0;
    int k = 0;
    for (int i = 0; i < 4; ++i) {
        for (int j = i; j < 4; ++j, ++k) {
            if (i >= NCH || j >= NCH) continue;
            const int64_t c = static_cast<int64_t>(m.v[kSq + k]) * n - static_cast<int64_t>(m.v[kSum + i]) * m.v[kSum + j];
            cov[i][j] = cov[j][i] = wpair[k] * static_cast<float>(c);
        }
        if (i < NCH) trace += cov[i][i];
    }
    if (trace <= 0) return;
    int widest = 0;
    for (int c = 1; c < NCH; ++c)
        if (cov[c][c] > cov[widest][widest]) widest = c;
    // Rayleigh quotient of the widest channel's column: never above the top eigenvalue and,
    // for the colour clouds of one block, close to it.
    float v[NCH], dot = 0, vlen2 = 0;
    for (int c = 0; c < NCH; ++c) v[c] = cov[c][widest];
    for (int i = 0; i < NCH; ++i) {
        float next = 0;
        for (int j = 0; j < NCH; ++j) next += cov[i][j] * v[j];
        dot += next * v[i];
        vlen2 += v[i] * v[i];
    }
    const float lambda = vlen2 > 0 ? std::clamp(dot / vlen2, 0.0f, trace) : trace;
    const float inv_n = 1.0f / static_cast<float>(n);
    off += (trace - lambda) * inv_n;
    along += lambda * inv_n;
}

template <int NCH>
void estimate_partitions_n(const Block& b, int subsets, PartitionEstimate& est) {
    const Tables& t = tables();
    Moments texel[16];
    for (int i = 0; i < 16; ++i) {
        int32_t* v = texel[i].v;
        const int* x = b.px[i];
        std::memset(v, 0, sizeof texel[i].v);
        v[kCount] = 1;
        int k = 0;
        for (int a = 0; a < 4; ++a) {
            v[kSum + a] = x[a];
            for (int c = a; c < 4; ++c) v[kSq + k++] = x[a] * x[c];
        }
    }
    float wpair[10];
    for (int a = 0, k = 0; a < 4; ++a)
        for (int c = a; c < 4; ++c) wpair[k++] = std::sqrt(static_cast<float>(b.weights[a]) * static_cast<float>(b.weights[c]));

    Moments all;
    moments_sum(texel, 0xFFFF, all);
    for (int part = 0; part < 64; ++part) {
        float off = 0, along = 0;
        Moments rest = all, s1;
        moments_sum(texel, subsets == 2 ? t.mask2[part] : t.mask3[part][0], s1);
        spread<NCH>(wpair, s1, off, along);
        for (int i = 0; i < 16; ++i) rest.v[i] -= s1.v[i];
        if (subsets == 3) {
            Moments s2;
            moments_sum(texel, t.mask3[part][1], s2);
            spread<NCH>(wpair, s2, off, along);
            for (int i = 0; i < 16; ++i) rest.v[i] -= s2.v[i];
        }
        spread<NCH>(wpair, rest, off, along);
        est.off_axis[part] = off;
        est.along_axis[part] = along;
    }
}

void estimate_partitions(const Block& b, int subsets, PartitionEstimate& est) {
    if (b.opaque)
        estimate_partitions_n<3>(b, subsets, est);
    else
        estimate_partitions_n<4>(b, subsets, est);
}

// The partitions a mode tries: the best-ranked ones, or the first ones in table order.
int candidate_partitions(const Block& b, const PartitionEstimate* est, int index_bits, int partition_bits, int* out) {
    // Mode 0 reaches only the first 16 patterns of the three-subset table.
    const int patterns = 1 << partition_bits;
    const int count = static_cast<int>(std::clamp<uint32_t>(b.limit, 1u, static_cast<uint32_t>(patterns)));
    if (!est) {
        for (int i = 0; i < count; ++i) out[i] = i;
        return count;
    }
    const float steps = static_cast<float>((1 << index_bits) - 1);
    const float along_factor = 1.0f / (steps * steps);
    float score[64];
    int order[64];
    for (int i = 0; i < patterns; ++i) {
        score[i] = est->off_axis[i] + est->along_axis[i] * along_factor;
        order[i] = i;
    }
    std::partial_sort(order, order + count, order + patterns, [&](int a, int c) {
        return score[a] < score[c] || (score[a] == score[c] && a < c);
    });
    std::copy(order, order + count, out);
    return count;
}

FitSpec base_spec(int level, bool least_squares) {
    FitSpec s{};
    s.level = level;
    s.least_squares = least_squares;
    s.forced_pbit = -1;
    return s;
}

// Modes 0, 1, 2, 3, 6, 7: one index set drives every channel of a subset.
Solution encode_joint(const Block& b, int mode, int partition, int level, bool least_squares) {
    const ModeRow& m = bc7_tables::kModes[mode];
    Solution sol;
    sol.mode = mode;
    sol.partition = partition;
    FitSpec spec = base_spec(level, least_squares);
    // Opaque blocks fit colour only; alpha-carrying modes then store full alpha with P-bits 1.
    spec.nch = (m.alpha_bits && !b.opaque) ? 4 : 3;
    for (int c = 0; c < 3; ++c) spec.bits[c] = m.colour_bits;
    spec.bits[3] = m.alpha_bits;
    spec.pbits = m.pbit_per_endpoint ? 1 : (m.pbit_shared ? 2 : 0);
    if (m.alpha_bits && b.opaque) spec.forced_pbit = 1;
    spec.index_bits = m.index_bits;
    for (int c = 0; c < 4; ++c) spec.weights[c] = b.weights[c];

    const uint8_t* row = m.subsets > 1 ? partition_row(m.subsets, partition) : nullptr;
    sol.err = 0;
    for (int sub = 0; sub < m.subsets; ++sub) {
        FitPoints pts;
        int texel[16];
        pts.n = 0;
        for (int t = 0; t < 16; ++t) {
            if (row && row[t] != sub) continue;
            texel[pts.n] = t;
            std::memcpy(pts.x[pts.n], b.px[t], sizeof pts.x[0]);
            ++pts.n;
        }
        FitResult r;
        fit_subset(spec, pts, r);
        for (int e = 0; e < 2; ++e) {
            for (int c = 0; c < 4; ++c) sol.q[2 * sub + e][c] = static_cast<uint8_t>(c < spec.nch ? r.q[e][c] : 0);
            if (m.alpha_bits && b.opaque) sol.q[2 * sub + e][3] = static_cast<uint8_t>((1 << m.alpha_bits) - 1);
            sol.p[2 * sub + e] = static_cast<uint8_t>(r.p[e]);
        }
        for (int i = 0; i < pts.n; ++i) sol.idx1[texel[i]] = r.idx[i];
        sol.err += r.err;
    }
    return sol;
}

// Modes 4 and 5: colour and one scalar channel (alpha, or the channel rotated into its place)
// have separate index sets.
Solution encode_split(const Block& b, int mode, int rotation, int index_selection, int level) {
    const ModeRow& m = bc7_tables::kModes[mode];
    Solution sol;
    sol.mode = mode;
    sol.rotation = rotation;
    sol.index_selection = index_selection;

    FitPoints colour, scalar;
    colour.n = scalar.n = 16;
    uint64_t w[4] = {b.weights[0], b.weights[1], b.weights[2], b.weights[3]};
    if (rotation) std::swap(w[rotation - 1], w[3]);
    for (int t = 0; t < 16; ++t) {
        int x[4] = {b.px[t][0], b.px[t][1], b.px[t][2], b.px[t][3]};
        if (rotation) std::swap(x[rotation - 1], x[3]);
        for (int c = 0; c < 3; ++c) colour.x[t][c] = x[c];
        scalar.x[t][0] = x[3];
    }
    // Primary indices have index_bits, secondary index2_bits; the selection bit gives the
    // primary set to the scalar channel.
    const int colour_bits = index_selection ? m.index2_bits : m.index_bits;
    const int scalar_bits = index_selection ? m.index_bits : m.index2_bits;

    FitSpec cs = base_spec(level, b.least_squares);
    cs.nch = 3;
    cs.bits[0] = cs.bits[1] = cs.bits[2] = m.colour_bits;
    cs.index_bits = colour_bits;
    for (int c = 0; c < 3; ++c) cs.weights[c] = w[c];
    FitResult cr;
    fit_subset(cs, colour, cr);

    FitSpec ss = base_spec(level, b.least_squares);
    ss.nch = 1;
    ss.bits[0] = m.alpha_bits;
    ss.index_bits = scalar_bits;
    ss.weights[0] = w[3];
    FitResult sr;
    fit_subset(ss, scalar, sr);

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
void search_partitioned(const Block& b, int mode, const PartitionEstimate* est, Solution& best) {
    const ModeRow& m = bc7_tables::kModes[mode];
    int parts[64];
    const int count = candidate_partitions(b, est, m.index_bits, m.partition_bits, parts);
    if (count == 1) {
        keep_best(best, encode_joint(b, mode, parts[0], b.level, b.least_squares));
        return;
    }
    // Quick pass: principal-axis ends only; then the best few get the full fit at this level.
    Solution quick[64];
    int order[64];
    for (int i = 0; i < count; ++i) {
        quick[i] = encode_joint(b, mode, parts[i], 0, false);
        order[i] = i;
    }
    const int refine = std::min(count, 1 + b.level / 2);
    std::partial_sort(order, order + refine, order + count,
                      [&](int a, int c) { return quick[a].err < quick[c].err || (quick[a].err == quick[c].err && a < c); });
    for (int i = 0; i < refine; ++i) {
        keep_best(best, quick[order[i]]);
        keep_best(best, encode_joint(b, mode, parts[order[i]], b.level, b.least_squares));
    }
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
    const PartitionEstimate* e2 = b.filterbank ? &est2 : nullptr;
    const PartitionEstimate* e3 = b.filterbank ? &est3 : nullptr;

    if (b.opaque) {
        search_partitioned(b, 1, e2, best);
        if (b.level >= 1) search_partitioned(b, 3, e2, best);
        if (three_subsets) {
            search_partitioned(b, 0, e3, best);
            search_partitioned(b, 2, e3, best);
            for (int rot = 0; rot < 4; ++rot) {
                keep_best(best, encode_split(b, 5, rot, 0, b.level));
                for (int isb = 0; isb < 2; ++isb) keep_best(best, encode_split(b, 4, rot, isb, b.level));
            }
        }
    } else {
        if (params.use_mode5_for_alpha) {
            keep_best(best, encode_split(b, 5, 0, 0, b.level));
            if (b.level >= 1)
                for (int rot = 1; rot < 4; ++rot) keep_best(best, encode_split(b, 5, rot, 0, b.level));
        }
        if (params.use_mode7_for_alpha) search_partitioned(b, 7, e2, best);
        if (b.level >= 2)
            for (int rot = 0; rot < 4; ++rot)
                for (int isb = 0; isb < 2; ++isb) keep_best(best, encode_split(b, 4, rot, isb, b.level));
    }
    return best;
}

} // namespace

} // namespace bc7enc_detail

void bc7enc_compress_block_init() {
    bc7enc_detail::tables();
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
        for (int c = 0; c < 4; ++c) b.px[t][c] = px[4 * t + c];
        if (px[4 * t + 3] != 255) b.opaque = false;
    }
    static const uint64_t kPerceptual[4] = {3, 6, 1, 1};
    for (int c = 0; c < 4; ++c) {
        // A zero weight would let a channel drift freely; keep every channel at least a little.
        const uint64_t w = std::max<uint64_t>(params->weights[c], 1);
        b.weights[c] = params->perceptual ? w * kPerceptual[c] : w;
    }
    b.level = static_cast<int>(std::min<uint32_t>(params->search_level, kMaxLevel));
    b.limit = params->partition_limit;
    b.least_squares = params->least_squares;
    b.filterbank = params->partition_filterbank;

    const Solution best = encode(b, *params);
    pack_block(best, static_cast<uint8_t*>(block));
    return true;
}
