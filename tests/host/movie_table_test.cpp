// zelvo-decode's reading of the movie header and frame table: a real movie of zelvo-render with
// one field changed, or a sparse file that claims a huge movie header, is refused (exit 2) with
// the reason, never decoded in part nor read past what the header holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "tests/host/movie_bytes.h"
#include "tests/host/program_fixture.h"

namespace {

using zmovie::be32_at;
using zmovie::payload;
using zmovie::put_be32;

// A movie of three frames (16x16, one frame a chunk) with one field changed: an atom smaller than
// its own header, at the top level or inside the frame table; a chunk table that places fewer
// frames than the movie has. Each is exit 2 with the reason, for a decode and for --size where it
// reads that far; no frame is written.
TEST(MovieTable, FieldsAtOddsWithTheTableAreRefused) {
  ztest::ScratchDir scratch;
  const std::string d = scratch.path();
  ASSERT_EQ(zmovie::run(d, "\"$R\" --size 16x16 --frames 3 m.mov").status, 0);
  const std::string movie = zmovie::slurp(d + "/m.mov");
  ASSERT_EQ(movie.substr(36, 4), "mdat") << "ftyp, then the media data in the 64-bit form";
  ASSERT_EQ(be32_at(movie, 32), 1u);
  ASSERT_EQ(be32_at(movie, payload(movie, "stco") + 4), 3u) << "three chunks";
  ASSERT_EQ(be32_at(movie, payload(movie, "stsc") + 12), 1u) << "of one frame each";
  const struct {
    const char* what;
    std::function<void(std::string*)> change;
    const char* says;
    bool size_reads_it;  // --size reads the table that far
  } cases[] = {
      {"an atom of 4 bytes in the sample table",
       [](std::string* b) { put_be32(b, payload(*b, "stts") - 8, 4); },
       "an atom is smaller than its header", true},
      {"an atom of 15 bytes, in the 64-bit form, in the sample table",
       [](std::string* b) {
         const size_t at = payload(*b, "stts") - 8;
         put_be32(b, at, 1);
         put_be32(b, at + 8, 0);
         put_be32(b, at + 12, 15);
       },
       "an atom is smaller than its header", true},
      {"a media data atom of 8 bytes in the 64-bit form", [](std::string* b) { put_be32(b, 44, 8); },
       "an atom is smaller than its header", true},
      {"two chunks for three frames of one a chunk",
       [](std::string* b) { put_be32(b, payload(*b, "stco") + 4, 2); }, "some frames belong to no chunk", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = movie;
    c.change(&bytes);
    zmovie::spit(d + "/bad.mov", bytes);
    const zmovie::Outcome o = zmovie::run(d, "\"$D\" bad.mov");
    EXPECT_EQ(o.status, 2) << ztest::excerpt(o.err);
    EXPECT_TRUE(zprog::contains(o.err, std::string("bad.mov is not a Hap movie: ") + c.says)) << ztest::excerpt(o.err);
    EXPECT_EQ(o.out.size(), 0u);
    const zmovie::Outcome size = zmovie::run(d, "\"$D\" --size bad.mov");
    if (c.size_reads_it) {
      EXPECT_EQ(size.status, 2) << ztest::excerpt(size.err);
      EXPECT_TRUE(zprog::contains(size.err, c.says)) << ztest::excerpt(size.err);
    } else {
      EXPECT_EQ(size.status, 0) << ztest::excerpt(size.err);
      EXPECT_EQ(size.out, "16x16\n");
    }
  }
}

// A movie header (moov) of exactly 1 GiB is read; one byte more is refused before anything is
// allocated or read, saying so. Both are holes of a sparse file, so the first costs no memory and
// ends as a header of zeros does (no video track).
TEST(MovieTable, MovieHeaderOfMoreThanOneGibibyteIsRefused) {
  ztest::ScratchDir scratch;
  const std::string d = scratch.path();
  const std::string ftyp = std::string("\0\0\0\x14" "ftypqt  \0\0\0\0qt  ", 20);
  const struct {
    uint64_t bytes;
    const char* says;
  } cases[] = {
      {uint64_t{1} << 30, "m.mov is not a Hap movie: it has no video track"},
      {(uint64_t{1} << 30) + 1,
       "m.mov is not a Hap movie: its movie header holds 1073741825 bytes, more than the 1 GiB this program reads"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::string head = ftyp + "....moov";
    put_be32(&head, ftyp.size(), static_cast<uint32_t>(8 + c.bytes));
    const int fd = open((d + "/m.mov").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(head.size() + c.bytes)), 0);
    close(fd);
    for (const char* size : {"", "--size "}) {
      const zmovie::Outcome o = zmovie::run(d, std::string("\"$D\" ") + size + "m.mov");
      EXPECT_EQ(o.status, 2) << ztest::excerpt(o.err);
      EXPECT_TRUE(zprog::contains(o.err, c.says)) << size << ztest::excerpt(o.err);
    }
  }
}

}  // namespace
