// Binary file output and input: every failed C library call becomes a runtime_error naming the
// path, the value concerned and the system's error.
#include "utils/file_io.h"

#include "utils/buffer.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace {

// ". Error : <errno>. <strerror text>"
void append_system_error(std::ostringstream& ss, int err) {
  ss << ". Error : " << err << ". " << std::strerror(err);
}

// Taking err as a value keeps the error code out of reach of the string building here, which may
// change errno.
[[noreturn]] void throw_with_errno(const std::string& head, int err) {
  std::ostringstream ss;
  ss << head;
  append_system_error(ss, err);
  throw std::runtime_error(ss.str());
}

// Keeps the later cast to the signed off_t from turning a huge offset negative. LONG_MAX itself is
// refused too.
void check_seek_offset(unsigned long long offset) {
  if (offset >= static_cast<unsigned long long>(LONG_MAX)) {
    std::ostringstream ss;
    ss << "Seek from start error (offset > LONG_MAX) : " << offset << ". LONG_MAX : " << LONG_MAX << ". ";
    throw std::runtime_error(ss.str());
  }
}

// Offsets are unsigned, so a SEEK_CUR move only goes forward. fseeko accepts positions past the
// end; that shows up later as a short read.
void seek_checked(FILE* file, unsigned long long offset, int whence) {
  check_seek_offset(offset);
  const int r = fseeko(file, static_cast<off_t>(offset), whence);
  if (r != 0) {
    std::ostringstream ss;
    ss << "Seek from start error (return != 0) : " << r << ". Offset from start : " << offset << ". ";
    throw std::runtime_error(ss.str());
  }
}

}  // namespace

// On success the caller owns the FILE and has to close it; on a throw *file is null and there is
// nothing to close.
void open_file_for_binary_write(const char* path, FILE** file) {
  *file = fopen(path, "wb");
  if (*file == nullptr) throw_with_errno(std::string("Can't open target file : ") + path, errno);
}

unsigned long long write_buffer_to_file_obj(FILE* file, const void* data, unsigned long long length) {
  // Items of size 1 make the result a byte count. For length 0 fwrite isn't called, so data may be
  // null.
  const size_t written = length == 0 ? 0 : fwrite(data, 1, length, file);
  if (written < length) {
    std::cout << "Number of bytes to write : " << length << ". Number bytes read : " << written << std::endl;
    throw std::runtime_error("Error file write");
  }
  return written;
}

void close_written_file(FILE* file) {
  // Buffered bytes reach the disk only here: a full disk shows up at flush or close, not fwrite.
  const int flushed = fflush(file);
  // Saved at once, because fclose may overwrite errno.
  const int flush_err = errno;
  // Runs even after a failed flush, so the FILE is gone on every path and the caller must not
  // close it again.
  const int closed = fclose(file);
  const int close_err = errno;
  // The flush error is reported first, as it is the earlier of the two.
  if (flushed != 0) throw_with_errno("Error file flush", flush_err);
  if (closed != 0) throw_with_errno("Error file close", close_err);
}

void write_buffer_to_file(const char* path, const void* data, unsigned long long length) {
  FILE* file = nullptr;
  open_file_for_binary_write(path, &file);
  try {
    write_buffer_to_file_obj(file, data, length);
  } catch (const std::runtime_error& e) {
    // A failed write hasn't closed the file yet, so it is done here. The partly written file stays
    // on disk.
    fclose(file);
    std::cout << e.what() << std::endl;
    throw;
  }
  // A separate try without fclose: close_written_file has already closed the FILE when it throws,
  // and a second close would be undefined.
  try {
    close_written_file(file);
  } catch (const std::runtime_error& e) {
    std::cout << e.what() << std::endl;
    throw;
  }
}

void seek_to_end_of_file(FILE* file) {
  const int r = fseeko(file, 0, SEEK_END);
  if (r != 0) {
    std::ostringstream ss;
    ss << "Seek to end of file error (return != 0) : " << r << ". ";
    throw std::runtime_error(ss.str());
  }
}

void seek_in_file_from_start(FILE* file, unsigned long long offset) { seek_checked(file, offset, SEEK_SET); }

void seek_from_curr(FILE* file, unsigned long long offset) { seek_checked(file, offset, SEEK_CUR); }

int64_t get_position_in_file(FILE* file) {
  const int64_t p = ftello(file);
  if (p < 0) {
    // Copied before the stream is built, since that may change errno.
    const int err = errno;
    std::ostringstream ss;
    ss << "Can't get file size : Ftell return " << p;
    throw_with_errno(ss.str(), err);
  }
  return p;
}

// On success the position stays at the end of the file; only a failure rewinds.
// read_buffer_from_file_obj isn't affected, as it seeks from the start each time.
int64_t read_size_file_from_file_obj(FILE* file) {
  seek_to_end_of_file(file);
  try {
    return get_position_in_file(file);
  } catch (...) {
    rewind(file);
    throw;
  }
}

void open_file_for_binary_read(const char* path, FILE** file) {
  *file = fopen(path, "rb");
  if (*file == nullptr) throw_with_errno(std::string("Can't open input file : ") + path, errno);
}

uint32_t read_buffer_from_file_obj(FILE* file, void* destination, unsigned long long offset, uint32_t length) {
  seek_in_file_from_start(file, offset);
  const size_t got = length == 0 ? 0 : fread(destination, 1, length, file);
  // A short read is an error, never a partial result: offset 100 and length 50 in a 120-byte file
  // gets 20 bytes and throws, with those 20 already in destination.
  if (got < length) {
    std::cout << "Nombres bytes a lire : " << length << ". Nombre bytes lu : " << got << std::endl;
    throw std::runtime_error("Erreur lecture fichier");
  }
  return static_cast<uint32_t>(got);
}

void read_buffer_from_file(const char* path, void* destination, unsigned long long offset, uint32_t length) {
  FILE* file = nullptr;
  open_file_for_binary_read(path, &file);
  try {
    read_buffer_from_file_obj(file, destination, offset, length);
  } catch (const std::runtime_error& e) {
    fclose(file);
    std::cout << e.what() << std::endl;
    throw;
  }
  fclose(file);
}

// Allocating first makes room for length plus padding and zeroes the tail, so the data is followed
// by zeros once read.
void read_in_buffer_obj_from_file_obj(FILE* file, Buffer* buffer, unsigned long long offset, uint32_t length) {
  alloc_buffer_for_size(buffer, length);
  read_buffer_from_file_obj(file, buffer->data, offset, length);
  // Set only after a full read and without the padding; when the read throws, used keeps its
  // former value although data may have changed.
  buffer->used = length;
}

std::vector<std::string> get_txt_file_content(const char* path) {
  // Opening an ifstream isn't bound to set errno, so an old value is cleared to keep it out of the
  // message.
  errno = 0;
  std::ifstream in(path);
  if (in.fail()) throw_with_errno(std::string("Can't open txt file : ") + path, errno);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    // Empty lines are dropped, so an index in the result is not a line number in the file.
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// Uses the last dot: "clip.tar.gz" gives "gz", while ".profile" and "name" give "". A found
// extension points into path and is valid only as long as path is.
const char* get_ext_file(const char* path) {
  const char* dot = std::strrchr(path, '.');
  if (dot == nullptr || dot == path) return "";
  return dot + 1;
}
