// Byte-order writers and readers: golden bytes, bit-exact round trips, FILE and stream readers.
#include "utils/byte_order.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/dxtenc/scratch_dir.h"
#include "tests/excerpt.h"

namespace {

using Bytes = std::vector<unsigned char>;

// `name` in a fresh folder of this test program's own, removed when it ends.
std::string temp_path(const std::string& name) {
  // Created on the first call and shared by the later ones, so all paths from this function lie in
  // the same folder until the program exits.
  static const scratch::Dir dir("zelvo_utils_byte_order");
  return dir.at(name);
}

// Returns void because the ASSERT macros leave the function with a plain return. The result of
// fclose is checked too, since buffered bytes may only reach the disk there.
void write_file(const std::string& path, const Bytes& b) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fwrite(b.data(), 1, b.size(), f), b.size());
  ASSERT_EQ(fclose(f), 0);
}

// Runs a writer on the middle n bytes of a filled block and returns just those. A write one byte
// too far on either side changes a guard, and a byte the writer skips stays 0xAA and shows in the
// comparison.
template <typename F>
Bytes written(size_t n, F write) {
  Bytes b(n + 2, 0xAA);  // guard byte on either side
  write(b.data() + 1);
  EXPECT_EQ(b.front(), 0xAA);
  EXPECT_EQ(b.back(), 0xAA);
  return Bytes(b.begin() + 1, b.end() - 1);
}

