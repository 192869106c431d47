// Binary file output and input over FILE streams; every failure throws std::runtime_error with
// the path, the value concerned and the system's error text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct Buffer;

// Output.
void open_file_for_binary_write(const char* path, FILE** file);
unsigned long long write_buffer_to_file_obj(FILE* file, const void* data, unsigned long long length);
// Opens, writes and closes path; a full disk is reported at flush/close time too.
void write_buffer_to_file(const char* path, const void* data, unsigned long long length);
// Flushes and closes a file opened for writing, throwing with the errno text on failure.
// The handle is closed (and must not be used again) whether or not it throws.
void close_written_file(FILE* file);

// Positioning.
void seek_to_end_of_file(FILE* file);
void seek_in_file_from_start(FILE* file, unsigned long long offset);
void seek_from_curr(FILE* file, unsigned long long offset);
int64_t get_position_in_file(FILE* file);
int64_t read_size_file_from_file_obj(FILE* file);

// Input.
void open_file_for_binary_read(const char* path, FILE** file);
uint32_t read_buffer_from_file_obj(FILE* file, void* destination, unsigned long long offset,
                                   uint32_t length);
void read_buffer_from_file(const char* path, void* destination, unsigned long long offset,
                           uint32_t length);
void read_in_buffer_obj_from_file_obj(FILE* file, Buffer* buffer, unsigned long long offset,
                                      uint32_t length);

// Text files and names.
std::vector<std::string> get_txt_file_content(const char* path);
// Pointer into path after its last '.', or "" when there is none or it is the first character.
const char* get_ext_file(const char* path);
