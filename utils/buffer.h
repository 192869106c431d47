// Growable byte buffers with a zeroed tail, buffer lists, timecodes and QuickTime dates.
#pragma once

#include <cstdint>
#include <string>

struct Buffer {
  unsigned char* data;  // array new; owned
  uint16_t padding;     // bytes reserved and zeroed after the requested size
  uint32_t allocated;   // bytes at data, 0 when none
  uint32_t used;        // bytes in use, set by whoever fills the buffer
  Buffer();
};

struct Buffers_List {
  uint16_t count = 0;
  Buffer* buffers = nullptr;
};

struct Timecode {
  float fps;
  int64_t frames;
};

// Makes buf hold at least size + padding bytes (contents not kept when it grows; never shrinks)
// and zeroes the padding from offset size. Throws std::runtime_error; on a throw buf is unchanged.
Buffer* alloc_buffer_for_size(Buffer* buf, uint32_t size);
void delete_buffer(Buffer* buf);
void clear_buffer(Buffer* buf);
void print_buffer(const Buffer* buf);

void alloc_buffers_list(Buffers_List* list, uint16_t count, uint16_t padding);
void alloc_buffers_list_with_size(Buffers_List* list, uint32_t size, uint16_t count, uint16_t padding);
void delete_buffers_list(Buffers_List* list);
void print_buffers_list(const Buffers_List* list);

void init_timecode(Timecode* tc, float fps, int64_t frames);
// All four results are 0 when fps is 0 or below 1 (no whole frame per second to divide by).
void timecode_to_hh_mm_ss_ff(const Timecode* tc, uint8_t* hh, uint8_t* mm, uint8_t* ss, uint8_t* ff);
std::string get_timecode_str(const Timecode* tc);  // HH:MM:SS:FF
void print_timecode(const Timecode* tc);

// QuickTime date (seconds since 1904-01-01) through strftime; "" for 0 or a failed conversion.
std::string _32i_qt_date_to_str(uint32_t date, bool local_time, const char* format);
