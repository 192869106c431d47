// The harness itself: guarded buffers catch writes outside, generated blocks have exactly the
// colours asked for, and 16-bit blocks map back to their 8-bit twins.
#include "harness.h"

#include <set>

using namespace simdtest;

TEST(SimdHarness, GuardCatchesWritesOnEitherSide) {
  for (size_t offset : {0u, 4u, 16u, 31u}) {
    // Every offset gets a fresh 48-byte buffer whose start sits exactly that far past a 64-byte
    // boundary, so offset 16 is 16-byte but not 32-byte aligned.
    Guarded g(48, offset);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(g.data()) % 64, offset);
    std::memset(g.data(), 7, 48);
    EXPECT_TRUE(g.intact());
    g.data()[48] = 0;
    EXPECT_FALSE(g.intact());
    // A second buffer is needed because the write past the end has already spoiled g; only the
    // front guard can make h fail.
    Guarded h(48, offset);
    unsigned char* volatile before = h.data() - 1;  // opaque to the compiler's bounds check
    *before = 0;
    EXPECT_FALSE(h.intact());
  }
}

TEST(SimdHarness, BlocksHaveExactlyTheColoursAsked) {
  const uint32_t seed = base_seed();
  std::mt19937 rng(seed);
  for (int n = 1; n <= 16; ++n)
    for (Palette kind : {Palette::Random, Palette::NearGrey, Palette::TwoClusters, Palette::Collinear}) {
      const auto b = block_argb8(rng, n, kind);
      std::set<std::array<int, 3>> seen;
      // Byte 0 of each pixel is alpha and is left out, since only R, G and B count towards the n
      // colours.
      for (int p = 0; p < 16; ++p) seen.insert({b[4 * p + 1], b[4 * p + 2], b[4 * p + 3]});
      ASSERT_EQ(int(seen.size()), n) << rerun(seed);
      const auto w = block_argb15(rng, b);
      for (int i = 0; i < 64; ++i) {
        const int v = w[2 * i] | w[2 * i + 1] << 8;
        // Word 32768 shifted by 7 gives 256, one more than a byte holds, hence the separate case
        // for 255.
        ASSERT_EQ(v >= 32768 ? 255 : v >> 7, b[i]) << rerun(seed);
      }
    }
}

TEST(SimdHarness, SourceRowsAtAnyStride) {
  std::mt19937 rng(base_seed());
  unsigned char rows[64];
  for (int i = 0; i < 64; ++i) rows[i] = (unsigned char)i;
  for (long stride : {16L, 17L, 64L, -16L, -40L})
    for (size_t mis : {0u, 1u, 7u}) {
      Source s(rng, rows, 16, stride, mis);
      for (int r = 0; r < 4; ++r)
        EXPECT_EQ(std::memcmp(s.src0() + r * s.stride(), rows + 16 * r, 16), 0) << stride;
    }
}
