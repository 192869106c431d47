// Checks made before the plug-in creates the movie file.
#include "host/preflight.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "host/files/name_walk.h"
#include "host/frame_source.h"
#include "host/input_format.h"
#include "host/run_files.h"
#include "platform/cpu_count.h"

namespace zhost {

// Rejects unusable names, outputs, inputs and options records before a render starts, and
// estimates the memory it takes against what the system can give. The checks share no state: those
// that can refuse return false with a full sentence in *error, and leave the files' contents and
// read positions alone, except that an options record is read whole. The input helpers take "-" as
// standard input. UTF-8 is decoded by hand here, each sequence being checked for its lead byte,
// its length and the code point it yields.
bool valid_utf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len;
    uint32_t cp;
    // Lead bytes C0 and C1 could only begin overlong forms, and F5 and up only code points past
    // 10FFFF, so the ranges leave them out along with stray continuation bytes.
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > text.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      const unsigned char d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // The lead byte alone does not rule these out: E0 80 80 decodes to 0, which is overlong, ED A0
    // 80 to the surrogate D800, and F4 90 80 80 to 110000, past the last code point.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

bool check_output(const std::string& path, std::string* error) {
  // Walked link by link: a link another user planted, on the way or last, is not even opened,
  // since a device's open can act on it.
  zfiles::WalkedName where;
  std::string planted;
  int err = 0;
  const char* why = nullptr;
  struct stat st;
  if (!zfiles::walk_name(path, &where, &err, &planted)) {
    if (!planted.empty()) {
      *error = "cannot write the movie to " + path + ": " + planted;
      return false;
    }
    if (err != EISDIR) return true;  // the output's own check tells why it cannot be made
    why = "it is a directory";
    // No stat was filled in on this path; the message below reads the mode to leave out the remark
    // about seeking.
    st.st_mode = S_IFDIR;
  } else if (where.object.ok() || where.exists) {
    st = where.object.ok() ? where.object_st : where.st;
  } else {
    return true;  // a new file: its folder is checked when it is made
  }
  // The reason is already known, so the tests by file type are passed over.
  if (why) {
  } else if (S_ISFIFO(st.st_mode)) {
    why = "it is a pipe or FIFO, which cannot seek";
  } else if (S_ISSOCK(st.st_mode)) {
    why = "it is a socket, which cannot seek";
  } else if (S_ISCHR(st.st_mode)) {
    // A device: only one that seeks can take a movie.
    const int fd = where.object.ok()
                       ? open(("/proc/self/fd/" + std::to_string(where.object.get())).c_str(),
                              O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)
                       : openat(where.folder.get(), where.name.c_str(),
                                O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    // A device that does not open gives no reason here and passes this check.
    if (fd >= 0) {
      if (isatty(fd) || lseek(fd, 0, SEEK_CUR) < 0) why = "it is a terminal or device that cannot seek";
      close(fd);
    }
  }
  if (!why) return true;
  *error = "cannot write the movie to " + path + ": " + why +
           (S_ISDIR(st.st_mode) ? "" : " (the movie is finished by seeking back into the file)");
  return false;
}

// Returns 0, or -1 with errno set, which check_input puts in its message.
int stat_input(const std::string& path, struct stat* st) {
  return path == "-" ? fstat(STDIN_FILENO, st) : stat(path.c_str(), st);
}

bool check_input(const std::string& path, uint64_t frame_bytes, const char* what,
                 std::string* error) {
  struct stat st;
  const bool is_stdin = path == "-";
  const int r = stat_input(path, &st);
  if (r != 0) {
    *error = std::string("cannot read the ") + what + " " + path + ": " + strerror(errno);
    return false;
  }
  const std::string name = is_stdin ? "standard input" : path;
  if (S_ISDIR(st.st_mode)) {
    *error = std::string("the ") + what + " " + name + " is a directory";
    return false;
  }
  // Only a regular file tells its length before it is read, so pipes and devices pass. A zero
  // frame_bytes skips the frame test, and a file that is not a whole number of frames is accepted.
  if (S_ISREG(st.st_mode)) {
    if (st.st_size == 0) {
      *error = std::string("the ") + what + " " + name + " is empty";
      return false;
    }
    if (frame_bytes && static_cast<uint64_t>(st.st_size) < frame_bytes) {
      *error = std::string("the ") + what + " " + name + " holds " + std::to_string(st.st_size) +
               " bytes, less than one frame (" + std::to_string(frame_bytes) + " bytes); " +
               kFrameSizeHint;
      return false;
    }
  }
  return true;
}

std::string regular_file_format(const std::string& path) {
  const bool is_stdin = path == "-";
  // Without O_NONBLOCK, opening a FIFO would wait for a writer; the fstat below then turns it away
  // unread.
  const int fd = is_stdin ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "";
  std::string format;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    unsigned char head[kFormatProbeBytes];
    size_t n = 0;
    while (n < sizeof head) {
      // pread leaves the offset where it is, so probing standard input takes nothing from whoever
      // reads it next.
      const ssize_t got = pread(fd, head + n, sizeof head - n, static_cast<off_t>(n));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      n += static_cast<size_t>(got);
    }
    format = known_format(head, n);
  }
  if (!is_stdin) close(fd);
  return format;
}

std::string input_frames_note(const std::string& name, uint64_t file_bytes, int width, int height,
                              int depth, bool* whole) {
  const uint64_t pixel = depth > 32 ? 8 : 4;
  const uint64_t frame = pixel * static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  // A zero width or height makes the frame size 0, and the guards keep it from being a divisor.
  const uint64_t count = frame ? file_bytes / frame : 0, rest = frame ? file_bytes % frame : 0;
  *whole = rest == 0;
  const std::string of = " of " + std::to_string(width) + "x" + std::to_string(height) +
                         " at depth " + std::to_string(depth);
  if (*whole)
    return "the input " + name + " holds " + std::to_string(count) +
           (count == 1 ? " frame" : " frames") + of;
  // As few decimals as show that it is not whole: 207.4, or 225.0003 rather than 225.0.
  const double frames = static_cast<double>(count) + static_cast<double>(rest) / frame;
  std::string amount;
  // A text whose decimals are all zeros would look whole, so one more is tried: 225.96 gives
  // "226.0", rejected, then "225.96". 225.0003 needs four decimals.
  for (int decimals = 1; decimals <= 15; ++decimals) {
    char text[64];
    snprintf(text, sizeof text, "%.*f", decimals, frames);
    amount = text;
    const size_t last = amount.find_last_not_of('0');
    if (amount[last] != '.' && amount.compare(0, amount.find('.'), std::to_string(count)) == 0)
      break;
  }
  return "the input " + name + " holds " + amount + " frames" + of + " (" +
         std::to_string(pixel) + " bytes per pixel): not a whole number of frames; " +
         kFrameSizeHint;
}

bool read_options_record(const std::string& path, std::vector<unsigned char>* bytes,
                         std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot read the options file " + path + ": " + strerror(errno);
    return false;
  }
  // One byte more than a record, so a file that is too long shows itself without being read to its
  // end.
  unsigned char buffer[49];
  size_t n = 0;
  ssize_t got = 0;
  while (n < sizeof buffer && (got = read(fd, buffer + n, sizeof buffer - n)) != 0) {
    if (got < 0) {
      if (errno == EINTR) continue;
      *error = "cannot read the options file " + path + ": " + strerror(errno);
      close(fd);
      return false;
    }
    n += static_cast<size_t>(got);
  }
  close(fd);
  std::string why;
  if (n == 0) why = "it is empty";
  else if (n < 48) why = "it holds only " + std::to_string(n) + " bytes";
  else if (n > 48) why = "it holds more than 48 bytes";
  else if (memcmp(buffer, "ZEL!", 4) != 0) why = "it does not begin with \"ZEL!\"";
  if (!why.empty()) {
    *error = "the options file " + path + " is not a saved options record (48 bytes beginning with "
             "\"ZEL!\"): " + why;
    return false;
  }
  // Reached only by a full record with the right beginning; on a failure *bytes is untouched.
  bytes->assign(buffer, buffer + 48);
  return true;
}

