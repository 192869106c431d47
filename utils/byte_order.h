// Explicit byte-order writers and readers over byte buffers, FILE streams and input file streams.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

// Buffer writers: exactly the width of the value at buffer; the caller provides the room.
void write_uint16_le_in_buffer(unsigned short value, unsigned char* buffer);
void write_uint16_be_in_buffer(unsigned short value, unsigned char* buffer);
void write_uint32_le_in_buffer(unsigned int value, unsigned char* buffer);
void write_uint32_be_in_buffer(unsigned int value, unsigned char* buffer);
void write_uint64_le_in_buffer(unsigned long long value, unsigned char* buffer);
void write_uint64_be_in_buffer(unsigned long long value, unsigned char* buffer);
void write_float_le_in_buffer(float value, unsigned char* buffer);
void write_float_be_in_buffer(float value, unsigned char* buffer);
void write_double_le_in_buffer(double value, unsigned char* buffer);
void write_double_be_in_buffer(double value, unsigned char* buffer);
// Big-endian 32-bit value, destination first.
void _32b_int_to_char(unsigned char* buffer, uint32_t value);

// Buffer readers: "_with_swap" reads big-endian, "_without_swap" little-endian.
uint16_t bytes_to_uint16_with_swap(const unsigned char* bytes);
uint16_t bytes_to_uint16_without_swap(const unsigned char* bytes);
uint32_t bytes_to_uint32_with_swap(const unsigned char* bytes);
uint32_t bytes_to_uint32_without_swap(const unsigned char* bytes);
uint64_t bytes_to_uint64_with_swap(const unsigned char* bytes);
uint64_t bytes_to_uint64_without_swap(const unsigned char* bytes);
float bytes_to_float_with_swap(const unsigned char* bytes);
float bytes_to_float_without_swap(const unsigned char* bytes);
double bytes_to_double_with_swap(const unsigned char* bytes);
double bytes_to_double_without_swap(const unsigned char* bytes);

// Byte swaps.
uint16_t _16bits_big_endian_to_little_endian(uint16_t value);
uint32_t _32bit_big_endian_to_little_endian(uint32_t value);
uint64_t _64bit_big_endian_to_little_endian(uint64_t value);

// Copies count bytes from source + *position to destination, advances and returns the position.
uint64_t read_bytes_from_buffer(const char* source, unsigned char* destination, uint64_t* position,
                                uint64_t count);
bool byte_array_is_equal(const unsigned char* a, const unsigned char* b, uint32_t length);

// FILE readers: one fread of the full width; throw std::runtime_error when it falls short.
uint16_t read_uint16_c(FILE* file);            // LE
uint32_t read_uint32_c(FILE* file);            // LE
uint32_t read_uint32_be_as_le_c(FILE* file);   // BE
uint64_t read_uint64_c(FILE* file);            // LE
uint64_t read_uint64_be_as_le_c(FILE* file);   // BE

// Input file streams. open_file throws std::runtime_error "Can't open file".
// The readers check no state: a failed read leaves the stream failed for the caller to see.
std::ifstream open_file(std::string path);
void read_char_from_file(std::ifstream& file, char* value);
void read_ui8_from_file(std::ifstream& file, unsigned char* value);
void read_ui16_from_file(std::ifstream& file, uint16_t* value);   // as stored (LE)
void read_ui32_from_file(std::ifstream& file, uint32_t* value);
void read_i32_from_file(std::ifstream& file, int32_t* value);
void read_float_from_file(std::ifstream& file, float* value);
void read_i64_from_file(std::ifstream& file, int64_t* value);
uint16_t read_ui16_from_file_with_swap(std::ifstream& file, uint16_t* value);  // BE
uint32_t read_ui32_from_file_with_swap(std::ifstream& file, uint32_t* value);  // BE
void read_ui8s_from_file(std::ifstream& file, unsigned char* destination, uint64_t count);
void read_bytes_from_file(std::ifstream& file, char* destination, uint64_t count);
// Reads up to a zero byte (not appended), or to the end of the stream.
void read_str_null_ended(std::ifstream& file, std::string* str);
// Bytes from the read position to the end; the position is restored.
int64_t get_size_to_end_of_file(std::ifstream& file);
void seek(std::ifstream& file, int64_t offset);                  // from the current position
void seek_to_absolute_pos(std::ifstream& file, int64_t offset);  // from the beginning

// Prints the four bytes of value as characters ('mdat' reads as mdat when most_significant_first).
void print_uint32_be_to_char(uint32_t value, bool most_significant_first);
