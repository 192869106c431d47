// Standard output redirected into an unnamed temporary file for the length of a render.
#include "host/output_capture.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <iostream>

namespace zhost {

// Descriptor 1 itself is swapped, so output is diverted whether it came through stdio, iostreams
// or a bare write. start() keeps a duplicate of the real output, stop() puts it back and appends
// the file's bytes to text_, and take_lines() splits and empties that. Both switches flush stdout
// and cout first, so buffered text goes to the side it was written for.
bool OutputCapture::start() {
  if (active()) return true;
  fflush(stdout);
  std::cout.flush();
  const char* dir = getenv("TMPDIR");
  int fd = open(dir && *dir ? dir : "/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    char name[] = "/tmp/zelvo-render-XXXXXX";
    fd = mkostemp(name, O_CLOEXEC);
    if (fd < 0) return false;
    unlink(name);
  }
  const int saved = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved < 0 || dup2(fd, STDOUT_FILENO) < 0) {
    if (saved >= 0) close(saved);
    close(fd);
    return false;
  }
  saved_fd_ = saved;
  capture_fd_ = fd;
  return true;
}

void OutputCapture::stop() {
  if (!active()) return;
  fflush(stdout);
  std::cout.flush();
  dup2(saved_fd_, STDOUT_FILENO);
  close(saved_fd_);
  saved_fd_ = -1;
  char buffer[65536];
  off_t at = 0;
  ssize_t n;
  // Writing through descriptor 1 left the shared file offset at the end, so the read names its own
  // offsets from 0.
  while ((n = pread(capture_fd_, buffer, sizeof buffer, at)) > 0) {
    text_.append(buffer, static_cast<size_t>(n));
    at += n;
  }
  close(capture_fd_);
  capture_fd_ = -1;
}

std::vector<std::string> OutputCapture::take_lines() {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text_.size()) {
    size_t end = text_.find('\n', start);
    if (end == std::string::npos) end = text_.size();
    std::string line = text_.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  text_.clear();
  return lines;
}

}  // namespace zhost
