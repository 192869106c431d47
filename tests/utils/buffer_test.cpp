// Byte buffers, buffer lists, timecodes and QuickTime dates.
#include "utils/buffer.h"

#include <gtest/gtest.h>

#include "thrown_text.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "tests/excerpt.h"

// Array allocations of at least this many bytes fail, so the failed-growth path can be driven.
static size_t g_fail_new_array_from = std::numeric_limits<size_t>::max();
// Counts array releases of one watched block.
static const void* g_watched_block = nullptr;
// Goes up once for each array release of the watched address. A test sets it to zero itself when
// it starts watching a block.
static int g_watched_releases = 0;

// Replaces array new for the whole test program, so blocks allocated by the code under test pass
// through here too. A request of zero bytes asks malloc for one, because malloc(0) may return null
// and that would be taken for a failed allocation.
void* operator new[](std::size_t n) {
  if (n >= g_fail_new_array_from) throw std::bad_alloc();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Releases with free, to match the malloc above. The null check matters because the watched
// pointer is null when nothing is watched, and deleting a null pointer would otherwise be counted.
void operator delete[](void* p) noexcept {
  if (p != nullptr && p == g_watched_block) ++g_watched_releases;
  std::free(p);
}
// The compiler may call the sized form instead, so it forwards to the other one to keep the count
// and the malloc/free pairing the same.
void operator delete[](void* p, std::size_t) noexcept { operator delete[](p); }

namespace {

// Makes large array allocations fail for the length of a scope. The destructor puts back the
// maximum, not the earlier threshold, so these guards must not be nested.
struct FailArrayAllocsFrom {
  explicit FailArrayAllocsFrom(size_t n) { g_fail_new_array_from = n; }
  ~FailArrayAllocsFrom() { g_fail_new_array_from = std::numeric_limits<size_t>::max(); }
};

// True for n = 0, since there is no byte to contradict it.
bool zeros(const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

TEST(Buffer, GrowsKeepsAndZeroesPadding) {
  Buffer buf;
  EXPECT_EQ(buf.data, nullptr);
  EXPECT_EQ(buf.allocated, 0u);
  buf.padding = 16;
  ASSERT_EQ(alloc_buffer_for_size(&buf, 100), &buf);
  // The padding is added to the requested size: 100 + 16 = 116.
  EXPECT_EQ(buf.allocated, 116u);
  EXPECT_TRUE(zeros(buf.data + 100, 16));
  unsigned char* first = buf.data;
  // Fills the block with a nonzero byte, so the zeros found after the next call must have been
  // written by it and cannot be left over from the first one.
  std::fill(buf.data, buf.data + 116, 0xAB);
  buf.used = 77;
  alloc_buffer_for_size(&buf, 50);  // fits: same block, new padding zeroed, the rest kept
  EXPECT_EQ(buf.data, first);
  EXPECT_EQ(buf.allocated, 116u);
  EXPECT_TRUE(zeros(buf.data + 50, 16));
  EXPECT_EQ(buf.data[49], 0xAB);
  // Padding for a size of 50 covers bytes 50 to 65, so byte 66 is the first one past it and must
  // keep its fill.
  EXPECT_EQ(buf.data[66], 0xAB);
  EXPECT_EQ(buf.used, 77u);
  // 200 + 16 = 216 bytes do not fit in the 116 held, which forces a new block.
  alloc_buffer_for_size(&buf, 200);
  EXPECT_EQ(buf.allocated, 216u);
  EXPECT_TRUE(zeros(buf.data + 200, 16));
  // Deleting resets the pointer and the allocated size only; the padding and the used count
  // survive, unlike with clear_buffer.
  delete_buffer(&buf);
  EXPECT_EQ(buf.data, nullptr);
  EXPECT_EQ(buf.allocated, 0u);
  EXPECT_EQ(buf.padding, 16u);
  EXPECT_EQ(buf.used, 77u);
  delete_buffer(&buf);  // nothing left to release
  delete_buffer(nullptr);
}

TEST(Buffer, RefusesSizesThatLeaveNoRoomForPadding) {
  Buffer buf;
  buf.padding = 16;
  // 4294967279 + 16 is exactly 4294967295, the largest 32-bit value, and is already refused. The
  // last accepted size is one less.
  EXPECT_EQ(thrown_text([&] { alloc_buffer_for_size(&buf, 4294967279u); }),
            "Alloc buffer : Taille demandee ne laisse pas la place au padding : New size : 4294967279 ; padding : 16");
  // Here a 32-bit sum would wrap round to 15, giving a tiny block for a huge request.
  EXPECT_EQ(thrown_text([&] { alloc_buffer_for_size(&buf, 4294967295u); }),
            "Alloc buffer : Taille demandee ne laisse pas la place au padding : New size : 4294967295 ; padding : 16");
  EXPECT_EQ(buf.allocated, 0u);
  EXPECT_EQ(buf.data, nullptr);
  {
    FailArrayAllocsFrom fail(1u << 20);  // the largest accepted size gets as far as allocating
    // Getting bad_alloc instead of the padding message shows that the size check let this value
    // through. The guard keeps the test from really asking for about 4 GiB.
    EXPECT_THROW(alloc_buffer_for_size(&buf, 4294967278u), std::bad_alloc);
  }
  EXPECT_EQ(thrown_text([] { alloc_buffer_for_size(nullptr, 1); }), "buf obj est null");
}

// A failed growth must leave the old block owned by the buffer: releasing it first left a
// dangling pointer that delete_buffer freed a second time.
TEST(Buffer, FailedGrowthLeavesTheBufferUnchanged) {
  Buffer buf;
  buf.padding = 8;
  alloc_buffer_for_size(&buf, 100);
  unsigned char* block = buf.data;
  block[0] = 42;
  // Watching starts after the first allocation and with a count of zero, so only releases of this
  // very block are seen from here on.
  g_watched_block = block;
  g_watched_releases = 0;
  {
    // The 5008 bytes needed by the growth are over this threshold, while smaller array allocations
    // still succeed.
    FailArrayAllocsFrom fail(1000);
    EXPECT_THROW(alloc_buffer_for_size(&buf, 5000), std::bad_alloc);
  }
  EXPECT_EQ(g_watched_releases, 0) << "the old block was released by the failed growth";
  EXPECT_EQ(buf.data, block);
  EXPECT_EQ(buf.allocated, 108u);
  EXPECT_EQ(buf.data[0], 42);  // still ours (ASan would flag a freed block here)
  // The guard is gone, so the same request now succeeds: 5000 + 8 = 5008 bytes.
  alloc_buffer_for_size(&buf, 5000);
  EXPECT_EQ(buf.allocated, 5008u);
  EXPECT_EQ(g_watched_releases, 1);  // released once, by the successful growth
  // The address has been freed and may be handed out again, so watching it any longer could count
  // an unrelated block.
  g_watched_block = nullptr;
  delete_buffer(&buf);
}

TEST(Buffer, ClearForgetsWithoutReleasing) {
  Buffer buf;
  buf.padding = 4;
  alloc_buffer_for_size(&buf, 10);
  // Kept because clear_buffer drops the only other pointer to the block; the test has to release
  // it itself at the end.
  unsigned char* block = buf.data;
  clear_buffer(&buf);
  EXPECT_EQ(buf.data, nullptr);
  EXPECT_EQ(buf.padding, 0u);
  EXPECT_EQ(buf.allocated, 0u);
  EXPECT_EQ(buf.used, 0u);
  delete[] block;
}

TEST(Buffer, Prints) {
  Buffer buf;
  buf.padding = 16;
  testing::internal::CaptureStdout();
  // The three calls cover the three outputs in turn: null pointer, buffer without a block, buffer
  // with a block.
  print_buffer(nullptr);
  print_buffer(&buf);
  alloc_buffer_for_size(&buf, 100);
  buf.used = 60;
  print_buffer(&buf);
  EXPECT_EQ(ztest::excerpt(testing::internal::GetCapturedStdout()),
            "Buffer Obj : Erreur Buf est null\n"
            "Buffer Obj : Non alloue. Padding : 16\n"
            "Buffer Obj : Alloue. Length : 116 ; Padding : 16 ; Bytes Used : 60\n");
  delete_buffer(&buf);
}

TEST(BuffersList, AllocateUseAndDelete) {
  Buffers_List list;
  // Arguments are the block size, the number of buffers and the padding, so each buffer holds 64 +
  // 8 = 72 bytes.
  alloc_buffers_list_with_size(&list, 64, 3, 8);
  ASSERT_EQ(list.count, 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(list.buffers[i].padding, 8u);
    EXPECT_EQ(list.buffers[i].allocated, 72u);
    EXPECT_TRUE(zeros(list.buffers[i].data + 64, 8));
  }
  list.buffers[1].used = 5;
  // A list that already owns buffers is refused before anything changes, so the three existing
  // ones stay reachable.
  EXPECT_EQ(thrown_text([&] { alloc_buffers_list(&list, 2, 0); }), "Buffers_List obj a deja des buffers alloues");
  EXPECT_EQ(list.count, 3u);
  testing::internal::CaptureStdout();
  print_buffers_list(&list);
  EXPECT_EQ(ztest::excerpt(testing::internal::GetCapturedStdout()),
            "Buffers_List Obj : Alloue. Nb Buffers : 3\n"
            "\tBuffer Obj : Alloue. Length : 72 ; Padding : 8 ; Bytes Used : 0\n"
            "\tBuffer Obj : Alloue. Length : 72 ; Padding : 8 ; Bytes Used : 5\n"
            "\tBuffer Obj : Alloue. Length : 72 ; Padding : 8 ; Bytes Used : 0\n");
  delete_buffers_list(&list);
  EXPECT_EQ(list.count, 0u);
  EXPECT_EQ(list.buffers, nullptr);
  // Deleting an emptied list or a null pointer does nothing, as with a single buffer.
  delete_buffers_list(&list);
  delete_buffers_list(nullptr);

  alloc_buffers_list(&list, 2, 4);  // buffers without blocks yet
  EXPECT_EQ(list.buffers[0].allocated, 0u);
  EXPECT_EQ(list.buffers[1].padding, 4u);
  delete_buffers_list(&list);

  alloc_buffers_list(&list, 0, 4);  // nothing to own
  EXPECT_EQ(list.buffers, nullptr);
  EXPECT_EQ(thrown_text([] { alloc_buffers_list(nullptr, 1, 0); }), "Buffers_List obj est null");

  testing::internal::CaptureStdout();
  print_buffers_list(nullptr);
  // The list was last set up with a count of 0, so it has no array and prints as not allocated.
  print_buffers_list(&list);
  EXPECT_EQ(ztest::excerpt(testing::internal::GetCapturedStdout()),
            "Buffers_List Obj : Erreur bufs_list est null\nBuffers_List Obj : Non alloue.\n");
}

TEST(Timecode, Values) {
  const float nan = std::nanf("");
  const struct {
    float fps;
    int64_t frames;
    const char* text;
  } cases[] = {
      {25, 90061, "01:00:02:11"},
      {25, 0, "00:00:00:00"},
      {25, 9000000, "0:00:00:00"},    // 100 hours: two digits kept without the leading zero
      {25, 22500000, "50:00:00:00"},  // 250 hours wraps in 8 bits to 250, printed mod 100
      {30, 107999, "00:59:59:29"},
      {24, 86400 + 24 * 61 + 5, "01:01:01:05"},
      {29.97f, 107892, "01:00:00:00"},  // divisors truncated: 107892 / 60 / 1798 / 29
      {0, 123456, "00:00:00:00"},
      {0.5f, 10, "00:00:00:00"},  // no whole frame per second
      {0.99f, 1000, "00:00:00:00"},
      {-25, 100, "00:00:00:00"},
      {nan, 100, "00:00:00:00"},
      {std::numeric_limits<float>::infinity(), 100, "00:00:00:00"},
      {1, 3661, "01:01:01:00"},
  };
  for (const auto& c : cases) {
    Timecode tc;
    // For the first case, 90061 / 25 gives 3602 s with 11 frames left, and 3602 s is 1 h 0 min 2
    // s. The frame count is stored unchanged even when the rate is unusable.
    init_timecode(&tc, c.fps, c.frames);
    EXPECT_EQ(tc.frames, c.frames);
    EXPECT_EQ(get_timecode_str(&tc), c.text) << c.fps << " fps, " << c.frames << " frames";
  }
  Timecode tc;
  init_timecode(&tc, 25, 90061);
  // Starts from values that differ from all the expected ones, so an output that is never written
  // shows up.
  uint8_t hh = 9, mm = 9, ss = 9, ff = 9;
  timecode_to_hh_mm_ss_ff(&tc, &hh, &mm, &ss, &ff);
  EXPECT_EQ(hh, 1);
  EXPECT_EQ(mm, 0);
  EXPECT_EQ(ss, 2);
  EXPECT_EQ(ff, 11);
  init_timecode(&tc, 0.5f, 90061);
  timecode_to_hh_mm_ss_ff(&tc, &hh, &mm, &ss, &ff);
  // The values are unsigned, so a sum of zero means that all four were reset from the previous
  // result.
  EXPECT_EQ(hh + mm + ss + ff, 0);
  testing::internal::CaptureStdout();
  init_timecode(&tc, 25, 90061);
  print_timecode(&tc);
  init_timecode(&tc, 29.97f, 5);
  print_timecode(&tc);
  EXPECT_EQ(ztest::excerpt(testing::internal::GetCapturedStdout()),
            "Timecode : fps : 25 ; frames : 90061 ; 01:00:02:11\n"
            "Timecode : fps : 29.97 ; frames : 5 ; 00:00:00:05\n");
}

TEST(QtDate, Formats) {
  EXPECT_EQ(_32i_qt_date_to_str(2082844800u, false, "%Y"), "1970");
  // Zero gives an empty text instead of the 1904 epoch, while 1 is formatted as an ordinary date.
  EXPECT_EQ(_32i_qt_date_to_str(0, false, "%Y"), "");
  EXPECT_EQ(_32i_qt_date_to_str(1, false, "%Y-%m-%d %H:%M:%S"), "1904-01-01 00:00:01");
  // The largest 32-bit value must be handled as unsigned to land in 2040.
  EXPECT_EQ(_32i_qt_date_to_str(0xFFFFFFFFu, false, "%Y-%m-%d %H:%M:%S"), "2040-02-06 06:28:15");
  EXPECT_EQ(_32i_qt_date_to_str(2082844800u + 86399, false, "%H:%M:%S"), "23:59:59");
  EXPECT_EQ(_32i_qt_date_to_str(2082844800u, true, "%Y").size(), 4u);  // local: 1969 or 1970
  // Seven years of 4 digits and 6 spaces make 34 characters. A result that is too long comes back
  // empty, not cut short.
  EXPECT_EQ(_32i_qt_date_to_str(2082844800u, false, "%Y %Y %Y %Y %Y %Y %Y"), "");  // 34 chars do not fit
  EXPECT_EQ(_32i_qt_date_to_str(2082844800u, false, "%Y %Y %Y %Y %Y %Yab"), "1970 1970 1970 1970 1970 1970ab");  // 31 fit
}

}  // namespace
