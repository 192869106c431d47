// Where zelvo-decode writes the frames. A regular file (-o FILE) is written under a hidden
// temporary name in its folder and renamed over FILE only once every frame is in it, so a failed
// or stopped decode never leaves half a file under a name that held something else; a device or
// a FIFO is written in place, as is standard output.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace zdecode {

class FramesOutput {
 public:
  // `name`: the -o argument; empty or "-" for standard output (as are names in /dev or /proc
  // that lead to it).
  explicit FramesOutput(const std::string& name);
  ~FramesOutput();  // an unfinished temporary file is removed
  FramesOutput(const FramesOutput&) = delete;
  FramesOutput& operator=(const FramesOutput&) = delete;

  bool is_standard_output() const { return stdout_; }
  // "standard output", or the name as given.
  const std::string& target() const { return target_; }

  // Whether the output is the file `movie` (fstat of the open movie) by any name: -o by its name
  // followed through links, standard output by its descriptor. Nothing is opened.
  bool is_the_movie(const struct stat& movie) const;

  // Whether -o leads through a symbolic link another user may have planted (see
  // zfiles::follow_links), with *error the whole refusal. Nothing is opened. open() checks again.
  bool planted_link(std::string* error) const;

  // Makes the file to write: the temporary file beside the target, or the target itself when it
  // is not a regular file. False with *error set ("cannot write the frames to X: reason").
  bool open(std::string* error);

  // Writes all of `size` bytes. False with *error set.
  bool write_all(const void* data, size_t size, std::string* error);

  // Puts the finished file in place: the temporary file gets the permissions and group of the
  // file it replaces, and its owner when root runs this (0666 less the umask for a new one), reaches the disk and is renamed over the target.
  // False with *error set and the target as it was. `warnings` gets what could not be kept.
  bool commit(std::string* error, std::vector<std::string>* warnings);

  // Gives up what was written: the temporary file is removed. Returns what to tell of the target
  // ("out.rgba is as it was"), "" when there is nothing to tell.
  std::string discard();

 private:
  std::string target_;
  std::string file_;        // the file the name leads to, links followed
  std::string folder_;      // its folder and its name there
  std::string final_name_;
  std::string temp_name_;
  bool stdout_ = false;
  bool in_place_ = false;   // a device or FIFO, or standard output
  bool replaces_ = false;   // a regular file is there now
  mode_t old_mode_ = 0;
  uid_t old_uid_ = 0;
  gid_t old_gid_ = 0;
  int dir_fd_ = -1;
  int fd_ = -1;
};

}  // namespace zdecode
