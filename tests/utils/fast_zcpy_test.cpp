// Fast copy: each tier's table on this machine, dispatch by source alignment, every kernel the
// processor has against memcpy with guard bytes around the destination, and the aligned buffers.
#include "utils/fast_zcpy.h"

#include "platform/cpu_features.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/excerpt.h"
#include "tests/sanitizers.h"

#ifdef ZELVO_TEST_ASAN
// The allocation-failure tests ask for impossible sizes; they must fail, not abort the run.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

// Gives each known kernel a one-character code, so a two-entry table can be compared as a short
// string. A pointer that matches none becomes '?', which no expected table contains, so an
// unexpected kernel shows up as a mismatch.
char kernel_code(zcpy_fn f) {
  if (f == zcpy_c) return 'c';
#if ZELVO_UTILS_SIMD
  if (f == zi_zcpy_u_avx) return 'u';
  if (f == zi_zcpy_a_avx) return 'a';
  if (f == zi_zcpy_a_avx2) return '2';
#endif
  return '?';
}

// Entries as "<entry 0><entry 1>".
std::string table_of(unsigned permission) {
  // The context starts uninitialised: both entries read below come from fast_zcpy_init_context.
  Fast_Zcpy_Context ctx;
  EXPECT_EQ(fast_zcpy_init_context(&ctx, permission), 0);
  return std::string{kernel_code(ctx.fn[0]), kernel_code(ctx.fn[1])};
}

TEST(FastZcpy, TableOfEachTier) {
  // Taken before any ZcpuMaskGuard is built, so the skip decisions below don't depend on what a
  // guard changes.
  const unsigned real = zcpu_features();
  // Within the AVX2 tier the rows show the entries falling back separately: 0xA8 gives "u2", 0x28
  // lowers only entry 1 to 'a', and 0x88 lowers only entry 0 to 'c'. In the AVX tier 0x88 gives
  // "cc".
  const struct {
    const char* tier;
    unsigned mask;
    struct {
      unsigned permission;
      const char* table;
    } rows[8];
  } tiers[] = {
      {"no AVX", 0, {{0xA8, "cc"}, {0xFF, "cc"}, {0x28, "cc"}, {0x88, "cc"}, {0x08, "cc"}, {0x20, "cc"}, {0xA0, "cc"}, {0, "cc"}}},
      {"AVX", ZCPU_AVX | ZCPU_FMA3,
       {{0xA8, "ua"}, {0xFF, "ua"}, {0x28, "ua"}, {0x88, "cc"}, {0x08, "cc"}, {0x20, "cc"}, {0xA0, "cc"}, {0, "cc"}}},
      {"AVX2", ZCPU_ALL,
       {{0xA8, "u2"}, {0xFF, "u2"}, {0x28, "ua"}, {0x88, "c2"}, {0x08, "cc"}, {0x20, "cc"}, {0xA0, "cc"}, {0, "cc"}}},
  };
  for (const auto& t : tiers) {
    // A tier runs only if the processor has every bit of its mask. Mask 0 passes this test on any
    // processor, so the "no AVX" rows are checked everywhere.
    if ((t.mask & real) != t.mask) {
      std::printf("tier %s not on this processor, skipped\n", t.tier);
      continue;
    }
    // Lives for one pass of the loop: it has to exist before table_of builds a context and is gone
    // before the next tier sets its own mask.
    ZcpuMaskGuard hide(t.mask);
    for (const auto& r : t.rows) {
#if ZELVO_UTILS_SIMD
      const std::string want = r.table;
#else
      // With no SIMD kernels to pick, both entries must be zcpy_c whatever the tier and
      // permission, so the row's own string is not used.
      const std::string want = "cc";  // built without SIMD units
#endif
      EXPECT_EQ(table_of(r.permission), want) << t.tier << ", permission 0x" << std::hex << r.permission;
    }
  }
}

// The context holds plain function pointers, which carry no state, so the spies record their entry
// and source in this global. They copy nothing.
std::vector<std::pair<char, const void*>> g_calls;
void spy0(void*, const void* src, int64_t) { g_calls.push_back({'0', src}); }
void spy1(void*, const void* src, int64_t) { g_calls.push_back({'1', src}); }

