// Console lines, byte dumps and bit prints: exact output.
#include "utils/console.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <iostream>
#include <string>

namespace {

template <typename F>
std::string output_of(F f) {
  testing::internal::CaptureStdout();
  f();
  std::cout.flush();
  return testing::internal::GetCapturedStdout();
}

// Dumps leave fill and case flags on std::cout; put it back for the tests that follow.
struct CoutStateGuard {
  std::ios state{nullptr};
  CoutStateGuard() { state.copyfmt(std::cout); }
  ~CoutStateGuard() { std::cout.copyfmt(state); }
};

TEST(Console, Lines) {
  EXPECT_EQ(output_of([] { print("hello"); }), "hello\n");
  EXPECT_EQ(output_of([] { error_print(""); }), "ERROR : \n");
  EXPECT_EQ(output_of([] { error_print("disk"); }), "ERROR : disk\n");
  EXPECT_EQ(output_of([] { warning_print("late"); }), "WARNING : late\n");
  EXPECT_EQ(output_of([] { print_endianess(); }), "Little-Endian\n");  // x86-64
}

TEST(Console, DataDumps) {
  CoutStateGuard keep;
  const char bytes[] = {0x00, 0x7F, static_cast<char>(0x80), static_cast<char>(0xFF)};
  const char text[] = "mdat";
  const struct {
    const char* data;
    uint64_t size;
    int form;
    std::string want;
  } cases[] = {
      {bytes, 4, 1, "000 127 128 255 "},
      {bytes, 4, 2, "00 7F 80 FF "},
      {text, 4, 0, "mdat"},
      {bytes, 0, 0, ""},
      {bytes, 0, 1, ""},
      {bytes, 0, 2, ""},
      // 3 names no mode, yet is a value the enumeration holds (its range is 0..3): any wider
      // value would be undefined before print_data sees it.
      {bytes, 0, 3, "WARNING : Invalid data print mode\n"},
      {bytes, 4, 3, "WARNING : Invalid data print mode\n"},
      {nullptr, 4, 1, "WARNING : Aucune donnee. Impossible d'afficher les donnees\n"},
      {nullptr, 0, 3, "WARNING : Aucune donnee. Impossible d'afficher les donnees\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(output_of([&] { print_data(c.data, c.size, static_cast<DataPrintType>(c.form)); }), c.want)
        << "form " << c.form << ", size " << c.size;
  }
  EXPECT_EQ(output_of([&] { print_data(bytes, 1, DataPrintType_Char); }), std::string(1, '\0'));
  // After a hex dump numbers are decimal again.
  EXPECT_EQ(output_of([&] {
              print_data(bytes + 3, 1, DataPrintType_Hex);
              std::cout << 255;
            }),
            "FF 255");
}

TEST(Console, Bits) {
  EXPECT_EQ(output_of([] { print_uint32_as_bits(5); }),
            std::string(29, '0') + "101\n" + std::string(29, '0') + "101");
  EXPECT_EQ(output_of([] { print_uint32_as_bits(0x80000001u); }),
            "1" + std::string(30, '0') + "1\n1" + std::string(30, '0') + "1");
  EXPECT_EQ(output_of([] { printf_uin8_as_bits(0x80); }), "10000000");
  EXPECT_EQ(output_of([] { printf_uin8_as_bits(0x5A); }), "01011010");
}

}  // namespace
