// The files one run reads and writes, told apart by what they are rather than how they are
// spelled.
#pragma once

#include <string>
#include <vector>

#include "host/files/file_names.h"

namespace zhost {

// Shared with zelvo-decode (host/files/file_names.h), which reads them there.
using zfiles::base_of;
using zfiles::dir_of;

// 0, 1 or 2 when `path` names standard input, output or error ("-", /dev/stdin, /dev/fd/1,
// /proc/self/fd/2, ...), else -1.
int standard_descriptor_named(const std::string& path);

// A file of the run: an option's name ("--input", "the output"), its path ("-" is standard input),
// and whether the run writes it.
struct RunFile {
  std::string option;
  std::string path;
  bool written;
};

// False with *error naming both options when a file the run writes is the same file as another
// of its files, however the two are spelled (relative or absolute, a symlink, a hard link, a bind
// mount of its folder), or when two files it reads are one stream (standard input, a FIFO, a
// device), which only one of them could read.
bool check_distinct_files(const std::vector<RunFile>& files, std::string* error);

}  // namespace zhost
