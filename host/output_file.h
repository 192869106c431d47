// The life of a file the host writes (the movie, a saved options record): written under a hidden
// temporary name beside the target and renamed over it only once complete, so the target's name
// only ever holds the old file or the whole new one.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace zhost {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // an uncommitted temporary file is removed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Makes the temporary file (with the permissions a new output would get) beside the file the
  // target names, a symlink followed to the file it points to. A target that exists and is not a
  // regular file (a device) is written in place instead. False with *error set when the target
  // cannot be written or the temporary file cannot be made.
  // `what` names the file in messages ("movie").
  bool prepare(const std::string& target, const std::string& what, std::string* error);

  // Writes `size` bytes to the write path, from its start. False with *error set.
  bool write_all(const void* data, size_t size, std::string* error);

  // Where the writer is to write: the temporary file, or the target itself when in place.
  const std::string& write_path() const { return in_place_ ? target_ : temp_; }
  bool in_place() const { return in_place_; }
  // The target existed as a regular file before: committing replaces it.
  bool replaces() const { return replaces_; }
  const std::string& target() const { return target_; }

  // Renames the finished temporary file over the target. False with *error set (the temporary
  // file is then removed, the target left as it was).
  bool commit(std::string* error);

  // Removes the temporary file; the target is left as it was. True when there was one to remove.
  bool discard();
  // What a discard leaves, for the user: "removed the unfinished movie; out.mov is as it was".
  std::string discard_note() const;

  // After commit: the size of the file this writer renamed, and whether the name still holds it
  // (another program may have renamed its own file over it since).
  uint64_t size() const { return size_; }
  bool name_holds_it() const;

 private:
  std::string target_;  // the name given, as typed
  std::string final_;   // the file it names, symlinks followed
  std::string temp_;
  std::string what_;
  bool in_place_ = false;
  bool replaces_ = false;
  bool committed_ = false;
  uint64_t size_ = 0;
  uint64_t dev_ = 0, ino_ = 0;
};

// The file a name stands for, symlinks followed, in a spelling that two names of one file share
// (its folder made absolute and canonical), whether it exists or not.
std::string resolved_path(const std::string& path);

// A file of the run: an option's name ("--input", "the output"), its path ("-" is standard input),
// and whether the run writes it.
struct RunFile {
  std::string option;
  std::string path;
  bool written;
};

// False with *error naming both options when a file the run writes is the same file as another
// of its files, however the two are spelled (relative or absolute, a symlink, a hard link).
bool check_distinct_files(const std::vector<RunFile>& files, std::string* error);

}  // namespace zhost
