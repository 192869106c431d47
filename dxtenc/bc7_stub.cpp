// Placeholder until the BC7 compressors land: codec 6 is refused, never faked.
#include <cstdio>

#include "dxtenc/dxtenc_hooks.h"

int dxtenc_setup_bc7(DxtEncodeurContext* ctx) {
  (void)ctx;
  std::printf("DxtEnc : BC7 not built, codec 6 unavailable\n");
  return 1;
}
