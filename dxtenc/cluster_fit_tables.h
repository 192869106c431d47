// Constant tables of the cluster fit (generated into dxtenc/cluster_fit_tables.cpp by dxtenc/gen).
// Offset tables hold signed 64-bit byte offsets into a block's range-sum table, one group per
// candidate in evaluation order; candidate tables hold (i, j, k) bytes in the same order, then
// zero padding. Their layouts are shared with the SIMD evaluators.
#pragma once

#define CLUSTER_DECLARE_KIND(n, kind)                 \
    extern const long indices_pc_##n##_##kind[];      \
    extern const unsigned char val_it_##n##_##kind[];

CLUSTER_DECLARE_KIND(2, 0z)
CLUSTER_DECLARE_KIND(2, r)
CLUSTER_DECLARE_KIND(3, 0z)
CLUSTER_DECLARE_KIND(3, r)
CLUSTER_DECLARE_KIND(4, 0z)
CLUSTER_DECLARE_KIND(5, 2z)
CLUSTER_DECLARE_KIND(5, 1z)
CLUSTER_DECLARE_KIND(5, 0z)
CLUSTER_DECLARE_KIND(6, 2z)
CLUSTER_DECLARE_KIND(6, 1z)
CLUSTER_DECLARE_KIND(6, 0z)
CLUSTER_DECLARE_KIND(7, 2z)
CLUSTER_DECLARE_KIND(7, 1z)
CLUSTER_DECLARE_KIND(7, 0z)
CLUSTER_DECLARE_KIND(7, r)
CLUSTER_DECLARE_KIND(8, 2z)
CLUSTER_DECLARE_KIND(8, 1z)
CLUSTER_DECLARE_KIND(8, 0z)
CLUSTER_DECLARE_KIND(8, r)
CLUSTER_DECLARE_KIND(9, 2z)
CLUSTER_DECLARE_KIND(9, 1z)
CLUSTER_DECLARE_KIND(9, 0z)
CLUSTER_DECLARE_KIND(10, 2z)
CLUSTER_DECLARE_KIND(10, 1z)
CLUSTER_DECLARE_KIND(10, 0z)
CLUSTER_DECLARE_KIND(10, r)
CLUSTER_DECLARE_KIND(11, 2z)
CLUSTER_DECLARE_KIND(11, 1z)
CLUSTER_DECLARE_KIND(11, 0z)
CLUSTER_DECLARE_KIND(11, r)
CLUSTER_DECLARE_KIND(12, 2z)
CLUSTER_DECLARE_KIND(12, 1z)
CLUSTER_DECLARE_KIND(12, 0z)
CLUSTER_DECLARE_KIND(13, 2z)
CLUSTER_DECLARE_KIND(13, 1z)
CLUSTER_DECLARE_KIND(13, 0z)
CLUSTER_DECLARE_KIND(14, 2z)
CLUSTER_DECLARE_KIND(14, 1z)
CLUSTER_DECLARE_KIND(14, 0z)
CLUSTER_DECLARE_KIND(15, 2z)
CLUSTER_DECLARE_KIND(15, 1z)
CLUSTER_DECLARE_KIND(15, 0z)
CLUSTER_DECLARE_KIND(15, r)
CLUSTER_DECLARE_KIND(16, 2z)
CLUSTER_DECLARE_KIND(16, 1z)
CLUSTER_DECLARE_KIND(16, 0z)
CLUSTER_DECLARE_KIND(16, r)

#undef CLUSTER_DECLARE_KIND

// 16 colours: reciprocal determinants addressed by the last offset of each group (200 floats).
extern const float factor_ab16[200];

// Two-end candidates (i, i, i): per N = 3..15, N - 1 pairs (offset of [0, i), offset of [i, N)).
extern const long* const indices_partalphax_betax_ijk_equal[16];
// 16 colours, i = 1..15: (1/i, 1/(16 - i)), (i, 16 - i) and the two record offsets.
extern const float factor_a_b_ijk_equal[30];
extern const float alpha2_beta2_ijk_equal[30];
extern const long indices_part0_3_ijk_equal[30];

// Candidates per list, [N][2z, 1z, 0z, r], and the 1z group sizes [N][x0xx, xx0x, 0xxx, xxx0].
extern const unsigned short cluster_list_size[17][4];
extern const unsigned short cluster_1z_group_size[17][4];

// Single-colour lookups, 256 targets x 2 sources x (start, end, error); 5-bit and 6-bit.
extern const unsigned char lookup_5_4[256 * 6];
extern const unsigned char lookup_6_4[256 * 6];

// Square roots of 1..16, the weights of colours by pixel count.
extern const float cluster_sqrt_table[16];
