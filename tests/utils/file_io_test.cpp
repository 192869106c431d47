// Binary file output and input: round trips, the exact failure texts, and a full disk.
#include "utils/file_io.h"

#include "utils/buffer.h"

#include <gtest/gtest.h>

#include "thrown_text.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/dxtenc/scratch_dir.h"
#include "tests/excerpt.h"

namespace {

// `name` in a fresh folder of this test program's own, removed when it ends.
std::string temp_path(const std::string& name) {
  // Built on the first call and shared by all tests in the program, so tests must use different
  // file names to stay independent.
  static const scratch::Dir dir("zelvo_utils_file_io");
  return dir.at(name);
}

// Takes the error number as an argument instead of reading errno, which later calls may change.
// The wording comes from strerror, so the expected text follows the platform: ENOENT on Linux
// gives ". Error : 2. No such file or directory".
std::string errno_text(int err) { return ". Error : " + std::to_string(err) + ". " + std::strerror(err); }

// Reads through ifstream rather than the functions under test, so a mistake shared by their write
// and read sides can't cancel out. A file that can't be opened yields an empty vector.
std::vector<unsigned char> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

TEST(FileIo, WriteSeekPatchAndReadBack) {
  const std::string path = temp_path("patch.bin");
  FILE* f = nullptr;
  open_file_for_binary_write(path.c_str(), &f);
  ASSERT_NE(f, nullptr);
  const unsigned char head[8] = {0, 0, 0, 0, 'm', 'd', 'a', 't'};
  const unsigned char body[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(write_buffer_to_file_obj(f, head, 8), 8u);
  EXPECT_EQ(write_buffer_to_file_obj(f, body, 5), 5u);
  // A null pointer is accepted when the size is 0, and the position stays at 8 + 5 = 13.
  EXPECT_EQ(write_buffer_to_file_obj(f, nullptr, 0), 0u);
  EXPECT_EQ(get_position_in_file(f), 13);
  // Offset 3 is the last byte of the four zero bytes at the front, so storing 13 there makes them
  // read 0, 0, 0, 13, a big-endian 13.
  seek_in_file_from_start(f, 3);  // patch a size written earlier
  const unsigned char size = 13;
  write_buffer_to_file_obj(f, &size, 1);
  // The patch left the position at 4. The end is still 13, which shows the write replaced a byte
  // instead of cutting or extending the file.
  seek_to_end_of_file(f);
  EXPECT_EQ(get_position_in_file(f), 13);
  seek_in_file_from_start(f, 0);
  // Moves relative to the current position, here 0, so it lands on 13 again.
  seek_from_curr(f, 13);
  EXPECT_EQ(get_position_in_file(f), 13);
  // Must come before the file is read back: until the stream is flushed, written bytes may exist
  // only in its buffer.
  close_written_file(f);
  EXPECT_EQ(file_bytes(path), (std::vector<unsigned char>{0, 0, 0, 13, 'm', 'd', 'a', 't', 1, 2, 3, 4, 5}));

  open_file_for_binary_read(path.c_str(), &f);
  EXPECT_EQ(read_size_file_from_file_obj(f), 13);
  unsigned char got[4] = {};
  // The arguments after the destination are offset, then size: four bytes from offset 4 are the
  // "mdat" tag.
  EXPECT_EQ(read_buffer_from_file_obj(f, got, 4, 4), 4u);
  EXPECT_EQ(std::memcmp(got, "mdat", 4), 0);
  Buffer buf;
  // Padding is extra room behind the data: reading 5 bytes needs at least 5 + 4 = 9 allocated,
  // used stays 5, and bytes 5 to 8 must be zero.
  buf.padding = 4;
  read_in_buffer_obj_from_file_obj(f, &buf, 8, 5);
  EXPECT_EQ(buf.used, 5u);
  EXPECT_GE(buf.allocated, 9u);
  EXPECT_EQ(std::memcmp(buf.data, body, 5), 0);
  for (int i = 5; i < 9; ++i) EXPECT_EQ(buf.data[i], 0) << i;
  delete_buffer(&buf);
  fclose(f);

  unsigned char whole[13];
  read_buffer_from_file(path.c_str(), whole, 0, 13);
  EXPECT_EQ(whole[3], 13);
  std::remove(path.c_str());
}

TEST(FileIo, WriteBufferToFileRoundTrip) {
  const std::string path = temp_path("whole.bin");
  std::vector<unsigned char> data(100000);
  // The cast keeps the value modulo 256. As 7 is odd, each run of 256 bytes holds every byte value
  // once, including zero and newline, which text handling could damage.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + 3);
  write_buffer_to_file(path.c_str(), data.data(), data.size());
  EXPECT_EQ(file_bytes(path), data);
  write_buffer_to_file(path.c_str(), data.data(), 0);  // truncates
  EXPECT_TRUE(file_bytes(path).empty());
  std::remove(path.c_str());
}

TEST(FileIo, OpenFailuresNameThePathAndTheSystemError) {
  const std::string path = temp_path("no_such_dir/out.mov");
  // A non-null marker that is never dereferenced. Finding null afterwards proves the function
  // stored it despite throwing; starting from null would prove nothing.
  FILE* f = reinterpret_cast<FILE*>(1);
  EXPECT_EQ(thrown_text([&] { open_file_for_binary_write(path.c_str(), &f); }),
            "Can't open target file : " + path + errno_text(ENOENT));
  EXPECT_EQ(f, nullptr);
  // Set again because the failed write open has just cleared it.
  f = reinterpret_cast<FILE*>(1);
  EXPECT_EQ(thrown_text([&] { open_file_for_binary_read(path.c_str(), &f); }),
            "Can't open input file : " + path + errno_text(ENOENT));
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(thrown_text([&] { get_txt_file_content(path.c_str()); }),
            "Can't open txt file : " + path + errno_text(ENOENT));
  char dst[4];
  // The path-based calls report read and write errors on stdout as well as throwing, so the
  // capture checks that an open failure is not reported that way.
  testing::internal::CaptureStdout();
  EXPECT_EQ(thrown_text([&] { write_buffer_to_file(path.c_str(), "x", 1); }),
            "Can't open target file : " + path + errno_text(ENOENT));
  EXPECT_EQ(thrown_text([&] { read_buffer_from_file(path.c_str(), dst, 0, 4); }),
            "Can't open input file : " + path + errno_text(ENOENT));
  EXPECT_EQ(ztest::excerpt(testing::internal::GetCapturedStdout()),
            "");  // open failures pass on unprinted
}

TEST(FileIo, ShortReadPrintsFrenchCounts) {
  const std::string path = temp_path("short.bin");
  write_buffer_to_file(path.c_str(), "0123456789", 10);
  char dst[10];
  FILE* f = nullptr;
  open_file_for_binary_read(path.c_str(), &f);
  testing::internal::CaptureStdout();
  // Offset 6 in a 10-byte file leaves 4 bytes, hence 10 asked and 4 read. The file-object call
  // prints only these counts; the path-based one below also prints the error text before throwing
  // it.
  EXPECT_EQ(thrown_text([&] { read_buffer_from_file_obj(f, dst, 6, 10); }), "Erreur lecture fichier");
  EXPECT_EQ(ztest::excerpt(testing::internal::GetCapturedStdout()),
            "Nombres bytes a lire : 10. Nombre bytes lu : 4\n");
  // The failed read leaves the file open, so closing it remains the caller's job.
  fclose(f);
  testing::internal::CaptureStdout();
  EXPECT_EQ(thrown_text([&] { read_buffer_from_file(path.c_str(), dst, 6, 10); }), "Erreur lecture fichier");
  EXPECT_EQ(ztest::excerpt(testing::internal::GetCapturedStdout()),
            "Nombres bytes a lire : 10. Nombre bytes lu : 4\nErreur lecture fichier\n");
  std::remove(path.c_str());
}

TEST(FileIo, SeekLimitsAndFailures) {
  const std::string path = temp_path("seek.bin");
  FILE* f = nullptr;
  open_file_for_binary_write(path.c_str(), &f);
  // LONG_MAX itself is refused along with everything above it, so 9223372036854775806 is the
  // largest offset passed on to the system. Unchecked, ~0ull would turn into -1 as a signed long
  // and seek backwards.
  for (unsigned long long off : {9223372036854775807ull, 9223372036854775808ull, ~0ull}) {
    const std::string want = "Seek from start error (offset > LONG_MAX) : " + std::to_string(off) +
                             ". LONG_MAX : 9223372036854775807. ";
    EXPECT_EQ(thrown_text([&] { seek_in_file_from_start(f, off); }), want);
    EXPECT_EQ(thrown_text([&] { seek_from_curr(f, off); }), want);
  }
  EXPECT_EQ(get_position_in_file(f), 0);  // untouched by the refused seeks
  // Just below the limit the seek is attempted: the system refuses it or moves there.
  const std::string near = thrown_text([&] { seek_in_file_from_start(f, 9223372036854775806ull); });
  // Whether such an offset is accepted depends on the file system, so the message is compared only
  // if the call threw.
  if (near != "<no throw>") {
    EXPECT_EQ(near, "Seek from start error (return != 0) : -1. Offset from start : 9223372036854775806. ");
  }
  close_written_file(f);
  std::remove(path.c_str());

  // A pipe cannot seek or tell.
  FILE* p = popen("true", "r");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(thrown_text([&] { seek_to_end_of_file(p); }), "Seek to end of file error (return != 0) : -1. ");
  EXPECT_EQ(thrown_text([&] { seek_in_file_from_start(p, 5); }),
            "Seek from start error (return != 0) : -1. Offset from start : 5. ");
  // Unlike the two seek messages, this one carries the system error, ESPIPE for a pipe.
  EXPECT_EQ(thrown_text([&] { get_position_in_file(p); }),
            "Can't get file size : Ftell return -1" + errno_text(ESPIPE));
  // A stream from popen has to be closed with pclose, which also waits for the child process.
  pclose(p);
}

// A full disk: small writes only fail when the stream's buffer is flushed, so the flush and the
// close must be checked; large ones fail in fwrite itself.
TEST(FileIo, FullDiskIsAnError) {
  // Opening and closing without writing succeeds even on a full device, so this tests only that
  // the device exists and may be opened. The skip leaves the test at once.
  if (FILE* probe = fopen("/dev/full", "wb")) {
    fclose(probe);
  } else {
    GTEST_SKIP() << "/dev/full not writable here";
  }
  testing::internal::CaptureStdout();
  // Three bytes fit in the stream's buffer, so fwrite reports success and the missing space shows
  // only at the flush.
  const std::string small = thrown_text([] { write_buffer_to_file("/dev/full", "abc", 3); });
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(small, "Error file flush" + errno_text(ENOSPC));
  EXPECT_EQ(ztest::excerpt(printed), small + "\n");

  // 1 MiB is far more than the stream buffers, so fwrite has to reach the device and returns a
  // short count.
  std::vector<char> big(1 << 20, 'x');
  testing::internal::CaptureStdout();
  EXPECT_EQ(thrown_text([&] { write_buffer_to_file("/dev/full", big.data(), big.size()); }), "Error file write");
  const std::string out = testing::internal::GetCapturedStdout();
  // How many bytes fwrite counted before failing is not fixed, so only the text up to that number
  // is compared; rfind from position 0 tests for a prefix. The error line after it is searched for
  // separately.
  EXPECT_EQ(out.rfind("Number of bytes to write : 1048576. Number bytes read : ", 0), 0u)
      << ztest::excerpt(out);
  EXPECT_NE(out.find("\nError file write\n"), std::string::npos) << ztest::excerpt(out);

  FILE* f = nullptr;
  open_file_for_binary_write("/dev/full", &f);
  // The write succeeds here too, so close_written_file is the last chance to learn that the data
  // was lost.
  write_buffer_to_file_obj(f, "abc", 3);
  EXPECT_EQ(thrown_text([&] { close_written_file(f); }), "Error file flush" + errno_text(ENOSPC));
}

TEST(FileIo, TextFileLines) {
  const std::string path = temp_path("lines.txt");
  // The size is counted by hand and must match the text: 5 + 1 + 1 + 5 + 1 = 13. The empty middle
  // line is dropped from the result, so indexes are not line numbers.
  write_buffer_to_file(path.c_str(), "first\n\nthird\n", 13);
  EXPECT_EQ(get_txt_file_content(path.c_str()), (std::vector<std::string>{"first", "third"}));
  // The last line counts even without a newline. Each write truncates the file, so nothing of the
  // previous text remains.
  write_buffer_to_file(path.c_str(), "a\nno final end", 14);
  EXPECT_EQ(get_txt_file_content(path.c_str()), (std::vector<std::string>{"a", "no final end"}));
  write_buffer_to_file(path.c_str(), "", 0);
  EXPECT_TRUE(get_txt_file_content(path.c_str()).empty());
  std::remove(path.c_str());
}

TEST(FileIo, Extension) {
  const struct {
    const char* path;
    const char* ext;
  } cases[] = {{"movie.final.mov", "mov"}, {"movie", ""}, {".hidden", ""}, {"movie.", ""},
               {"/a.b/c.mov", "mov"},      {"a.", ""},    {"", ""}};
  // The extension follows the last dot, and a leading dot alone starts none. With no extension the
  // result is an empty string, not null, since EXPECT_STREQ tells the two apart.
  for (const auto& c : cases) EXPECT_STREQ(get_ext_file(c.path), c.ext) << c.path;
  // The dot is at index 4, so the result is p + 5. It stays valid only as long as the path does.
  const char* p = "clip.mov";
  EXPECT_EQ(get_ext_file(p), p + 5);  // points into the path, not a copy
}

}  // namespace
