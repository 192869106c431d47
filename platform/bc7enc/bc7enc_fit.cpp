// Endpoint fitting of one subset: principal axis, quantisation with P-bits, least-squares
// refits and, at higher search levels, P-bit search and endpoint nudging.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/bc7enc/bc7_tables.h"
#include "platform/bc7enc/bc7enc_internal.h"

namespace bc7enc_detail {

namespace {

constexpr uint64_t kNoBound = ~0ull;

struct Endpoints {
    float e[2][4];
};

template <int NCH>
class SubsetFitter {
public:
    SubsetFitter(const FitSpec& spec, const FitPoints& pts)
        : s_(spec), pts_(pts), t_(tables()), weights_(bc7_tables::index_weights(static_cast<unsigned>(spec.index_bits))),
          levels_(1 << spec.index_bits) {
        // What every evaluation of this subset shares.
        for (int c = 0; c < 4; ++c) {
            task_.ch[c] = pts_.ch[c];
            task_.w[c] = c < NCH ? s_.weights[c] : 0;
            task_.e0[c] = task_.e1[c] = 0;
            task_.wd[c] = 0;
        }
        task_.iw = t_.weights32[s_.index_bits];
        task_.mask = pts_.mask;
        task_.nch = NCH;
        task_.levels = levels_;
        task_.guess = levels_ > 4 ? t_.nearest_weight32[s_.index_bits] : nullptr;
        for (int c = 0; c < NCH; ++c) {
            w_[c] = s_.weights[c];
            for (int p = 0; p < 2; ++p) {
                quant_[c][p] = t_.quant[s_.bits[c]][pm(p)];
                dequant_[c][p] = t_.dequant[s_.bits[c]][pm(p)];
                qerr_[c][p] = t_.qerr[s_.bits[c]][pm(p)];
            }
        }
    }

    bool run(FitResult& out, uint64_t bound) {
        Endpoints ends;
        if (pts_.principal && pts_.principal->nch == NCH) {
            std::memcpy(ends.e, pts_.principal->e, sizeof ends.e);
        } else {
            ends = principal_ends();
            if (pts_.principal) {
                std::memcpy(pts_.principal->e, ends.e, sizeof ends.e);
                pts_.principal->nch = NCH;
            }
        }
        FitResult best;
        // A quick fit ends with its first evaluation, which alone then has to beat the bound.
        const bool quick = s_.level == 0 && !s_.least_squares;
        if (!quantise_and_evaluate(ends, best, quick ? bound : kNoBound)) return false;
        Endpoints best_ends = ends;

        // Least squares: refit the ends from the indices until the error stops falling.
        if (s_.least_squares) {
            const int rounds = 1 + s_.level;
            for (int r = 0; r < rounds; ++r) {
                Endpoints refit;
                if (!least_squares(best.idx, refit)) break;
                // The same codes again cannot lower the error: converged.
                FitResult cand;
                if (!quantise_and_evaluate(refit, cand, best.err, &best)) break;
                best = cand;
                best_ends = refit;
            }
        }

        if (s_.level >= 1) {
            try_all_pbits(best_ends, best);
            nudge(best);
        }
        out = best;
        return true;
    }

private:
    int pm(int p) const { return s_.pbits ? p + 1 : 0; }

    int x(int texel, int c) const { return pts_.ch[c][texel]; }

    int decoded(int q, int c, int p) const { return dequant_[c][p][q]; }

    // The points' mean and principal axis under the channel weights. The moments are integer
    // sums, exact whatever the order of the texels; the covariance is kept n times too large (the
    // axis does not care).
    void principal_line(float* mean, float* axis) const {
        constexpr int nch = NCH;
        int32_t sum[4] = {0, 0, 0, 0}, prod[4][4] = {};
        int n = 0;
        for (unsigned m = pts_.mask; m; m &= m - 1) {
            const int i = __builtin_ctz(m);
            int v[NCH];
            for (int c = 0; c < nch; ++c) {
                v[c] = x(i, c);
                sum[c] += v[c];
            }
            for (int a = 0; a < nch; ++a)
                for (int b = a; b < nch; ++b) prod[a][b] += v[a] * v[b];
            ++n;
        }
        float sw[4], inv_sw[4], cov[4][4] = {};
        const float inv_n = 1.0f / static_cast<float>(n);
        for (int c = 0; c < nch; ++c) {
            sw[c] = std::sqrt(static_cast<float>(s_.weights[c]));
            inv_sw[c] = 1.0f / sw[c];
            mean[c] = static_cast<float>(sum[c]) * inv_n;
        }
        for (int a = 0; a < nch; ++a)
            for (int b = a; b < nch; ++b)
                cov[a][b] = cov[b][a] = sw[a] * sw[b] * static_cast<float>(n * prod[a][b] - sum[a] * sum[b]);
        float v[4];
        principal_axis<NCH>(cov, v);
        for (int c = 0; c < nch; ++c) axis[c] = v[c] * inv_sw[c];
    }

