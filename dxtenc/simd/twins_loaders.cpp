// Twin-table entries of one kernel family (none yet).
#include "dxtenc/simd/twins.h"

void dxtenc_twins_loaders(DxtEncTwinTables t) { (void)t; }
