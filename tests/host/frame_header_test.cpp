// zelvo-decode reads a frame's Hap headers before its body: a frame whose first bytes are not a Hap
// frame that fits the movie is damaged at once, before its body is read or any memory is taken for
// it, however many bytes it claims.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/host/movie_bytes.h"
#include "tests/host/program_fixture.h"

namespace {

using zmovie::le32;

// A movie of ours of one frame, made into `path`: a 65535x65535 movie whose one frame claims
// `claim` bytes and lies past the movie's own bytes, `head` and then a hole of a sparse file.
void claim_frame(const std::string& movie, const std::string& path, uint32_t claim, const std::string& head) {
  std::string b = zmovie::slurp(movie);
  ASSERT_NE(zmovie::payload(b, "stsd"), std::string::npos);
  const size_t size = b.size();
  zmovie::put_be32(&b, zmovie::payload(b, "stsd") + 8 + 32, 0xFFFFFFFFu);  // width and height
  const size_t stsz = zmovie::payload(b, "stsz");
  ASSERT_EQ(zmovie::be32_at(b, stsz + 4), 0u) << "a size per frame";
  zmovie::put_be32(&b, stsz + 12, claim);
  zmovie::put_be32(&b, zmovie::payload(b, "stco") + 8, static_cast<uint32_t>(size));
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, b.data(), b.size(), 0), static_cast<ssize_t>(b.size()));
  ASSERT_EQ(pwrite(fd, head.data(), head.size(), static_cast<off_t>(size)), static_cast<ssize_t>(head.size()));
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size + claim)), 0);
  close(fd);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_LT(st.st_blocks * 512, 1 << 20) << "not sparse";
}

// One frame claiming 4 GB of a 65535x65535 movie: its first bytes are zeros (no Hap frame), or a
// real frame's headers, of Hap and of Hap Q Alpha (two textures in a multiple-images section),
// whose sizes fit a 64x64 picture and not this one, or headers that claim the whole frame with
// sizes a 65535x65535 texture does not have. Each is damaged (exit 1) with the reason, and the
// program never holds more than 64 MiB (GNU time, where it is installed; the address space is
// limited too, where no sanitizer reserves terabytes): reading the frame whole would take 4 GB.
TEST(DecodeFrameHeaders, HeadersThatDoNotFitTheMovieCostNoMemory) {
  ztest::ScratchDir dir;
  const std::string d = dir.path();
  ASSERT_EQ(zmovie::run(d, "\"$R\" --size 64x64 --frames 1 hap.mov && "
                           "\"$R\" --size 64x64 --frames 1 --codec hap-q-alpha qa.mov").status, 0);
  const std::string hap = zmovie::slurp(d + "/hap.mov"), qa = zmovie::slurp(d + "/qa.mov");
  const std::string hap_frame = hap.substr(zmovie::first_frame_offset(hap), zmovie::first_frame_size(hap));
  const std::string qa_frame = qa.substr(zmovie::first_frame_offset(qa), zmovie::first_frame_size(qa));
  ASSERT_EQ(static_cast<unsigned char>(hap_frame[3]), 0xCB) << "a chunked DXT1 texture";
  ASSERT_EQ(static_cast<unsigned char>(qa_frame[3]), 0x0D) << "a multiple-images section";
  const uint32_t claim = 4000000000u;
  const std::string texture = "2147483648";  // bytes of a 65535x65535 DXT1 texture
  // The frame's own section, its 4-byte header in the 8-byte form that claims all of the frame.
  const auto whole = [&](const std::string& frame) {
    return std::string("\0\0\0", 3) + frame[3] + le32(claim - 8) + frame.substr(4);
  };
  const struct {
    const char* what;
    const char* movie;
    std::string head;
    std::string says;
  } cases[] = {
      {"zeros", "hap.mov", "", "frame 1 is damaged: not a Hap frame"},
      {"a 64x64 Hap frame", "hap.mov", hap_frame,
       "frame 1 is damaged: its texture section's " + std::to_string(hap_frame.size() - 4) +
           " bytes cannot hold a 65535x65535 texture (" + texture + " bytes)"},
      {"a 64x64 Hap frame, claiming the whole frame", "hap.mov", whole(hap_frame),
       "frame 1 is damaged: the chunks of its texture cannot make its " + texture + " bytes"},
      {"a 64x64 Hap Q Alpha frame", "qa.mov", qa_frame,
       "frame 1 is damaged: its colour texture section's"},
      {"an uncompressed texture of the whole frame", "hap.mov", std::string("\0\0\0\xab", 4) + le32(claim - 8),
       "frame 1 is damaged: its texture is stored whole in 3999999992 bytes, not the " + texture +
           " of a 65535x65535 texture"},
      {"a Snappy texture of the whole frame", "hap.mov", std::string("\0\0\0\xbb", 4) + le32(claim - 8) + "\x80\x80",
       "frame 1 is damaged: its texture's Snappy data does not make the " + texture + " bytes"},
  };
  const bool gnu_time = access("/usr/bin/time", X_OK) == 0;
#ifdef ZELVO_TEST_ASAN
  const std::string limit = "";
#else
  const std::string limit = "ulimit -v 262144 2>/dev/null; ";
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    claim_frame(d + "/" + c.movie, d + "/big.mov", claim, c.head);
    if (HasFatalFailure()) return;
    const zmovie::Outcome o = zmovie::run(
        d, limit + (gnu_time ? "/usr/bin/time -f 'largest %M KB' -o rss.txt " : "") + "\"$D\" big.mov -o /dev/null");
    EXPECT_EQ(o.status, 1) << ztest::excerpt(o.err);
    EXPECT_TRUE(zprog::contains(o.err, "big.mov: " + c.says)) << ztest::excerpt(o.err);
    if (gnu_time) {
      const long kb = zmovie::largest_kb(d + "/rss.txt");
      EXPECT_GT(kb, 0);
      EXPECT_LT(kb, 64 << 10) << "the frame was read into memory";
    }
    unlink((d + "/big.mov").c_str());
  }
}

}  // namespace
