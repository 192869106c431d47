// Set-up hooks through which dxtenc_init_context installs the compressors that live in their own
// units (the cluster fit of DXT1/DXT5 Normal and Slow, and BC7), plus the permission-word
// reduction and the SIMD overlay those set-ups use for the slots they fill.
#pragma once

#include "dxtenc/dxtenc.h"

#ifdef __cplusplus
extern "C" {
#endif

// Installs compress_dxt1_medium / compress_dxt5_medium (quality 2) or compress_dxt1_sq2_high /
// compress_dxt5_sq2_high (quality 3) for ctx->codec 0 or 1 at ctx->quality, and fills slots 14 to
// 151 (every written cluster-fit slot), each scalar kernel followed by
// dxtenc_overlay_slot(&ctx->kernels, slot, permission, ctx->pix_fmt). ctx->pix_fmt is 0 or 5.
// permission is the already-reduced word (AVX2 already cleared at quality 3).
// Slots 10 to 13 (quality 2) and the alpha slots 1, 3, 4 (codec 1) are filled by the engine.
// Returns 0, or 1 after printing one line.
int dxtenc_setup_cluster_fit(DxtEncodeurContext* ctx, unsigned int permission);

// Installs compress_bc7_low / _medium / _high for ctx->quality 1, 2, 3 (codec 6) and prepares the
// BC7 kit. Slot 152 (the RGBA loader) is filled by the engine before the call.
// Returns 0, or 1 after printing one line (any other quality: "BC7 invalid quality : %d\n").
int dxtenc_setup_bc7(DxtEncodeurContext* ctx);

// Reduces a permission word to what this processor offers: clears 0x20/0x40/0x80 without AVX
// (including the OS's saving of the wide registers), 0x80 without AVX2, 0x40 without FMA3.
// 0x08 is never cleared.
unsigned int dxtenc_reduce_permission(unsigned int permission);

// SIMD tiers, in the order their twins are laid over a slot (a later tier wins).
typedef enum DxtEncSimdTier {
  DXTENC_TIER_AVX = 0,        // needs 0x08 and 0x20
  DXTENC_TIER_AVX2 = 1,       // needs 0x08 and 0x80
  DXTENC_TIER_AVX2_FMA3 = 2,  // needs 0x08, 0x40 and 0x80
  DXTENC_TIER_AVX_FMA3 = 3,   // needs 0x08, 0x20 and 0x40
  DXTENC_TIER_COUNT = 4
} DxtEncSimdTier;

// 1 when the reduced permission word allows the tier.
int dxtenc_tier_allowed(DxtEncSimdTier tier, unsigned int permission);

// Twins of one tier for one source format (0 or 5), as a table whose null slots have no twin.
const DxtEncDsp* dxtenc_simd_twins(DxtEncSimdTier tier, DxtEnc_PixFmt pix_fmt);

// Lays the allowed twins over one slot whose scalar kernel has just been chosen.
void dxtenc_overlay_slot(DxtEncDsp* dsp, unsigned int slot, unsigned int permission,
                         DxtEnc_PixFmt pix_fmt);

#ifdef __cplusplus
}  // extern "C"
#endif