    // Ends of the points' extent along their principal axis.
    Endpoints principal_ends() const {
        constexpr int nch = NCH;
        float mean[4] = {0, 0, 0, 0}, axis[4] = {0, 0, 0, 0};
        if (pts_.principal && pts_.principal->axis_nch == NCH) {
            std::memcpy(mean, pts_.principal->mean, sizeof mean);
            std::memcpy(axis, pts_.principal->axis, sizeof axis);
        } else {
            principal_line(mean, axis);
        }
        float len2 = 0;
        for (int c = 0; c < nch; ++c) len2 += axis[c] * axis[c];

        Endpoints ends;
        if (len2 <= 0) {
            for (int c = 0; c < 4; ++c) ends.e[0][c] = ends.e[1][c] = c < nch ? mean[c] : 0;
            return ends;
        }
        // Extent of the projections, measured from the mean's projection.
        float centre = 0;
        for (int c = 0; c < nch; ++c) centre += mean[c] * axis[c];
        float tmin = centre, tmax = centre;
        for (unsigned m = pts_.mask; m; m &= m - 1) {
            const int i = __builtin_ctz(m);
            float t = 0;
            for (int c = 0; c < nch; ++c) t += static_cast<float>(x(i, c)) * axis[c];
            tmin = std::min(tmin, t);
            tmax = std::max(tmax, t);
        }
        const float inv_len2 = 1.0f / len2;
        tmin = (tmin - centre) * inv_len2;
        tmax = (tmax - centre) * inv_len2;
        for (int c = 0; c < 4; ++c) {
            ends.e[0][c] = c < nch ? std::clamp(mean[c] + tmin * axis[c], 0.0f, 255.0f) : 0;
            ends.e[1][c] = c < nch ? std::clamp(mean[c] + tmax * axis[c], 0.0f, 255.0f) : 0;
        }
        return ends;
    }

    // Ends that minimise the squared error for the given indices; false when degenerate.
    bool least_squares(const uint8_t* idx, Endpoints& out) const {
        float a = 0, b = 0, c = 0, x0[4] = {0, 0, 0, 0}, x1[4] = {0, 0, 0, 0};
        for (unsigned m = pts_.mask; m; m &= m - 1) {
            const int i = __builtin_ctz(m);
            const float t = static_cast<float>(weights_[idx[i]]) / 64.0f, u = 1.0f - t;
            a += u * u;
            b += u * t;
            c += t * t;
            for (int ch = 0; ch < NCH; ++ch) {
                x0[ch] += u * static_cast<float>(x(i, ch));
                x1[ch] += t * static_cast<float>(x(i, ch));
            }
        }
        const float det = a * c - b * b;
        if (std::fabs(det) < 1e-4f) return false;
        for (int ch = 0; ch < 4; ++ch) {
            if (ch >= NCH) {
                out.e[0][ch] = out.e[1][ch] = 0;
                continue;
            }
            out.e[0][ch] = std::clamp((c * x0[ch] - b * x1[ch]) / det, 0.0f, 255.0f);
            out.e[1][ch] = std::clamp((a * x1[ch] - b * x0[ch]) / det, 0.0f, 255.0f);
        }
        return true;
    }

    static int to_byte(float v) { return static_cast<int>(std::clamp(v, 0.0f, 255.0f) + 0.5f); }

    // The float end rounded to bytes.
    static void to_bytes(const float* e, int* v) {
        for (int c = 0; c < NCH; ++c) v[c] = to_byte(e[c]);
    }

    // Weighted squared distance from the end's bytes to their quantised form under P-bit p.
    uint64_t quantise_end(const int* v, int p, int* q) const {
        uint64_t err = 0;
        for (int c = 0; c < NCH; ++c) {
            q[c] = quant_[c][p][v[c]];
            err += w_[c] * qerr_[c][p][v[c]];
        }
        return err;
    }

