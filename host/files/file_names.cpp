// Temporary names, and names for messages.
#include "host/files/file_names.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zfiles {

// Splits paths, builds temporary names that fit a folder's limit, and wraps a few system calls; no
// state is kept between calls. temp_stem relies on cut_utf8 to shorten a long name. Paths are
// split as text at the last slash, so "a/b/" has the folder part "a/b" and an empty last part.
std::string dir_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string user_name(uid_t uid) {
  passwd entry, *found = nullptr;
  char buffer[4096];
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found) return entry.pw_name;
  return std::to_string(uid);
}

std::string cut_utf8(const std::string& name, size_t bytes) {
  if (name.size() <= bytes) return name;
  // name[n] is the first byte dropped; while it continues a sequence, the cut moves back. Two
  // bytes of "aé" would end inside the é, so only "a" is kept.
  size_t n = bytes;
  while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  return name.substr(0, n);
}

std::string temp_stem(const std::string& final_name, const char* mark, long name_max, pid_t pid) {
  // "PID-" and at most "9999.tmp" follow.
  const size_t rest = 1 + strlen(mark) + std::to_string(pid).size() + 1 + 8;
  // Unsigned subtraction would wrap, so room stops at 0. With a 3-byte mark and pid 1234, rest is
  // 17 and a limit of 255 leaves 238.
  const size_t room = static_cast<size_t>(name_max) > rest ? static_cast<size_t>(name_max) - rest : 0;
  if (final_name.size() <= room) return "." + final_name + mark;
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : final_name) hash = (hash ^ c) * 1099511628211ull;
  char tag[18];
  snprintf(tag, sizeof tag, "~%016llx", static_cast<unsigned long long>(hash));
  return "." + cut_utf8(final_name, room > 17 ? room - 17 : 0) + tag + mark;
}

void open_closed_standard_descriptors(bool closed[3]) {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd) _exit(2);  // the lowest free descriptor is this one, or nothing is safe
    closed[fd] = true;
  }
}

int write_at_start(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(fd, p + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as EIO, or the loop might never end.
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

mode_t current_umask() {
  if (FILE* f = fopen("/proc/self/status", "r")) {
    char line[128];
    unsigned mask = 0;
    bool found = false;
    while (!found && fgets(line, sizeof line, f)) found = sscanf(line, "Umask: %o", &mask) == 1;
    fclose(f);
    if (found) return static_cast<mode_t>(mask);
  }
  // Reached when the status file cannot be opened or no Umask line is found.
  return 022;
}

}  // namespace zfiles
