// Twin-table entries of one kernel family (none yet).
#include "dxtenc/simd/twins.h"

void dxtenc_twins_front_end(DxtEncTwinTables t) { (void)t; }
