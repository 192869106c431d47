// Placeholder until the cluster fit lands: Normal and Slow DXT1/DXT5 are refused, never faked.
#include <cstdio>

#include "dxtenc/dxtenc_hooks.h"

int dxtenc_setup_cluster_fit(DxtEncodeurContext* ctx, unsigned int permission) {
  (void)permission;
  std::printf("DxtEnc : cluster fit not built, quality %d of DXT1/DXT5 unavailable\n",
              ctx ? ctx->quality : 0);
  return 1;
}
