// Byte-order writers and readers: every byte placed by shifts, never by the machine's layout.
#include "utils/byte_order.h"

#include <cstring>
#include <iostream>
#include <stdexcept>

namespace {

// The shift starts at the top byte and falls by 8 per step: 0x01020304 uses shifts 24, 16, 8, 0
// and stores 01 02 03 04. T has to be an unsigned integer, which is why floating-point values pass
// through float_bits or double_bits first.
template <typename T>
void put_be(T v, unsigned char* p) {
  for (unsigned i = 0; i < sizeof(T); ++i) p[i] = static_cast<unsigned char>(v >> (8 * (sizeof(T) - 1 - i)));
}

// Here the shift grows with the index, so 0x01020304 is stored as 04 03 02 01.
template <typename T>
void put_le(T v, unsigned char* p) {
  for (unsigned i = 0; i < sizeof(T); ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Each step pushes the earlier bytes up by 8 bits and adds the next one, so bytes 12 34 (hex)
// become 0x1234. Reading byte by byte also means p needs no alignment.
template <typename T>
T get_be(const unsigned char* p) {
  T v = 0;
  for (unsigned i = 0; i < sizeof(T); ++i) v = static_cast<T>((v << 8) | p[i]);
  return v;
}

template <typename T>
T get_le(const unsigned char* p) {
  T v = 0;
  // Runs from the last byte down to the first. The test comes before the decrement, so the
  // unsigned index ends the loop after 0 instead of wrapping inside it.
  for (unsigned i = sizeof(T); i-- > 0;) v = static_cast<T>((v << 8) | p[i]);
  return v;
}

// memcpy takes over the bit pattern unchanged; a cast would convert the number, and reading
// through a uint32_t pointer would break the aliasing rules.
uint32_t float_bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
uint64_t double_bits(double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  return u;
}
float bits_float(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}
double bits_double(uint64_t u) {
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}

// Moves the lowest byte of v to the low end of r on each pass: 0x11223344 builds 0x44, 0x4433,
// 0x443322, then 0x44332211.
template <typename T>
T swap_bytes(T v) {
  T r = 0;
  for (unsigned i = 0; i < sizeof(T); ++i) {
    r = static_cast<T>((r << 8) | (v & 0xFF));
    v = static_cast<T>(v >> 8);
  }
  return r;
}

// One fread of the whole width, as stored in the file.
template <typename T>
T fread_raw(FILE* file, const char* message) {
  unsigned char b[sizeof(T)];
  // One item of sizeof(T) bytes is asked for, so a partial read also counts as 0 items and throws,
  // though the file position may have moved.
  if (fread(b, sizeof(T), 1, file) != 1) throw std::runtime_error(message);
  // Assembling the value by shifts gives the same little-endian result on every machine.
  return get_le<T>(b);
}

}  // namespace

// The explicit template argument fixes the number of bytes written at 2, 4 or 8, whatever the
// width of the parameter's own type.
void write_uint16_le_in_buffer(unsigned short value, unsigned char* buffer) { put_le<uint16_t>(value, buffer); }
void write_uint16_be_in_buffer(unsigned short value, unsigned char* buffer) { put_be<uint16_t>(value, buffer); }
void write_uint32_le_in_buffer(unsigned int value, unsigned char* buffer) { put_le<uint32_t>(value, buffer); }
void write_uint32_be_in_buffer(unsigned int value, unsigned char* buffer) { put_be<uint32_t>(value, buffer); }
void write_uint64_le_in_buffer(unsigned long long value, unsigned char* buffer) { put_le<uint64_t>(value, buffer); }
void write_uint64_be_in_buffer(unsigned long long value, unsigned char* buffer) { put_be<uint64_t>(value, buffer); }
void write_float_le_in_buffer(float value, unsigned char* buffer) { put_le(float_bits(value), buffer); }
void write_float_be_in_buffer(float value, unsigned char* buffer) { put_be(float_bits(value), buffer); }
void write_double_le_in_buffer(double value, unsigned char* buffer) { put_le(double_bits(value), buffer); }
void write_double_be_in_buffer(double value, unsigned char* buffer) { put_be(double_bits(value), buffer); }
void _32b_int_to_char(unsigned char* buffer, uint32_t value) { put_be(value, buffer); }

// For bytes 12 34 (hex) the "_with_swap" reader returns 0x1234 and the "_without_swap" one 0x3412,
// on any machine.
uint16_t bytes_to_uint16_with_swap(const unsigned char* bytes) { return get_be<uint16_t>(bytes); }
uint16_t bytes_to_uint16_without_swap(const unsigned char* bytes) { return get_le<uint16_t>(bytes); }
uint32_t bytes_to_uint32_with_swap(const unsigned char* bytes) { return get_be<uint32_t>(bytes); }
uint32_t bytes_to_uint32_without_swap(const unsigned char* bytes) { return get_le<uint32_t>(bytes); }
uint64_t bytes_to_uint64_with_swap(const unsigned char* bytes) { return get_be<uint64_t>(bytes); }
uint64_t bytes_to_uint64_without_swap(const unsigned char* bytes) { return get_le<uint64_t>(bytes); }
float bytes_to_float_with_swap(const unsigned char* bytes) { return bits_float(get_be<uint32_t>(bytes)); }
float bytes_to_float_without_swap(const unsigned char* bytes) { return bits_float(get_le<uint32_t>(bytes)); }
double bytes_to_double_with_swap(const unsigned char* bytes) { return bits_double(get_be<uint64_t>(bytes)); }
double bytes_to_double_without_swap(const unsigned char* bytes) { return bits_double(get_le<uint64_t>(bytes)); }

// Reversing the bytes is its own inverse, so these three convert in either direction: 0x1234 gives
// 0x3412 and back.
uint16_t _16bits_big_endian_to_little_endian(uint16_t value) { return swap_bytes(value); }
uint32_t _32bit_big_endian_to_little_endian(uint32_t value) { return swap_bytes(value); }
uint64_t _64bit_big_endian_to_little_endian(uint64_t value) { return swap_bytes(value); }

// No length is known here: the caller must make sure that count bytes exist at source + *position
// and fit in destination, and that the two ranges don't overlap.
uint64_t read_bytes_from_buffer(const char* source, unsigned char* destination, uint64_t* position,
                                uint64_t count) {
  // memcpy requires valid pointers even for zero bytes, so an empty copy skips it.
  if (count != 0) std::memcpy(destination, source + *position, count);
  *position += count;
  return *position;
}

bool byte_array_is_equal(const unsigned char* a, const unsigned char* b, uint32_t length) {
  // Two empty arrays are equal without either pointer being looked at.
  return length == 0 || std::memcmp(a, b, length) == 0;
}

uint16_t read_uint16_c(FILE* file) { return fread_raw<uint16_t>(file, "Can't read value"); }
uint32_t read_uint32_c(FILE* file) { return fread_raw<uint32_t>(file, "Can't read value (end of file ?"); }
uint32_t read_uint32_be_as_le_c(FILE* file) {
  // fread_raw decodes as little-endian, so one swap yields the big-endian value: file bytes 00 00
  // 01 00 are first 0x00010000, then 0x00000100, which is 256.
  return swap_bytes(fread_raw<uint32_t>(file, "Can't read value (end of file ?)"));
}
uint64_t read_uint64_c(FILE* file) { return fread_raw<uint64_t>(file, "Can't read value (end of file ?"); }
uint64_t read_uint64_be_as_le_c(FILE* file) {
  return swap_bytes(fread_raw<uint64_t>(file, "Can't read value (end of file ?"));
}

std::ifstream open_file(std::string path) {
  std::ifstream file(path, std::ios::in | std::ios::binary);
  if (!file.is_open()) {
    file.close();
    throw std::runtime_error("Can't open file");
  }
  return file;
}

void read_char_from_file(std::ifstream& file, char* value) { file.read(value, 1); }
void read_ui8_from_file(std::ifstream& file, unsigned char* value) {
  file.read(reinterpret_cast<char*>(value), 1);
}
// This and the next four readers put the stored bytes straight into the variable without
// reordering, so the machine's own byte order decides the number.
void read_ui16_from_file(std::ifstream& file, uint16_t* value) { file.read(reinterpret_cast<char*>(value), 2); }
void read_ui32_from_file(std::ifstream& file, uint32_t* value) { file.read(reinterpret_cast<char*>(value), 4); }
void read_i32_from_file(std::ifstream& file, int32_t* value) { file.read(reinterpret_cast<char*>(value), 4); }
void read_float_from_file(std::ifstream& file, float* value) { file.read(reinterpret_cast<char*>(value), 4); }
void read_i64_from_file(std::ifstream& file, int64_t* value) { file.read(reinterpret_cast<char*>(value), 8); }

uint16_t read_ui16_from_file_with_swap(std::ifstream& file, uint16_t* value) {
  // Starting from 0 means that a read which gets no bytes stores and returns 0; only the stream
  // state tells this from a real zero.
  uint16_t v = 0;
  file.read(reinterpret_cast<char*>(&v), 2);
  *value = swap_bytes(v);
  return *value;
}

uint32_t read_ui32_from_file_with_swap(std::ifstream& file, uint32_t* value) {
  uint32_t v = 0;
  file.read(reinterpret_cast<char*>(&v), 4);
  *value = swap_bytes(v);
  return *value;
}

// Stops at the first failed byte, leaving the earlier ones in destination and the remainder
// untouched. gcount() then speaks of the last one-byte read, not of the total.
void read_ui8s_from_file(std::ifstream& file, unsigned char* destination, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i)
    if (!file.read(reinterpret_cast<char*>(destination + i), 1)) break;  // nothing more to come
}

void read_bytes_from_file(std::ifstream& file, char* destination, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i)
    if (!file.read(destination + i, 1)) break;
}