// For 1920x1080, 8-bit, without an input, the host's frame is (7680 + 64) * 1080 = 8363520 bytes.
// The textures take 480 * 270 * 24 = 3110400, doubled for the frame. Threading adds a copy of
// 8294400 to each slot, so 8 CPUs need 8363520 + 8 * 14515200 = 124485120 bytes.
uint64_t render_memory_needed(int width, int height, bool deep, bool input, bool threading) {
  const uint64_t w = static_cast<uint64_t>(width), h = static_cast<uint64_t>(height);
  const uint64_t pixel = deep ? 8 : 4;
  // The built-in composition's one frame, or the input reader's ring of frames.
  const uint64_t host =
      input ? FrameSource::kRingSize * static_cast<uint64_t>(FrameSource::row_bytes(width, deep)) * h
            : ((w * pixel + 63) / 64 * 64 + 64) * h;
  // Up to two textures of 16-byte blocks (Hap Q Alpha), and a Hap frame as large as they are.
  const uint64_t textures = ((w + 3) / 4) * ((h + 3) / 4) * 24;
  // Blocks are 4x4 pixels and a partial one at an edge counts whole, so a width of 1921 takes 481
  // across.
  uint64_t per_slot = 2 * textures;
  uint64_t slots = 1;
  if (threading) {
    per_slot += w * h * pixel;  // the copy a worker compresses
    unsigned n = zsys_available_cpus();
    if (n == 0) n = zsys_installed_cpus();
    // One slot is still counted when neither CPU query gives a number.
    slots = std::max(1u, n);
  }
  return host + slots * per_slot;
}