    // Quantises both ends (choosing P-bits by endpoint error unless forced), then evaluates.
    // Returns true and fills `out` when the error is below `bound`; codes equal to `same`'s
    // would give its error again and return false unevaluated.
    bool quantise_and_evaluate(const Endpoints& ends, FitResult& out, uint64_t bound,
                               const FitResult* same = nullptr) {
        int q[2][4] = {}, p[2] = {0, 0}, v[2][4];
        to_bytes(ends.e[0], v[0]);
        to_bytes(ends.e[1], v[1]);
        if (s_.pbits == 0) {
            quantise_end(v[0], 0, q[0]);
            quantise_end(v[1], 0, q[1]);
        } else if (s_.forced_pbit >= 0) {
            p[0] = p[1] = s_.forced_pbit;
            quantise_end(v[0], p[0], q[0]);
            quantise_end(v[1], p[1], q[1]);
        } else if (s_.pbits == 1) {
            for (int e = 0; e < 2; ++e) {
                int q0[4], q1[4];
                const uint64_t e0 = quantise_end(v[e], 0, q0), e1 = quantise_end(v[e], 1, q1);
                p[e] = e1 < e0 ? 1 : 0;
                std::memcpy(q[e], p[e] ? q1 : q0, sizeof q0);
            }
        } else {
            int qa[2][4], qb[2][4];
            const uint64_t ea = quantise_end(v[0], 0, qa[0]) + quantise_end(v[1], 0, qa[1]);
            const uint64_t eb = quantise_end(v[0], 1, qb[0]) + quantise_end(v[1], 1, qb[1]);
            p[0] = p[1] = eb < ea ? 1 : 0;
            std::memcpy(q, p[0] ? qb : qa, sizeof q);
        }
        if (same && same_codes(*same, q, p)) return false;
        return evaluate(q, p, out, bound);
    }

    static bool same_codes(const FitResult& r, const int q[2][4], const int p[2]) {
        if (r.p[0] != p[0] || r.p[1] != p[1]) return false;
        for (int e = 0; e < 2; ++e)
            for (int c = 0; c < NCH; ++c)
                if (r.q[e][c] != q[e][c]) return false;
        return true;
    }

    // Indices and error for quantised ends; true and `out` filled when the error is below bound
    // (its indices are overwritten either way).
    bool evaluate(const int q[2][4], const int p[2], FitResult& out, uint64_t bound) {
        constexpr int nch = NCH;
        EvalTask& task = task_;
        for (int c = 0; c < nch; ++c) {
            task.e0[c] = decoded(q[0][c], c, p[0]);
            task.e1[c] = decoded(q[1][c], c, p[1]);
        }
        if (levels_ > 4) {
            // Projection on the segment finds the likely entry; palette rounding can move the
            // nearest one by a step, so the kernel settles among its neighbours.
            int64_t dd = 0;
            for (int c = 0; c < nch; ++c)
                dd += static_cast<int64_t>(w_[c]) * (task.e1[c] - task.e0[c]) * (task.e1[c] - task.e0[c]);
            const float scale = dd > 0 ? 64.0f / static_cast<float>(dd) : 0.0f;
            for (int c = 0; c < nch; ++c)
                task.wd[c] = static_cast<float>(w_[c]) * static_cast<float>(task.e1[c] - task.e0[c]) * scale;
        }
        const uint64_t total = s_.eval(task, out.idx, bound);
        if (total >= bound) return false;
        std::memcpy(out.q, q, sizeof out.q);
        out.p[0] = p[0];
        out.p[1] = p[1];
        out.err = total;
        return true;
    }

    // Every P-bit combination from the same float ends.
    void try_all_pbits(const Endpoints& ends, FitResult& best) {
        if (s_.pbits == 0 || s_.forced_pbit >= 0) return;
        const int combos = s_.pbits == 1 ? 4 : 2;
        int v[2][4];
        to_bytes(ends.e[0], v[0]);
        to_bytes(ends.e[1], v[1]);
        for (int m = 0; m < combos; ++m) {
            int q[2][4] = {}, p[2];
            p[0] = m & 1;
            p[1] = s_.pbits == 1 ? (m >> 1) & 1 : p[0];
            quantise_end(v[0], p[0], q[0]);
            quantise_end(v[1], p[1], q[1]);
            if (same_codes(best, q, p)) continue;
            FitResult cand;
            if (evaluate(q, p, cand, best.err)) best = cand;
        }
    }