// The zero byte is consumed, so the next read starts after it. When the stream ends first, the
// text so far is kept and the stream is left failed, which tells the two endings apart.
void read_str_null_ended(std::ifstream& file, std::string* str) {
  str->clear();
  char c;
  while (file.get(c) && c != '\0') str->push_back(c);
}

int64_t get_size_to_end_of_file(std::ifstream& file) {
  const std::streampos start = file.tellg();
  file.seekg(0, std::ios::end);
  const std::streampos end = file.tellg();
  // Going back is what lets callers measure in the middle of parsing: at position 200 of a
  // 1000-byte file the result is 800 and reading goes on at 200.
  file.seekg(start);
  return static_cast<int64_t>(end - start);
}

// A negative offset moves backwards. seekg does nothing on a failed stream, so after a failed read
// the caller must clear the state first.
void seek(std::ifstream& file, int64_t offset) { file.seekg(offset, std::ios::cur); }
void seek_to_absolute_pos(std::ifstream& file, int64_t offset) { file.seekg(offset, std::ios::beg); }

void print_uint32_be_to_char(uint32_t value, bool most_significant_first) {
  for (int i = 0; i < 4; ++i) {
    // For 0x6D646174 the falling shifts 24, 16, 8, 0 print mdat, the rising ones tadm.
    const int shift = most_significant_first ? 8 * (3 - i) : 8 * i;
    std::cout << static_cast<char>((value >> shift) & 0xFF);
  }
}