TEST(FastZcpy, EntryChosenBySourceAlignment) {
  // The 32-byte alignment makes an offset into the area equal to the address modulo 32, which is
  // what the cases rely on.
  alignas(32) static char area[128];
  const Fast_Zcpy_Context ctx{{spy0, spy1}};
  const struct {
    int offset;
    char entry;
  } cases[] = {{0, '1'}, {32, '1'}, {64, '1'}, {16, '0'}, {48, '0'}, {1, '0'}, {31, '0'}, {8, '0'}};
  // Entry 1 is for sources on a 32-byte boundary. Offset 48 leaves 48 % 32 = 16, so it goes to
  // entry 0: 16-byte alignment is not enough.
  for (const auto& c : cases) {
    g_calls.clear();
    fast_zcpy(&ctx, area, area + c.offset, 0);
    // Length 0 must still reach a kernel exactly once. The assertion stops the test before
    // g_calls[0] could be read from an empty vector.
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].first, c.entry) << "source offset " << c.offset;
    EXPECT_EQ(g_calls[0].second, area + c.offset);
  }
}

struct Kernel {
  const char* name;
  zcpy_fn fn;
  unsigned needs;     // ZCPU_* the processor must have
  bool aligned_src;   // needs a 32-byte-aligned source
};

// Lists the kernels this processor can execute; calling one without its instruction set would end
// the run with an illegal instruction. zcpy_c needs no feature bits, so the list has at least one
// entry.
std::vector<Kernel> kernels_here() {
  std::vector<Kernel> all = {{"zcpy_c", zcpy_c, 0, false}};
#if ZELVO_UTILS_SIMD
  all.push_back({"zi_zcpy_u_avx", zi_zcpy_u_avx, ZCPU_AVX, false});
  all.push_back({"zi_zcpy_a_avx", zi_zcpy_a_avx, ZCPU_AVX, true});
  all.push_back({"zi_zcpy_a_avx2", zi_zcpy_a_avx2, ZCPU_AVX | ZCPU_AVX2, true});
#endif
  std::vector<Kernel> here;
  for (const auto& k : all)
    if ((zcpu_features() & k.needs) == k.needs) here.push_back(k);
  return here;
}

// Source of exactly offset + length bytes (so a sanitizer sees any read past it) with
// a 32-byte-aligned start; destination aligned with guard bytes on both sides.
void check_copy(const Kernel& k, int64_t length, int offset, std::mt19937& rng) {
  // The block starts on a 32-byte boundary, so offset alone decides the source's alignment, and
  // offset 0 suits the kernels with aligned_src.
  void* raw = nullptr;
  ASSERT_EQ(posix_memalign(&raw, 32, static_cast<size_t>(offset + length) + 1), 0);
  unsigned char* src = static_cast<unsigned char*>(raw) + offset;
  for (int64_t i = 0; i < length; ++i) src[i] = static_cast<unsigned char>(rng());
  // 64 is a multiple of 32, so the destination after the front guard keeps the block's alignment.
  const size_t guard = 64;
  void* rawd = nullptr;
  ASSERT_EQ(posix_memalign(&rawd, 32, static_cast<size_t>(length) + 2 * guard), 0);
  unsigned char* area = static_cast<unsigned char*>(rawd);
  // The whole area is filled, not just the guards, so for length 0 the bytes at dst must still
  // read 0xC5 after the call.
  std::memset(area, 0xC5, static_cast<size_t>(length) + 2 * guard);
  unsigned char* dst = area + guard;

  k.fn(dst, src, length);

  const std::string what = std::string(k.name) + ", length " + std::to_string(length) + ", source offset " +
                           std::to_string(offset);
  EXPECT_TRUE(length == 0 || std::memcmp(dst, src, static_cast<size_t>(length)) == 0) << what;
  // Catches stores outside the destination, such as a full 32-byte store for a shorter tail: at
  // length 33 it would spill 31 bytes into the rear guard.
  for (size_t i = 0; i < guard; ++i) {
    ASSERT_EQ(area[i], 0xC5) << what << ": byte " << i << " before the destination";
    ASSERT_EQ(dst[length + static_cast<int64_t>(i)], 0xC5) << what << ": byte " << i << " after the destination";
  }
  free(rawd);
  free(raw);
}