    // Coordinate descent over the stored codes (and free P-bits), one pass per search level.
    // Trials whose codes were already measured against the current best are skipped: the step
    // back to where an improvement came from, the second flip of a shared P-bit, and every trial
    // once a whole cycle has gone by without improvement.
    void nudge(FitResult& best) {
        const bool free_pbits = s_.pbits != 0 && s_.forced_pbit < 0;
        const int cycle = 2 * (2 * NCH + (free_pbits ? 1 : 0));
        int unchanged = 0;  // trials in a row known not to beat the current best
        auto attempt = [&](const int q[2][4], const int p[2]) {
            FitResult cand;
            if (evaluate(q, p, cand, best.err)) {
                best = cand;
                unchanged = 0;
                return true;
            }
            ++unchanged;
            return false;
        };
        for (int pass = 0; pass < s_.level; ++pass) {
            bool improved = false;
            for (int e = 0; e < 2; ++e) {
                for (int c = 0; c < NCH; ++c) {
                    const int max = (1 << s_.bits[c]) - 1;
                    bool moved = false;
                    for (int d = -1; d <= 1; d += 2) {
                        if (unchanged >= cycle) return;
                        if (moved) {
                            ++unchanged;  // back where the step came from
                            continue;
                        }
                        const int v = best.q[e][c] + d;
                        if (v < 0 || v > max) {
                            ++unchanged;
                            continue;
                        }
                        int q[2][4];
                        std::memcpy(q, best.q, sizeof q);
                        q[e][c] = v;
                        moved = attempt(q, best.p);
                        improved |= moved;
                    }
                }
                if (free_pbits) {
                    if (unchanged >= cycle) return;
                    // A shared P-bit flips alike from either end: the second flip repeats the first
                    // unless something improved in between.
                    if (s_.pbits == 2 && e == 1 && unchanged > 2 * NCH) {
                        ++unchanged;
                        continue;
                    }
                    int p[2] = {best.p[0], best.p[1]};
                    p[e] ^= 1;
                    if (s_.pbits == 2) p[1 - e] = p[e];
                    improved |= attempt(best.q, p);
                }
            }
            if (!improved) break;
        }
    }

    const FitSpec& s_;
    const FitPoints& pts_;
    const Tables& t_;
    const uint8_t* weights_;
    int levels_;
    EvalTask task_;
    // Per channel: weight, and quantisation tables by P-bit.
    uint64_t w_[4];
    const uint8_t* quant_[4][2];
    const uint8_t* dequant_[4][2];
    const uint16_t* qerr_[4][2];
};

} // namespace

uint64_t evaluate_scalar(const EvalTask& task, uint8_t* idx, uint64_t bound) {
    const int nch = task.nch;
    int pal[4][16];
    for (int k = 0; k < task.levels; ++k) {
        const int w = task.iw[k];
        for (int c = 0; c < nch; ++c) pal[c][k] = ((64 - w) * task.e0[c] + w * task.e1[c] + 32) >> 6;
    }
    uint64_t total = 0;
    for (unsigned m = task.mask; m; m &= m - 1) {
        const int t = __builtin_ctz(m);
        int x[4];
        for (int c = 0; c < nch; ++c) x[c] = task.ch[c][t];
        int lo = 0, hi = task.levels - 1;
        if (task.levels > 4) {
            float proj = 0.5f;
            for (int c = 0; c < nch; ++c) proj += static_cast<float>(x[c] - task.e0[c]) * task.wd[c];
            const int k0 = task.guess[static_cast<int>(std::clamp(proj, 0.0f, 64.0f))];
            lo = std::max(k0 - 1, 0);
            hi = std::min(k0 + 1, task.levels - 1);
        }
        uint64_t best = kNoBound;
        int best_k = lo;
        for (int k = lo; k <= hi; ++k) {
            uint64_t e = 0;
            for (int c = 0; c < nch; ++c) {
                const int d = x[c] - pal[c][k];
                e += task.w[c] * static_cast<uint64_t>(d * d);
            }
            if (e < best) {
                best = e;
                best_k = k;
            }
        }
        idx[t] = static_cast<uint8_t>(best_k);
        total += best;
        if (total >= bound) return total;
    }
    return total;
}

bool fit_subset(const FitSpec& spec, const FitPoints& pts, FitResult& out, uint64_t bound) {
    switch (spec.nch) {
    case 1: return SubsetFitter<1>(spec, pts).run(out, bound);
    case 3: return SubsetFitter<3>(spec, pts).run(out, bound);
    default: return SubsetFitter<4>(spec, pts).run(out, bound);
    }
}

} // namespace bc7enc_detail
