// Feature hiding: tests can select each SIMD tier, never invent a feature.
#include "platform/cpu_features.h"
#include "platform/cpu_count.h"

#include <gtest/gtest.h>

// The guard lives for one pass of the loop, so each mask is undone before the next, and the last
// check sees the real features again.
TEST(CpuFeatures, MaskHidesButNeverAdds) {
  const unsigned real = zcpu_features();
  for (unsigned mask = 0; mask <= ZCPU_ALL; ++mask) {
    ZcpuMaskGuard g(mask);
    const unsigned f = zcpu_features();
    EXPECT_EQ(f & ~real, 0u) << "mask " << mask;
    // Without AVX the other features are hidden too, whatever their own mask bits say.
    if (!(mask & ZCPU_AVX)) {
      EXPECT_EQ(f, 0u);
      EXPECT_EQ(zcpu_supports_avx(), 0);
    } else {
      EXPECT_EQ(f, real & mask);
    }
    unsigned r[4];
    // Registers come in the order EAX, EBX, ECX, EDX: FMA is bit 12 of ECX here, AVX2 bit 5 of EBX
    // in leaf 7.
    zcpu_cpuid(1, 0, r);
    if (!(mask & ZCPU_FMA3)) {
      EXPECT_EQ(r[2] & (1u << 12), 0u);
    }
    zcpu_cpuid(7, 0, r);
    if (!(mask & ZCPU_AVX2)) {
      EXPECT_EQ(r[1] & (1u << 5), 0u);
    }
  }
  EXPECT_EQ(zcpu_features(), real);
}

TEST(CpuCount, AtLeastOneAndAvailableNotAboveInstalled) {
  EXPECT_GE(zsys_available_cpus(), 1u);
  EXPECT_LE(zsys_available_cpus(), zsys_installed_cpus());
}
