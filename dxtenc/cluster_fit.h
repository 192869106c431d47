// Scalar kernels and compressors of the cluster fit behind the Normal and Slow qualities of DXT1
// and DXT5: colour sets, principal axis, ordering, range sums, split evaluators and schedules.
// At run time they are reached only through the DxtEncDsp slots; these declarations serve the
// set-up code, the SIMD twins' harness and the tests.
#pragma once

#include "dxtenc/dxtenc.h"

// The distinct colours of one block.
struct ColourSet {
    unsigned long long count;         // N, 1..16
    alignas(32) float points[16][4];  // colour c as (R, G, B) / 255 in lanes 0..2
    alignas(32) float weights[16];    // sqrt of each colour's pixel count, 0 from N on
    alignas(32) int remap[32];        // [0..15] colour of each pixel, [16..31] pixels per colour
};

// Best record: end a (4 floats), end b (4 floats), error, three floats no evaluator touches.
enum { CLUSTER_BEST_FLOATS = 12, CLUSTER_BEST_ERROR = 8 };
// Room for the largest range-sum table (16 colours, 6596 bytes), rounded up to whole vectors.
enum { CLUSTER_RANGE_SUM_BYTES = 6624 };

// --- slot 14: colour sets; slots 15, 16: colour-block writers ---
void cs_init_argb8(float*, unsigned long long*, int*, const unsigned char*, const unsigned char*,
                   const unsigned char*, long, long, long);
void cs_init_argb15_1_le(float*, unsigned long long*, int*, const unsigned char*,
                         const unsigned char*, const unsigned char*, long, long, long);
void write_colour_block_c(const float* ends, const unsigned char* indices, unsigned char* out);
void write_colour_block_sf_c(const unsigned char* ends, const unsigned char* indices,
                             unsigned char* out);

// --- slots 17..46: principal axis and projections ---
void compute_principle_component_template(float* axis, const float* points, const float* weights,
                                          int count);

#define CLUSTER_DECLARE_SIZED(n)                                                  \
    void princc_##n(float* axis, const float* points, const float* weights);     \
    void cf_dot_##n(float* keys, const float* points, const float* axis);        \
    void s_##n(const float* keys, unsigned char* order);                          \
    void pc_cfv##n(const float* points, float* table);                            \
    void gcf_##n(DxtEncDsp dsp, float* points, float* best, unsigned char* ijk);
CLUSTER_DECLARE_SIZED(2)
CLUSTER_DECLARE_SIZED(3)
CLUSTER_DECLARE_SIZED(4)
CLUSTER_DECLARE_SIZED(5)
CLUSTER_DECLARE_SIZED(6)
CLUSTER_DECLARE_SIZED(7)
CLUSTER_DECLARE_SIZED(8)
CLUSTER_DECLARE_SIZED(9)
CLUSTER_DECLARE_SIZED(10)
CLUSTER_DECLARE_SIZED(11)
CLUSTER_DECLARE_SIZED(12)
CLUSTER_DECLARE_SIZED(13)
CLUSTER_DECLARE_SIZED(14)
CLUSTER_DECLARE_SIZED(15)
CLUSTER_DECLARE_SIZED(16)
#undef CLUSTER_DECLARE_SIZED

// --- evaluators of one to four candidates ---
void process_1it(float*, unsigned char*, const unsigned char*, const long*, const unsigned char*);
void process_2it(float*, unsigned char*, const unsigned char*, const long*, const unsigned char*);
void process_3it(float*, unsigned char*, const unsigned char*, const long*, const unsigned char*);
void process_4it(float*, unsigned char*, const unsigned char*, const long*, const unsigned char*);
void template_lkcf_gen_4it(float*, unsigned char*, const unsigned char*, const long*,
                           const unsigned char*, unsigned long long count);
void process_2it16(float*, unsigned char*, const unsigned char*, const unsigned char*, const long*,
                   const unsigned char*);
void process_4it_16(float*, unsigned char*, const unsigned char*, const unsigned char*, const long*,
                    const unsigned char*);
void template_lkcf_gen_4it_16(float*, unsigned char*, const unsigned char*, const unsigned char*,
                              const long*, const unsigned char*, unsigned long long count);
// Reduced groups: flags of runs 0..3, then the group stride and the positions of runs 1, 2, 3,
// of the cross term (and of the factor for 16 colours).
void intern_process_2it_general(float*, unsigned char*, const unsigned char*, const long*,
                                const unsigned char*, bool, bool, bool, bool, unsigned long long,
                                unsigned long long, unsigned long long, unsigned long long,
                                unsigned long long);
void intern_process_2it16(float*, unsigned char*, const unsigned char*, const unsigned char*,
                          const long*, const unsigned char*, bool, bool, bool, bool,
                          unsigned long long, unsigned long long, unsigned long long,
                          unsigned long long, unsigned long long, unsigned long long);
