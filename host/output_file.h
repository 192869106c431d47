// The life of a file the host writes (the movie, a saved options record), and what is told of it.
// A regular file is written under a hidden temporary name beside the target, made by this process
// and reached only through its own descriptor, then renamed over the target once complete: the
// target's name only ever holds the old file or the whole new one, and no name that another user
// of the folder swaps in can redirect a write. A device, or the host's own standard output when
// that is one, is written in place; standard output's file gets the finished file copied in from
// a file with no name made aside.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "host/stop_signals.h"

namespace zhost {

class OutputFile : private AbortCleanup {
 public:
  OutputFile() = default;
  ~OutputFile();  // an uncommitted file is discarded
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Checks, before anything is made, that the run may write `target` (a symlink stands for the
  // file it points to): false with *error set for a file the user may not write, a folder where no
  // file can be made, standard output that is opened for appending or holds bytes, or a link
  // another user may have planted (follow_links). `what` names the file in messages ("movie").
  bool check(const std::string& target, const std::string& what, std::string* error);

  // Makes the file to write: the temporary file, or the in-place file opened. False with *error
  // set. `warnings` gets the temporary files that earlier renders of the target left when they
  // were killed.
  bool prepare(std::string* error, std::vector<std::string>* warnings);

  // A path that reaches the file `prepare` made, through this process's own descriptor.
  const std::string& write_path() const { return write_path_; }
  // Writes `size` bytes as the whole file. False with *error set.
  bool write_all(const void* data, size_t size, std::string* error);

  // Puts the finished file in place: it takes the permissions and group of the file it replaces
  // (0666 less the umask when new), reaches the disk, and is renamed over the target if the
  // temporary name still holds it. Standard output's file gets it copied in instead, its shared
  // offset left at the end; an abort waits for the copy as for the rename. False with *error set
  // and the target as it was; `discard` then says what became of the file. `warnings` gets a
  // folder that could not be synced.
  bool commit(std::string* error, std::vector<std::string>* warnings);

  // Gives up the uncommitted file and returns what the user is told of the target: "removed the
  // unfinished movie; out.mov is as it was", or the temporary file left and why. "" when there is
  // nothing to tell.
  std::string discard();

  // Where a file for standard output's file is made before it is copied in ("" for others):
  // that folder needs room for it.
  std::string aside_folder() const;
  // A write's failure `err` told as the shortage of room where the file is made aside ("no
  // room in /tmp for the movie, which is made there before ..."), or "" when it is not one.
  std::string no_room_aside(int err) const;

  bool in_place() const { return in_place_; }
  bool is_standard_output() const { return stdout_; }
  // The target existed as a regular file before: committing replaces it.
  bool replaces() const { return replaces_; }
  const std::string& target() const { return target_; }
  bool committed() const { return state_ == State::Committed; }

  // After commit: the size of the file put in place, and whether the name still holds it
  // (another program may have renamed its own file over it since).
  uint64_t size() const { return size_; }
  // False for a device, whose size tells nothing of what it took.
  bool size_known() const { return size_known_; }
  bool name_holds_it() const;

 private:
  enum class State { Idle, Checked, Prepared, Committed, Discarded };
  std::string on_abort() override;
  std::string discard_locked();
  bool copy_into_standard_output(std::string* error);
  std::string shown_name() const;  // the target as messages name it
  bool temp_name_holds_it() const;
  void close_fd();

  State state_ = State::Idle;
  std::string target_;     // the name given, as typed
  std::string what_;
  std::string device_;     // a device written in place, by the name its links lead to
  std::string folder_;     // the folder of the file the target stands for
  std::string final_name_; // that file's name in its folder
  std::string temp_name_;  // the temporary file's name in the folder
  std::string write_path_;
  int dir_fd_ = -1;
  int fd_ = -1;
  int place_fd_ = -1;  // standard output's file, which gets the finished file copied in
  bool place_written_ = false;  // standard output's file may hold a part of a copy
  bool in_place_ = false;
  bool stdout_ = false;
  bool replaces_ = false;
  mode_t old_mode_ = 0;
  uid_t old_uid_ = 0;
  gid_t old_gid_ = 0;
  uint64_t size_ = 0;
  bool size_known_ = true;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

}  // namespace zhost
