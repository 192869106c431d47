// Selection rows of one kernel family: the twins each tier installs (none yet).
#include "harness.h"

std::vector<simdtest::TwinRow> simdtest::twin_rows_eval_16() { return {}; }
