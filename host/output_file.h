// The files zelvo-render writes (the movie, a saved options record). Every name is the shared
// module's (host/files/output_file.h): walked link by link, written aside and renamed into place,
// or written in place when a device. What is the render's own is standard output's file, named
// through a descriptor link (/dev/stdout): the finished movie is made in a file with no name
// aside and copied in, then checked against what was copied.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <atomic>
#include <string>
#include <vector>

#include "host/files/output_file.h"
#include "host/stop_signals.h"

namespace zhost {

class OutputFile : private AbortCleanup {
 public:
  OutputFile() = default;
  ~OutputFile();  // an uncommitted file is discarded
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Checks, before anything is made, that the run may write `target` (zfiles::OutputFile::check),
  // and for standard output's file that it is open for writing, not for appending, not shared
  // with standard error, and empty. `what` names the file in messages ("movie").
  bool check(const std::string& target, const std::string& what, std::string* error);

  // Makes the file to write. False with *error set. `warnings` gets the temporary files that
  // earlier renders of the target left when they were killed.
  bool prepare(std::string* error, std::vector<std::string>* warnings);

  // A path that reaches the file `prepare` made, through this process's own descriptor.
  const std::string& write_path() const { return stdout_ ? write_path_ : file_.write_path(); }
  // Writes `size` bytes as the whole file. False with *error set.
  bool write_all(const void* data, size_t size, std::string* error);

  // Puts the finished file in place. Standard output's file gets it copied in, its shared offset
  // left at the end, and is then read back: bytes another program wrote there meanwhile fail the
  // render. An abort waits for the copy as for a rename. False with *error set.
  bool commit(std::string* error, std::vector<std::string>* warnings);

  // Gives up the uncommitted file and returns what the user is told of the target.
  std::string discard();

  // Where a file for standard output's file is made before it is copied in ("" for others):
  // that folder needs room for it.
  std::string aside_folder() const;
  // A write's failure `err` told as the shortage of room where the file is made aside ("no
  // room in /tmp for the movie, which is made there before ..."), or "" when it is not one.
  std::string no_room_aside(int err) const;

  bool in_place() const { return stdout_ || file_.in_place(); }
  bool is_standard_output() const { return stdout_; }
  bool replaces() const { return file_.replaces(); }
  const std::string& target() const { return target_; }
  bool committed() const { return stdout_ ? state_ == State::Committed : file_.committed(); }
  uint64_t size() const { return stdout_ ? size_ : file_.size(); }
  bool size_known() const { return stdout_ ? size_known_ : file_.size_known(); }
  bool name_holds_it() const { return stdout_ ? committed() : file_.name_holds_it(); }

 private:
  enum class State { Idle, Checked, Prepared, Committed, Discarded };
  std::string on_abort() override;
  std::string discard_locked(bool closing = true);  // an abort leaves the descriptors open
  bool copy_into_standard_output(std::string* error);
  std::string shown_name() const;  // the target as messages name it
  void close_fds();

  zfiles::OutputFile file_;
  std::atomic<State> state_{State::Idle};  // standard output's alone; an abort changes it
  std::string target_;
  std::string what_;
  std::string write_path_;
  bool stdout_ = false;
  int fd_ = -1;        // the movie made aside, or standard output's device
  int place_fd_ = -1;  // standard output's file, which gets the finished file copied in
  bool place_written_ = false;  // standard output's file may hold a part of a copy
  uint64_t size_ = 0;
  bool size_known_ = true;
};

}  // namespace zhost