namespace {

// The start of a small /proc file, read into `buffer` without allocating: this is also asked when
// an allocation has just failed. "" when it cannot be read.
const char* read_proc(const char* path, char* buffer, size_t size) {
  buffer[0] = '\0';
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return buffer;
  size_t n = 0;
  // The last byte of the buffer is kept for the terminator, so longer files are cut short and the
  // result is still a C string.
  while (n + 1 < size) {
    const ssize_t got = read(fd, buffer + n, size - 1 - n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    n += static_cast<size_t>(got);
  }
  close(fd);
  buffer[n] = '\0';
  return buffer;
}

// The value in kB of the /proc/meminfo line `key` ("MemAvailable:") in bytes; false if absent.
bool meminfo_bytes(const char* text, const char* key, uint64_t* bytes) {
  const char* at = strstr(text, key);
  unsigned long long kib = 0;
  // The space in the format skips the padding before the number: "MemAvailable:  8000000 kB" gives
  // 8192000000 bytes.
  if (!at || sscanf(at + strlen(key), " %llu", &kib) != 1) return false;
  *bytes = kib * 1024;
  return true;
}

}  // namespace

// Takes the smallest of free memory plus swap and the process's own limits. A source that cannot
// be read sets no bound, so UINT64_MAX comes back when none applies.
uint64_t memory_available() {
  uint64_t available = UINT64_MAX;
  char text[4096];
  uint64_t mem = 0, swap = 0;
  if (meminfo_bytes(read_proc("/proc/meminfo", text, sizeof text), "MemAvailable:", &mem)) {
    // The result is ignored because a missing line leaves swap at 0. This must come before the
    // buffer is used again for statm.
    meminfo_bytes(text, "SwapFree:", &swap);
    available = mem + swap;
  }
  // The address space already mapped counts against its limit.
  uint64_t mapped = 0;
  unsigned long long pages = 0;
  // The first field of statm is the total mapped size, counted in pages.
  if (sscanf(read_proc("/proc/self/statm", text, sizeof text), "%llu", &pages) == 1)
    mapped = pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  // When more is already mapped than the address-space limit allows, the answer is 0; a plain
  // unsigned subtraction would wrap to a huge figure.
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    available = std::min<uint64_t>(available, limit.rlim_cur > mapped ? limit.rlim_cur - mapped : 0);
  if (getrlimit(RLIMIT_DATA, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    available = std::min<uint64_t>(available, limit.rlim_cur);
  return available;
}

// From 1 GiB (1073741824 bytes) up the text has one decimal: 1610612736 gives "1.5 GiB".
std::string byte_size_text(uint64_t bytes) {
  char text[64];
  if (bytes >= (1ull << 30))
    snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / (1ull << 30));
  else
    snprintf(text, sizeof text, "%.0f MiB", static_cast<double>(bytes) / (1ull << 20) + 0.5);
  return text;
}

}  // namespace zhost
