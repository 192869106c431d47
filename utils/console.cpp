// Console lines, byte dumps and bit prints, all on std::cout.
#include "utils/console.h"

#include <iomanip>
#include <iostream>

// Writes text lines, byte dumps and bit strings to std::cout. The line functions end with
// std::endl and so flush, while a successful print_data leaves the line open for the caller to
// end. Its refusals go out through warning_print. The stream's format settings are shared with all
// other output of the program.
void print(std::string text) { std::cout << text << std::endl; }
void error_print(std::string text) { std::cout << "ERROR : " << text << std::endl; }
void warning_print(std::string text) { std::cout << "WARNING : " << text << std::endl; }

void print_endianess() {
  const unsigned int one = 1;
  // Looks at the byte of 1 with the lowest address, which is 1 when the least significant byte
  // comes first.
  const unsigned char first = *reinterpret_cast<const unsigned char*>(&one);
  print(first == 1 ? "Little-Endian" : "Big-Endian");
}

void print_data(const char* data, uint64_t size, DataPrintType form) {
  if (data == nullptr) {
    warning_print("Aucune donnee. Impossible d'afficher les donnees");
    return;
  }
  // The unsigned view keeps byte FF at 255; a signed char would widen to 4294967295.
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
  switch (form) {
    case DataPrintType_Char:
      for (uint64_t i = 0; i < size; ++i) std::cout << static_cast<char>(bytes[i]);
      break;
    case DataPrintType_Dec:
      for (uint64_t i = 0; i < size; ++i)
        std::cout << std::setw(3) << std::setfill('0') << static_cast<unsigned>(bytes[i]) << ' ';
      break;
    case DataPrintType_Hex:
      // The base stays set until std::dec restores it, whereas setw lasts for one output and is
      // repeated per byte.
      std::cout << std::hex << std::uppercase;
      for (uint64_t i = 0; i < size; ++i)
        std::cout << std::setw(2) << std::setfill('0') << static_cast<unsigned>(bytes[i]) << ' ';
      std::cout << std::dec;
      break;
    default:
      warning_print("Invalid data print mode");
      break;
  }
}

void print_uint32_as_bits(uint32_t value) {
  for (int b = 31; b >= 0; --b) std::cout << (((value >> b) & 1u) ? '1' : '0');
  std::cout << std::endl;
  for (int b = 31; b >= 0; --b) std::cout << static_cast<int>((value >> b) & 1u);
}

void printf_uin8_as_bits(uint8_t value) {
  // Goes from the top bit down, so 5 prints as 00000101, with no line end.
  for (int b = 7; b >= 0; --b) std::cout << (((value >> b) & 1u) ? '1' : '0');
}