TEST(FastZcpy, EveryKernelMatchesMemcpy) {
  // Lengths sit on and beside multiples of 32 and 256, so both whole blocks and leftovers occur:
  // 300 is 256 + 32 + 12, and 4113 is 16 * 256 + 17.
  const int64_t lengths[] = {0,   1,   2,   31,  32,  33,  63,   64,   95,   255,  256,
                             257, 288, 300, 511, 512, 513, 767, 1024, 4113, 65536 + 31, 1 << 20};
  const int offsets[] = {0, 1, 3, 7, 8, 15, 16, 17, 24, 31};
  std::mt19937 rng(1106);  // fixed seed
  for (const auto& k : kernels_here()) {
    for (int64_t length : lengths) {
      for (int offset : offsets) {
        // Every other offset is below 32 and so misaligned, which breaks the precondition of these
        // kernels.
        if (k.aligned_src && offset != 0) continue;
        check_copy(k, length, offset, rng);
      }
    }
  }
}

TEST(FastZcpy, DispatcherCopiesWithTheFullTable) {
  Fast_Zcpy_Context ctx;
  fast_zcpy_init_context(&ctx, 0xA8);
  std::mt19937 rng(5);
  // 768 + 160 + 7 = 935 bytes. The source has 64 more, so the last offset, 63, still ends inside
  // it at 998 of 999.
  const int64_t length = 3 * 256 + 5 * 32 + 7;
  std::vector<unsigned char> src(length + 64);
  for (auto& b : src) b = static_cast<unsigned char>(rng());
  char* dst = nullptr;
  ASSERT_EQ(alloc_aligned_dst(&dst, 0, length), 0);
  // Any 64 consecutive addresses hold two multiples of 32, so both table entries are used wherever
  // the vector's storage happens to start.
  for (int offset = 0; offset < 64; ++offset) {
    // Clearing first keeps bytes from the previous pass from hiding ones that this copy missed.
    std::memset(dst, 0, length);
    fast_zcpy(&ctx, dst, src.data() + offset, length);
    ASSERT_EQ(std::memcmp(dst, src.data() + offset, length), 0) << "source offset " << offset;
  }
  free_aligned_dst(&dst);
}

TEST(AlignedDst, GrowOnlyWhenNeeded) {
  char* buf = nullptr;
  ASSERT_EQ(alloc_aligned_dst(&buf, 0, 1000), 0);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buf) % 32, 0u);
  std::memset(buf, 1, 1000);
  char* first = buf;
  // The second argument is the current size, the third the wanted one. Up to and including the
  // current size the same block stays; 1001 over 1000 is the first request that grows it.
  EXPECT_EQ(alloc_aligned_dst(&buf, 1000, 500), 0);
  EXPECT_EQ(buf, first);
  EXPECT_EQ(alloc_aligned_dst(&buf, 1000, 1000), 0);
  EXPECT_EQ(buf, first);
  EXPECT_EQ(alloc_aligned_dst(&buf, 1000, 1001), 0);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buf) % 32, 0u);
  // Writes the full new size, so a block left at 1000 bytes would be overrun here under a
  // sanitizer. The old contents are not expected to survive growth.
  std::memset(buf, 2, 1001);
  free_aligned_dst(&buf);
  EXPECT_EQ(buf, nullptr);
  free_aligned_dst(&buf);  // twice: released once
  EXPECT_EQ(buf, nullptr);
}

TEST(AlignedDst, FailureLeavesNullAndSaysSo) {
  char* buf = nullptr;
  testing::internal::CaptureStdout();
  // The size is 2^63 - 256, printed below as 9223372036854775552. It is still positive as a signed
  // 64-bit value, so the allocation itself has to fail.
  EXPECT_EQ(alloc_aligned_dst(&buf, 0, 0x7FFFFFFFFFFFFF00L), 1);
  EXPECT_EQ(buf, nullptr);
  ASSERT_EQ(alloc_aligned_dst(&buf, 0, 64), 0);  // a failed growth releases the old block
  // After this failure the pointer is null, so a caller must count its current size as 0 again, as
  // the next call does.
  EXPECT_EQ(alloc_aligned_dst(&buf, 64, 0x7FFFFFFFFFFFFF00L), 1);
  EXPECT_EQ(buf, nullptr);
  // A negative size is an error even though -1 is below the current size 0; it does not count as
  // already large enough.
  EXPECT_EQ(alloc_aligned_dst(&buf, 0, -1), 1);
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(ztest::excerpt(testing::internal::GetCapturedStdout()),
            "alloc error (for size : 9223372036854775552)\n"
            "alloc error (for size : 9223372036854775552)\n"
            "alloc error (for size : -1)\n");
  free_aligned_dst(&buf);
}

}  // namespace