// Two-end candidates (i, i, i), i = 1..n-1, from a table of (offset [0,i), offset [i,n)) pairs.
void template_ijk_equal(float*, unsigned char*, const unsigned char*, const long* pairs,
                        unsigned long long n);
void process_1it16_ijke(float*, unsigned char*, const unsigned char*, float ra, float rb,
                        float alpha2, float beta2, long off0, long off3, unsigned char i);
void process_1it16_ijke_first(float*, unsigned char*, const unsigned char*, float rb, float beta2,
                              long off0, long off3);
void process_1it16_ijke_last(float*, unsigned char*, const unsigned char*, float ra, float alpha2,
                             long off0, long off3);
void add_3_vec4x(float* dst, const float* a, const float* b, const float* c, bool use_a, bool use_b,
                 bool use_c);
void write_cluster_fit_2(DxtEncDsp dsp, ColourSet* set, unsigned char* dst, float* best,
                         unsigned char* ijk, unsigned long long n, unsigned char* order);

// --- schedules (slots 77..151) ---
#define CLUSTER_DECLARE_LIST(name)                                                   \
    void name(float*, unsigned char*, const unsigned char*, const long*, const unsigned char*);
#define CLUSTER_DECLARE_EQ(name) void name(float*, unsigned char*, const unsigned char*);
CLUSTER_DECLARE_LIST(lkcf2_0z) CLUSTER_DECLARE_LIST(lkcf2_r)
CLUSTER_DECLARE_LIST(lkcf3_0z) CLUSTER_DECLARE_LIST(lkcf3_r) CLUSTER_DECLARE_EQ(lkcfeq_3)
CLUSTER_DECLARE_LIST(lkcf4_0z) CLUSTER_DECLARE_EQ(lkcfeq_4)
#define CLUSTER_DECLARE_FULL(n)                                                      \
    CLUSTER_DECLARE_LIST(lkcf##n##_2z) CLUSTER_DECLARE_LIST(lkcf##n##_1z)            \
    CLUSTER_DECLARE_LIST(lkcf##n##_0z) CLUSTER_DECLARE_EQ(lkcfeq_##n)
CLUSTER_DECLARE_FULL(5) CLUSTER_DECLARE_FULL(6) CLUSTER_DECLARE_FULL(7) CLUSTER_DECLARE_FULL(8)
CLUSTER_DECLARE_FULL(9) CLUSTER_DECLARE_FULL(10) CLUSTER_DECLARE_FULL(11)
CLUSTER_DECLARE_FULL(12) CLUSTER_DECLARE_FULL(13) CLUSTER_DECLARE_FULL(14)
CLUSTER_DECLARE_FULL(15)
CLUSTER_DECLARE_LIST(lkcf7_r) CLUSTER_DECLARE_LIST(lkcf8_r) CLUSTER_DECLARE_LIST(lkcf10_r)
CLUSTER_DECLARE_LIST(lkcf11_r) CLUSTER_DECLARE_LIST(lkcf15_r)
#undef CLUSTER_DECLARE_FULL
#undef CLUSTER_DECLARE_LIST
#undef CLUSTER_DECLARE_EQ
void lkcf16_eq(float*, unsigned char*, const unsigned char*);
void lkcf16_2z(float*, unsigned char*, const unsigned char*, const unsigned char*, const long*,
               const unsigned char*);
void lkcf16_1z(float*, unsigned char*, const unsigned char*, const unsigned char*, const long*,
               const unsigned char*);
void lkcf16_0z(float*, unsigned char*, const unsigned char*, const unsigned char*, const long*,
               const unsigned char*);
void lkcf16_r(float*, unsigned char*, const unsigned char*, const unsigned char*, const long*,
              const unsigned char*);

// Installs the scalar cluster-fit kernels of slots 14..151 into a table (no SIMD overlay);
// pix_fmt 0 or 5 picks the colour-set loader.
void cluster_fit_install_scalar(DxtEncDsp* dsp, DxtEnc_PixFmt pix_fmt);

// Offset and candidate tables of one colour count and kind (0 2z, 1 1z, 2 0z, 3 r), or null.
const long* cluster_offset_table(int n, int kind);
const unsigned char* cluster_candidate_table(int n, int kind);

// Searches the N sorted weighted points through the table's slots (range sums, then the
// evaluators in order); best and ijk must be seeded. N = 2..16.
void cluster_fit_search(const DxtEncDsp& dsp, int n, const float* points, float* best,
                        unsigned char* ijk);

// --- block compressors (DxtEncCompressFn) ---
void compress_dxt1_medium(DxtEncDsp, unsigned char*, const unsigned char* const*, const long*);
void compress_dxt5_medium(DxtEncDsp, unsigned char*, const unsigned char* const*, const long*);
void compress_dxt1_sq2_high(DxtEncDsp, unsigned char*, const unsigned char* const*, const long*);
void compress_dxt5_sq2_high(DxtEncDsp, unsigned char*, const unsigned char* const*, const long*);
