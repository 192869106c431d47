// The tier model of the cluster-fit evaluators, in scalar mode, against every scalar evaluator of
// every colour count: all nine floats of the best record and the three bytes, bit for bit. This
// anchors the model that the SIMD twins are tested against to tested code.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <random>

#include "../cluster_test_support.h"
#include "eval_model.h"
#include "harness.h"

namespace {

using evalmodel::Model;
using evalmodel::Tier;

// The scalar evaluator of one colour count and kind (0 2z, 1 1z, 2 0z, 3 r, 4 eq) run on `buf`.
bool run_scalar(const DxtEncDsp& dsp, int n, int kind, float* best, unsigned char* ijk,
                const unsigned char* buf) {
    if (kind == 4) {
        if (n == 16) return dsp.lkcf16_eq(best, ijk, buf), true;
        if (n < 3) return false;
        dsp.lkcf_eq[n - 2](best, ijk, buf);
        return true;
    }
    const long* idx = cluster_offset_table(n, kind);
    const unsigned char* cand = cluster_candidate_table(n, kind);
    if (!idx) return false;
    if (n == 16) {
        DxtEncSplitEval16Fn f[4] = {dsp.lkcf16_2z, dsp.lkcf16_1z, dsp.lkcf16_0z, dsp.lkcf16_r};
        f[kind](best, ijk, buf, reinterpret_cast<const unsigned char*>(factor_ab16), idx, cand);
    } else {
        DxtEncSplitEvalFn f[4] = {dsp.lkcf_2z[n - 2], dsp.lkcf_1z[n - 2], dsp.lkcf_0z[n - 2], dsp.lkcf_r[n - 2]};
        f[kind](best, ijk, buf, idx, cand);
    }
    return true;
}

void run_model(Model& m, int kind) {
    if (kind == 4)
        m.eq_list(Model::scalar_eq_order(m.n));
    else
        m.list(cluster_candidate_table(m.n, kind), cluster_list_size[m.n][kind]);
}

}  // namespace

TEST(EvalModel, ScalarModeEqualsEveryScalarEvaluator) {
    const DxtEncDsp dsp = clustertest::scalar_table();
    for (int n = 2; n <= 16; ++n)
        for (int trial = 0; trial < 60; ++trial) {
            const uint32_t seed = simdtest::base_seed() + 7919u * n + trial;
            std::mt19937 rng(seed);
            const auto s = clustertest::sort_block(dsp, clustertest::random_block(rng, n, trial % 3 == 1));
            ASSERT_EQ(s.n, n);
            alignas(32) float table[CLUSTER_RANGE_SUM_BYTES / sizeof(float)] = {};
            dsp.pc_cfv[n - 2](&s.points[0][0], table);
            const auto* buf = reinterpret_cast<const unsigned char*>(table);
            // Each kind from a fresh seed, then all kinds chained as the search runs them.
            alignas(16) float chain[12] = {0, 0, 0, 0, 0, 0, 0, 0, FLT_MAX, 0, 0, 0};
            unsigned char chain_ijk[4] = {0, 0, 1, 0};
            for (int kind : {4, 0, 1, 2, 3}) {
                for (bool chained : {false, true}) {
                    alignas(16) float best[12] = {0, 0, 0, 0, 0, 0, 0, 0, FLT_MAX, 0, 0, 0};
                    unsigned char ijk[4] = {0, 0, 1, 0};
                    if (chained) {
                        std::memcpy(best, chain, sizeof best);
                        std::memcpy(ijk, chain_ijk, sizeof ijk);
                    }
                    Model m(n, buf, Tier::scalar(), best, ijk);
                    if (!run_scalar(dsp, n, kind, best, ijk, buf)) continue;
                    run_model(m, kind);
                    ASSERT_EQ(std::memcmp(best, m.best, sizeof m.best), 0)
                        << "N " << n << " kind " << kind << " chained " << chained << ", " << simdtest::rerun(seed);
                    ASSERT_EQ(std::memcmp(ijk, m.ijk, 3), 0) << "N " << n << " kind " << kind;
                    if (chained) {
                        std::memcpy(chain, best, sizeof chain);
                        std::memcpy(chain_ijk, ijk, sizeof chain_ijk);
                    }
                }
            }
        }
}
