// Byte buffers with a zeroed tail, buffer lists, timecodes and QuickTime dates.
#include "utils/buffer.h"

#include <cstring>
#include <ctime>
#include <iostream>
#include <sstream>
#include <stdexcept>

// Manages raw byte blocks that are freed by hand, and turns frame counts and 1904-based dates into
// text. A Buffer starts with no block; alloc_buffer_for_size gives it one, and delete_buffer must
// run before the Buffer goes away because no destructor does it. The allocated field, not the data
// pointer, tells whether there is a block to free. A list is an array of such buffers, given one
// common padding, and it is filled and emptied through the same two functions.
Buffer::Buffer() : data(nullptr), padding(0), allocated(0), used(0) {}

Buffer* alloc_buffer_for_size(Buffer* buf, uint32_t size) {
  if (buf == nullptr) throw std::runtime_error("buf obj est null");
  // Subtracting here avoids the sum size + padding, which could wrap around 32 bits. With padding
  // 16 the largest accepted size is 4294967278, which makes needed 4294967294.
  if (size >= 0xFFFFFFFFu - buf->padding) {
    std::ostringstream ss;
    ss << "Alloc buffer : Taille demandee ne laisse pas la place au padding : New size : " << size
       << " ; padding : " << buf->padding;
    throw std::runtime_error(ss.str());
  }
  const uint32_t needed = size + buf->padding;
  if (buf->allocated < needed) {
    // Allocate before releasing: a failed allocation must leave the old block in place,
    // not a dangling pointer that a later delete_buffer would free again.
    unsigned char* block = new unsigned char[needed];
    if (buf->allocated != 0) delete[] buf->data;
    buf->data = block;
    buf->allocated = needed;
  }
  // The tail starts at the requested size, not at the end of the block: after growing to 100 + 4
  // bytes, a request for 10 zeroes bytes 10 to 13. Without padding, data may still be null for
  // size 0, so memset is skipped.
  if (buf->padding != 0) std::memset(buf->data + size, 0, buf->padding);
  return buf;
}

// Resets data and allocated only: a second call does nothing, and the padding that is kept applies
// to the next allocation.
void delete_buffer(Buffer* buf) {
  if (buf == nullptr || buf->allocated == 0) return;
  delete[] buf->data;
  buf->data = nullptr;
  buf->allocated = 0;
}

// Forgets the pointer without freeing it and puts padding back to 0, so the block must be deleted
// or owned elsewhere beforehand.
void clear_buffer(Buffer* buf) { *buf = Buffer(); }

void print_buffer(const Buffer* buf) {
  if (buf == nullptr) {
    std::cout << "Buffer Obj : Erreur Buf est null" << std::endl;
  } else if (buf->allocated != 0) {
    std::cout << "Buffer Obj : Alloue. Length : " << buf->allocated << " ; Padding : " << buf->padding
              << " ; Bytes Used : " << buf->used << std::endl;
  } else {
    std::cout << "Buffer Obj : Non alloue. Padding : " << buf->padding << std::endl;
  }
}

void alloc_buffers_list(Buffers_List* list, uint16_t count, uint16_t padding) {
  if (list == nullptr) throw std::runtime_error("Buffers_List obj est null");
  // Refilling a list in use would lose its array and blocks; delete_buffers_list has to come
  // first.
  if (list->count != 0) throw std::runtime_error("Buffers_List obj a deja des buffers alloues");
  if (count == 0) return;  // an empty list owns no array (nothing would ever free it)
  list->buffers = new Buffer[count];
  // Set only once new[] has succeeded, so a failed allocation leaves the list empty.
  list->count = count;
  for (uint16_t i = 0; i < count; ++i) list->buffers[i].padding = padding;
}

void alloc_buffers_list_with_size(Buffers_List* list, uint32_t size, uint16_t count, uint16_t padding) {
  alloc_buffers_list(list, count, padding);
  // If one allocation throws, count already covers the whole array, so delete_buffers_list can
  // free the blocks made so far and pass over the others.
  for (uint16_t i = 0; i < list->count; ++i) alloc_buffer_for_size(&list->buffers[i], size);
}

