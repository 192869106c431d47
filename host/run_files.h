// The files one run reads and writes, told apart by what they are rather than how they are
// spelled.
#pragma once

#include <string>
#include <vector>

namespace zhost {

std::string dir_of(const std::string& path);
std::string base_of(const std::string& path);

// The file a name stands for: symlinks followed to their last link, even a dangling one (its
// target is then the file to make). False with *error (ELOOP for a loop).
// With `planted` given, a link that another user may have put in the way is not followed: one in
// a folder that others than its owner may write (group- or world-writable) that belongs neither
// to the user running the program nor to the folder's owner (the rule the kernel's
// protected_symlinks applies in sticky world-writable folders). Every link of the chain is
// checked; links among the folders of a name are the kernel's to follow. False with *error
// EACCES and *planted the sentence that says which link and whose it is.
bool follow_links(const std::string& path, std::string* out, int* error,
                  std::string* planted = nullptr);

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
