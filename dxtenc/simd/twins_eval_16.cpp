// Twin-table entries of one kernel family (none yet).
#include "dxtenc/simd/twins.h"

void dxtenc_twins_eval_16(DxtEncTwinTables t) { (void)t; }