TEST(ByteOrder, WritersGoldenBytes) {
  // The writers run while this table is being built; the loop below only compares the results.
  // Values with differing bytes make a wrong order visible: 0x1234 must give 12 34 in big endian
  // and 34 12 in little endian.
  const struct {
    const char* name;
    Bytes got, want;
  } cases[] = {
      {"u16 be", written(2, [](unsigned char* p) { write_uint16_be_in_buffer(0x1234, p); }), {0x12, 0x34}},
      {"u16 le", written(2, [](unsigned char* p) { write_uint16_le_in_buffer(0x1234, p); }), {0x34, 0x12}},
      {"u32 be", written(4, [](unsigned char* p) { write_uint32_be_in_buffer(0x6D646174, p); }),
       {0x6D, 0x64, 0x61, 0x74}},
      {"u32 le", written(4, [](unsigned char* p) { write_uint32_le_in_buffer(0x6D646174, p); }),
       {0x74, 0x61, 0x64, 0x6D}},
      {"u64 be", written(8, [](unsigned char* p) { write_uint64_be_in_buffer(0x0000000100000010ull, p); }),
       {0, 0, 0, 1, 0, 0, 0, 0x10}},
      {"u64 le", written(8, [](unsigned char* p) { write_uint64_le_in_buffer(0x0102030405060708ull, p); }),
       {8, 7, 6, 5, 4, 3, 2, 1}},
      {"f32 be", written(4, [](unsigned char* p) { write_float_be_in_buffer(1.0f, p); }), {0x3F, 0x80, 0, 0}},
      {"f32 le", written(4, [](unsigned char* p) { write_float_le_in_buffer(1.0f, p); }), {0, 0, 0x80, 0x3F}},
      {"f32 be -2.5", written(4, [](unsigned char* p) { write_float_be_in_buffer(-2.5f, p); }),
       {0xC0, 0x20, 0, 0}},
      {"f64 be", written(8, [](unsigned char* p) { write_double_be_in_buffer(1.0, p); }),
       {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
      {"f64 le", written(8, [](unsigned char* p) { write_double_le_in_buffer(1.0, p); }),
       {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"32b_int_to_char", written(4, [](unsigned char* p) { _32b_int_to_char(p, 0x66747970); }),
       {'f', 't', 'y', 'p'}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(ByteOrder, ReadersKnownValues) {
  // The first four bytes read as 0x00000100 = 256 from the most significant end and as 0x00010000
  // = 65536 from the other. The last eight are the big-endian double 1.0, and their first four are
  // reused as a float.
  const unsigned char b[] = {0x00, 0x00, 0x01, 0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(bytes_to_uint32_with_swap(b), 256u);
  EXPECT_EQ(bytes_to_uint32_without_swap(b), 65536u);
  EXPECT_EQ(bytes_to_uint16_with_swap(b + 2), 0x0100);
  EXPECT_EQ(bytes_to_uint16_without_swap(b + 2), 0x0001);
  EXPECT_EQ(bytes_to_double_with_swap(b + 4), 1.0);
  // The exponent field is 127, so the scale is 1, and the fraction bits add 0.875.
  EXPECT_EQ(bytes_to_float_with_swap(b + 4), 1.875f);  // 0x3FF00000
  EXPECT_EQ(bytes_to_uint64_with_swap(b + 4), 0x3FF0000000000000ull);
  // Without a swap the first byte is the lowest, so 3F F0 followed by zeros becomes 0xF03F.
  EXPECT_EQ(bytes_to_uint64_without_swap(b + 4), 0xF03Full);
}

TEST(ByteOrder, RoundTripsBitForBit) {
  std::mt19937_64 rng(20240611);  // fixed seed
  unsigned char b[8];
  for (int i = 0; i < 2000; ++i) {
    const uint64_t v = rng();
    // Adds the current value to any failure message in this pass, since the loop index alone would
    // not tell which bits failed.
    SCOPED_TRACE("value " + std::to_string(v));
    write_uint16_be_in_buffer(static_cast<uint16_t>(v), b);
    EXPECT_EQ(bytes_to_uint16_with_swap(b), static_cast<uint16_t>(v));
    write_uint16_le_in_buffer(static_cast<uint16_t>(v), b);
    EXPECT_EQ(bytes_to_uint16_without_swap(b), static_cast<uint16_t>(v));
    write_uint32_be_in_buffer(static_cast<uint32_t>(v), b);
    EXPECT_EQ(bytes_to_uint32_with_swap(b), static_cast<uint32_t>(v));
    write_uint32_le_in_buffer(static_cast<uint32_t>(v), b);
    EXPECT_EQ(bytes_to_uint32_without_swap(b), static_cast<uint32_t>(v));
    // Writes the most significant byte first, so the swapping reader is its inverse.
    _32b_int_to_char(b, static_cast<uint32_t>(v));
    EXPECT_EQ(bytes_to_uint32_with_swap(b), static_cast<uint32_t>(v));
    write_uint64_be_in_buffer(v, b);
    EXPECT_EQ(bytes_to_uint64_with_swap(b), v);
    // Reading big-endian bytes unswapped gives the reversed value; reversing it once more must
    // restore v.
    EXPECT_EQ(_64bit_big_endian_to_little_endian(bytes_to_uint64_without_swap(b)), v);
    write_uint64_le_in_buffer(v, b);
    EXPECT_EQ(bytes_to_uint64_without_swap(b), v);

    // Any bit pattern, NaNs and denormals included, survives the float and double round trips.
    float f;
    // Takes the upper half of v, so the float checks use other bits than the 32-bit integer checks
    // above.
    const uint32_t fb = static_cast<uint32_t>(v >> 32);
    // Copying the bytes moves the bit pattern into the float without a numeric conversion.
    std::memcpy(&f, &fb, 4);
    uint32_t fr;
    write_float_be_in_buffer(f, b);
    EXPECT_EQ(bytes_to_uint32_with_swap(b), fb);
    f = bytes_to_float_with_swap(b);
    // Results are compared as integers, because a NaN is unequal even to itself and 0.0 equals
    // -0.0.
    std::memcpy(&fr, &f, 4);
    EXPECT_EQ(fr, fb);
    // f now holds the value read back from big endian, so this second trip also depends on the
    // first one being exact.
    write_float_le_in_buffer(f, b);
    f = bytes_to_float_without_swap(b);
    std::memcpy(&fr, &f, 4);
    EXPECT_EQ(fr, fb);
    double d;
    std::memcpy(&d, &v, 8);
    uint64_t dr;
    write_double_be_in_buffer(d, b);
    EXPECT_EQ(bytes_to_uint64_with_swap(b), v);
    d = bytes_to_double_with_swap(b);
    std::memcpy(&dr, &d, 8);
    EXPECT_EQ(dr, v);
    write_double_le_in_buffer(d, b);
    d = bytes_to_double_without_swap(b);
    std::memcpy(&dr, &d, 8);
    EXPECT_EQ(dr, v);
  }
}

TEST(ByteOrder, Swaps) {
  EXPECT_EQ(_16bits_big_endian_to_little_endian(0x1234), 0x3412);
  EXPECT_EQ(_32bit_big_endian_to_little_endian(0x12345678u), 0x78563412u);
  EXPECT_EQ(_64bit_big_endian_to_little_endian(0x0102030405060708ull), 0x0807060504030201ull);
}

TEST(ByteOrder, BufferHelpers) {
  const char src[] = "0123456789";
  unsigned char dst[4] = {0, 0, 0, 0xEE};
  uint64_t pos = 4;
  // Copies 3 bytes from offset 4, moves pos on to 7 and returns that new position. The fourth byte
  // of dst is a guard against copying too much.
  EXPECT_EQ(read_bytes_from_buffer(src, dst, &pos, 3), 7u);
  EXPECT_EQ(pos, 7u);
  EXPECT_EQ(std::memcmp(dst, "456", 3), 0);
  EXPECT_EQ(dst[3], 0xEE);
  // A length of zero leaves both the position and the destination as they were.
  EXPECT_EQ(read_bytes_from_buffer(src, dst, &pos, 0), 7u);
  EXPECT_EQ(pos, 7u);

  // The arrays differ only in their third byte, so the result depends on the length: equal over 2
  // bytes, different over 3.
  const unsigned char a[] = {1, 2, 3}, b[] = {1, 2, 4};
  EXPECT_TRUE(byte_array_is_equal(a, b, 2));
  EXPECT_FALSE(byte_array_is_equal(a, b, 3));
  EXPECT_TRUE(byte_array_is_equal(a, b, 0));
  EXPECT_TRUE(byte_array_is_equal(nullptr, nullptr, 0));
}

// Runs one reader on a freshly opened file and returns the text of its exception. When nothing is
// thrown, the placeholder comes back and fails the comparison with the expected message.
std::string fread_failure(uint64_t (*read)(FILE*), const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  std::string text = "<no throw>";
  try {
    read(f);
  } catch (const std::runtime_error& e) {
    text = e.what();
  }
  fclose(f);
  return text;
}

TEST(ByteOrder, FileReadersValuesAndShortReads) {
  const std::string path = temp_path("c.bin");
  // 26 bytes, used up in order by five reads of 2, 4, 4, 8 and 8. Each read starts where the
  // previous one stopped, so a wrong width also breaks those after it.
  write_file(path, {0x01, 0x02, 0x01, 0x02, 0x03, 0x04, 0x01, 0x02, 0x03, 0x04, 0x01, 0x02, 0x03, 0x04,
                    0x05, 0x06, 0x07, 0x08, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08});
  FILE* f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(read_uint16_c(f), 0x0201);
  EXPECT_EQ(read_uint32_c(f), 0x04030201u);
  // The same four bytes as in the read before, now taken as big endian.
  EXPECT_EQ(read_uint32_be_as_le_c(f), 0x01020304u);
  EXPECT_EQ(read_uint64_c(f), 0x0807060504030201ull);
  EXPECT_EQ(read_uint64_be_as_le_c(f), 0x0102030405060708ull);
  fclose(f);

  // Each reader's own text when fewer bytes than its width remain (3 bytes, 1 byte).
  write_file(path, {1, 2, 3});
  using R = uint64_t (*)(FILE*);
  // Lambdas without captures convert to the plain function pointer type, and they widen each
  // result to 64 bits so that all readers fit one table.
  const struct {
    R read;
    const char* text;
  } cases[] = {
      {[](FILE* f) -> uint64_t { return read_uint32_c(f); }, "Can't read value (end of file ?"},
      {[](FILE* f) -> uint64_t { return read_uint32_be_as_le_c(f); }, "Can't read value (end of file ?)"},
      {[](FILE* f) -> uint64_t { return read_uint64_c(f); }, "Can't read value (end of file ?"},
      {[](FILE* f) -> uint64_t { return read_uint64_be_as_le_c(f); }, "Can't read value (end of file ?"},
  };
  for (const auto& c : cases) EXPECT_EQ(fread_failure(c.read, path), c.text);
  // The 16-bit reader would succeed on three bytes, so it needs a file with a single one.
  write_file(path, {1});
  EXPECT_EQ(fread_failure([](FILE* f) -> uint64_t { return read_uint16_c(f); }, path), "Can't read value");
  std::remove(path.c_str());
}

TEST(ByteOrder, StreamReaders) {
  const std::string path = temp_path("s.bin");
  // One value after another, in the order of the reads below: little-endian numbers first, then
  // two big-endian ones, a zero-terminated string, two single bytes, two bytes to skip, a 7 and a
  // two-byte tail.
  Bytes content = {'Z', 0xFE, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x80, 0x3F,
                   1, 0, 0, 0, 0, 0, 0, 0x80, 0x12, 0x34, 0x12, 0x34, 0x56, 0x78, 'a', 'b', 0, 'c',
                   'd', 9, 8, 7, 'x', 'y'};
  write_file(path, content);
  std::ifstream in = open_file(path);
  char c;
  unsigned char u8;
  uint16_t u16;
  uint32_t u32;
  int32_t i32;
  float f;
  int64_t i64;
  read_char_from_file(in, &c);
  EXPECT_EQ(c, 'Z');
  read_ui8_from_file(in, &u8);
  EXPECT_EQ(u8, 0xFE);
  // Two of the 40 bytes have been read, so 38 remain.
  EXPECT_EQ(get_size_to_end_of_file(in), static_cast<int64_t>(content.size()) - 2);
  read_ui16_from_file(in, &u16);  // the restored position is used
  EXPECT_EQ(u16, 0x1234);
  read_ui32_from_file(in, &u32);
  EXPECT_EQ(u32, 0x12345678u);
  read_i32_from_file(in, &i32);
  EXPECT_EQ(i32, -1);
  read_float_from_file(in, &f);
  EXPECT_EQ(f, 1.0f);
  read_i64_from_file(in, &i64);
  // The final byte 0x80 is the highest one and sets the sign bit, so the value is compared as
  // unsigned.
  EXPECT_EQ(static_cast<uint64_t>(i64), 0x8000000000000001ull);
  // The swapping readers both return the value and store it through the pointer, so each result is
  // checked twice.
  EXPECT_EQ(read_ui16_from_file_with_swap(in, &u16), 0x1234);
  EXPECT_EQ(u16, 0x1234);
  EXPECT_EQ(read_ui32_from_file_with_swap(in, &u32), 0x12345678u);
  EXPECT_EQ(u32, 0x12345678u);
  // Old content shows that the reader replaces the string and does not append to it.
  std::string s = "old";
  read_str_null_ended(in, &s);
  EXPECT_EQ(s, "ab");
  unsigned char two[2];
  read_ui8s_from_file(in, two, 2);
  // Getting 'c' here proves that the string reader also consumed the zero byte.
  EXPECT_EQ(two[0], 'c');
  EXPECT_EQ(two[1], 'd');
  // Moves relative to the current position, whereas seek_to_absolute_pos counts from the start of
  // the file.
  seek(in, 2);  // skip 9, 8
  read_ui8_from_file(in, &u8);
  EXPECT_EQ(u8, 7);
  seek_to_absolute_pos(in, 1);
  read_ui8_from_file(in, &u8);
  EXPECT_EQ(u8, 0xFE);
  seek_to_absolute_pos(in, static_cast<int64_t>(content.size()) - 2);
  char tail[2];
  read_bytes_from_file(in, tail, 2);
  EXPECT_EQ(std::string(tail, 2), "xy");
  // Reading exactly up to the last byte does not set the end-of-file flag; only trying to read
  // beyond it does.
  EXPECT_TRUE(in.good());
  // Stops at the end of the stream without a zero byte; the stream shows the failure.
  seek_to_absolute_pos(in, static_cast<int64_t>(content.size()) - 2);
  read_str_null_ended(in, &s);
  EXPECT_EQ(s, "xy");
  EXPECT_TRUE(in.eof());
  // The stream is already at its end, so nothing can be read and only the state is checked, not
  // u8.
  read_ui8_from_file(in, &u8);
  EXPECT_TRUE(in.fail());
  std::remove(path.c_str());
}

TEST(ByteOrder, OpenFileMissing) {
  try {
    // The scratch folder has no "missing" subfolder, so opening fails whatever else the tests have
    // written there.
    open_file(temp_path("missing/nothing.bin"));
    FAIL() << "no throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Can't open file");
  }
}

TEST(ByteOrder, PrintFourCharacterCode) {
  testing::internal::CaptureStdout();
  // The bytes 6D 64 61 74 are the letters m, d, a, t. With true they print in that order, with
  // false reversed as "tadm", and neither call adds a separator or a newline.
  print_uint32_be_to_char(0x6D646174, true);
  print_uint32_be_to_char(0x6D646174, false);
  EXPECT_EQ(ztest::excerpt(testing::internal::GetCapturedStdout()), "mdattadm");
}

}  // namespace
