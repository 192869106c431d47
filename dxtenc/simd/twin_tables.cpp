// Builds the twin tables once from every family's filler.
#include "dxtenc/simd/twins.h"

#include <cstring>

namespace {

struct Tables {
  DxtEncTwinTables t;
  Tables() {
    std::memset(t, 0, sizeof t);
    dxtenc_twins_loaders(t);
    dxtenc_twins_fast_path(t);
    dxtenc_twins_front_end(t);
    dxtenc_twins_eval_2_6(t);
    dxtenc_twins_eval_7_11(t);
    dxtenc_twins_eval_12_15(t);
    dxtenc_twins_eval_16(t);
  }
};

}  // namespace

const DxtEncTwinTables& dxtenc_twin_tables() {
  static const Tables tables;
  return tables.t;
}
