// BC7 block encoder kit: one 16-byte BC7 block from 16 RGBA pixels under a parameter record.
#pragma once

#include <cstdint>

// Parameters of one block encode. Fields are filled per block by the caller, in this order.
struct bc7enc_compress_block_params {
    // Partition patterns each partitioned mode may try (1 to 64, 0 counts as 1). With the
    // filter bank every pattern is ranked from a limit of 16 up, and the quick fit takes the
    // best-ranked half of the limit (at least 4, at most 16, never more than the limit), so any
    // limit from 32 up gives the same blocks: the encoder's Slow passes 64 and fits 16 a mode.
    uint32_t partition_limit;
    // Error weights of the R, G, B and A channels (0 counts as 1).
    uint32_t weights[4];
    // Endpoint refinement effort: 0 least-squares only, each level adds refit passes, endpoint
    // nudging and extra modes (levels above 4 act as 4).
    uint32_t search_level;
    // Measure colour error with luma emphasis (R, G, B weighted 3 : 6 : 1 on top of `weights`).
    bool perceptual;
    // Refit endpoints from the chosen indices by least squares.
    bool least_squares;
    // Rank partition patterns with a cheap estimate first and try only the best-ranked ones
    // (otherwise the first `partition_limit` patterns in table order are tried).
    bool partition_filterbank;
    // Blocks with alpha may use mode 5 (separate alpha indices) and mode 7 (two subsets).
    bool use_mode5_for_alpha;
    bool use_mode7_for_alpha;
};

// Prepares the kit's shared tables and picks its evaluation kernels for the processor's features
// as they are reported at this call (AVX2 when present, else scalar; both give the same blocks).
// The texture encoder's SIMD permission word does not reach the kit: a word of 0 still runs the
// AVX2 kernels here, to the same blocks.
// Safe to call from several threads at once; bc7enc_compress_block also prepares the tables and
// picks the kernels on first use.
void bc7enc_compress_block_init();

// Fills `params` with the defaults: partition limit 16, weights 1, search level 1, no perceptual
// measure, least squares, filter bank and both alpha modes on.
void bc7enc_compress_block_params_init(bc7enc_compress_block_params* params);

// Encodes 16 RGBA pixels (64 bytes, texel x + 4*y, bytes R, G, B, A) into one BC7 block.
// Reads its inputs only and keeps no state, so it may run on several threads at once.
// Blocks whose 16 alpha values are all 255 decode with alpha 255 exactly.
// Returns false, writing nothing, when a pointer is null.
bool bc7enc_compress_block(void* block, const void* pixels_rgba, const bc7enc_compress_block_params* params);
