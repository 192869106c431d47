// Where zelvo-decode writes the frames: standard output, written directly (a pipe to ffmpeg, a
// file), or the file -o names, whose life is the shared module's (host/files/output_file.h): a
// temporary file renamed over FILE only once every frame is in it, or a device or FIFO written in
// place.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "host/files/output_file.h"

namespace zdecode {

class FramesOutput {
 public:
  // `name`: the -o argument; empty or "-" for standard output (as is any name that reaches it
  // through a descriptor link, /dev/stdout or /dev/fd/1, once checked).
  explicit FramesOutput(const std::string& name);

  // The refusals made before any work (see zfiles::OutputFile::check). False with *error the
  // whole sentence.
  bool check(std::string* error);
  bool is_standard_output() const { return stdout_; }
  // "standard output", or the name as given.
  const std::string& target() const { return target_; }

  // Whether the output is the file `movie` (fstat of the open movie) by any name. After check.
  bool is_the_movie(const struct stat& movie) const;

  // Makes the file to write. False with *error set ("cannot write the frames to X: reason").
  // `warnings` gets what earlier decodes that were killed left.
  bool open(std::string* error, std::vector<std::string>* warnings);

  // Writes all of `size` bytes. False with *error set. A reader of standard output that has
  // gone (head, ffmpeg -frames:v 1) ends the program as it ends any filter: by SIGPIPE, quietly.
  bool write_all(const void* data, size_t size, std::string* error);

  // Puts the finished file in place. False with *error set and the target as it was.
  bool commit(std::string* error, std::vector<std::string>* warnings);

  // Gives up what was written. Returns what to tell of the target, "" for nothing.
  std::string discard() { return stdout_ ? std::string() : file_.discard(); }

 private:
  std::string target_;
  bool stdout_ = false;
  zfiles::OutputFile file_;
};

}  // namespace zdecode
