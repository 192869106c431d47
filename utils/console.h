// Console lines on standard output, byte dumps and bit prints.
#pragma once

#include <cstdint>
#include <string>

enum DataPrintType {
  DataPrintType_Char = 0,  // bytes as characters
  DataPrintType_Dec = 1,   // "000 " .. "255 "
  DataPrintType_Hex = 2,   // "00 " .. "FF "
};

void print(std::string text);
void error_print(std::string text);    // "ERROR : " + text
void warning_print(std::string text);  // "WARNING : " + text
void print_endianess();
void print_data(const char* data, uint64_t size, DataPrintType form);
void print_uint32_as_bits(uint32_t value);
void printf_uin8_as_bits(uint8_t value);