void delete_buffers_list(Buffers_List* list) {
  if (list == nullptr || list->count == 0) return;
  // Blocks go before the array, which holds the only pointers the list has to them.
  for (uint16_t i = 0; i < list->count; ++i) delete_buffer(&list->buffers[i]);
  delete[] list->buffers;
  list->buffers = nullptr;
  list->count = 0;
}

void print_buffers_list(const Buffers_List* list) {
  if (list == nullptr) {
    std::cout << "Buffers_List Obj : Erreur bufs_list est null" << std::endl;
    return;
  }
  if (list->count == 0) {
    std::cout << "Buffers_List Obj : Non alloue." << std::endl;
    return;
  }
  std::cout << "Buffers_List Obj : Alloue. Nb Buffers : " << list->count << std::endl;
  for (uint16_t i = 0; i < list->count; ++i) {
    std::cout << '\t';
    print_buffer(&list->buffers[i]);
  }
}

void init_timecode(Timecode* tc, float fps, int64_t frames) {
  tc->fps = fps;
  tc->frames = frames;
}

void timecode_to_hh_mm_ss_ff(const Timecode* tc, uint8_t* hh, uint8_t* mm, uint8_t* ss, uint8_t* ff) {
  const float fps = tc->fps;
  // Below one frame per second the whole-frame divisor is 0; NaN, infinite or absurdly large
  // rates would not even convert to an integer. None of these has a timecode: give zeros.
  if (!(fps >= 1.0f) || !(3600.0f * fps < 9.0e18f)) {
    *hh = *mm = *ss = *ff = 0;
    return;
  }
  // The three divisors are whole frames per hour, minute and second. At 25 fps they are 90000,
  // 1500 and 25, so 93784 frames give 1 hour (3784 left), 2 minutes (784 left), 31 seconds and 9
  // frames.
  const int64_t h = static_cast<int64_t>(3600.0f * fps);
  const int64_t m = static_cast<int64_t>(60.0f * fps);
  const int64_t f = static_cast<int64_t>(fps);
  int64_t r = tc->frames;
  *hh = static_cast<uint8_t>(r / h);
  r %= h;
  *mm = static_cast<uint8_t>(r / m);
  r %= m;
  *ss = static_cast<uint8_t>(r / f);
  *ff = static_cast<uint8_t>(r % f);
}

std::string get_timecode_str(const Timecode* tc) {
  uint8_t v[4];
  timecode_to_hh_mm_ss_ff(tc, &v[0], &v[1], &v[2], &v[3]);
  std::ostringstream ss;
  for (int i = 0; i < 4; ++i) {
    if (i != 0) ss << ':';
    if (v[i] < 10) ss << '0';
    // Without the cast a uint8_t would be streamed as a character instead of a number.
    ss << static_cast<unsigned>(v[i] % 100);
  }
  return ss.str();
}

void print_timecode(const Timecode* tc) {
  std::cout << "Timecode : fps : " << tc->fps << " ; frames : " << tc->frames << " ; " << get_timecode_str(tc)
            << std::endl;
}

std::string _32i_qt_date_to_str(uint32_t date, bool local_time, const char* format) {
  if (date == 0) return std::string();
  // The signed 64-bit subtraction lets dates before 1970 become negative instead of wrapping;
  // 2082844800 itself becomes 0, midnight UTC on 1970-01-01.
  const time_t t = static_cast<time_t>(static_cast<int64_t>(date) - 2082844800LL);  // 1904 -> 1970
  struct tm cal;
  const struct tm* ok = local_time ? localtime_r(&t, &cal) : gmtime_r(&t, &cal);
  if (ok == nullptr) {
    std::cout << "WARNING : Can't convert date : " << date << std::endl;
    return std::string();
  }
  char text[32];
  // A text that does not fit gives nothing rather than a cut or undefined one.
  const size_t n = std::strftime(text, sizeof text, format, &cal);
  return std::string(text, n);
}
