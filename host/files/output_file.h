// The life of a file zelvo-render or zelvo-decode writes (the movie, a saved options record, the
// decoded frames), and what is said of it. The name is resolved one component at a time, every
// link on the way judged (name_walk.h). A regular file is written under a hidden temporary name
// made by this process (O_EXCL, mode 0600) in the final folder, reached only through that
// folder's descriptor and the file's own, then given the permissions, access list, group and
// owner of the file it replaces (or what any new file there gets), synced, and renamed over the
// target once complete: the target's name only ever holds the old file or the whole new one. A
// character device or a FIFO is written in place. Standard output's file, named through a
// descriptor link, is the program's own to handle.
#pragma once

#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <string>
#include <vector>

#include "host/files/name_walk.h"
#include "host/files/stop_signals.h"

namespace zfiles {

// How a program names itself and the file in what it says.
struct FileWords {
  std::string program;  // "zelvo-render": temporary names are ".NAME.zelvo-render-PID-N.tmp"
  std::string what;     // "movie", "options record", "frames"
  std::string run;      // "render": "left by an earlier render of out.mov"
};

struct KeptAttributes;

class OutputFile : private AbortCleanup {
 public:
  enum class Kind {
    None,
    Renamed,         // a temporary file renamed over the name
    InPlace,         // a character device or FIFO, opened and written where it is
    StandardOutput,  // the name reaches this process's standard output through a descriptor link
  };

  OutputFile() = default;
  ~OutputFile();  // an uncommitted file is discarded
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Resolves `target` and makes every check that can be made before any work: false with *error
  // ("cannot write the movie to out.mov: why") for a link another user may have planted, a
  // folder, a block device, a file the user may not write or replace (read-only, append-only or
  // immutable, another user's in a sticky folder, a mount point), a folder where no file can be
  // made or none replaced (append-only, immutable), or a name too long for its folder.
  bool check(const std::string& target, const FileWords& words, std::string* error);
  Kind kind() const { return kind_; }
  // What the name led to when checked (a regular file, device or FIFO), or null for a new file.
  const struct stat* existing() const { return exists_ ? &st_ : nullptr; }

  // Makes the file to write: the temporary file, or the in-place file opened (a FIFO's open
  // waits for its reader). False with *error set. `warnings` gets the temporary files that
  // earlier runs for the target left when they were killed.
  bool prepare(std::string* error, std::vector<std::string>* warnings);

  int fd() const { return fd_; }
  // A path that reaches the file `prepare` made, through this process's own descriptor.
  const std::string& write_path() const { return write_path_; }
  // Writes `size` bytes as the whole file / after what was written. False with *error set.
  bool write_all(const void* data, size_t size, std::string* error);
  bool append(const void* data, size_t size, std::string* error);

  // Puts the finished file in place (see above). False with *error set and the target as it
  // was; `discard` then says what became of the file. `warnings` gets what could not be kept.
  bool commit(std::string* error, std::vector<std::string>* warnings);

  // Gives up the uncommitted file and returns what the user is told of the target: "removed the
  // unfinished movie; out.mov is as it was", or the temporary file left and why. "" when there is
  // nothing to tell.
  std::string discard();

  bool in_place() const { return kind_ == Kind::InPlace; }
  // The target existed as a regular file before: committing replaces it.
  bool replaces() const { return replaces_; }
  const std::string& target() const { return target_; }
  bool committed() const { return state_ == State::Committed; }
  // After commit: the size of the file put in place; false for a device, whose size tells
  // nothing of what it took.
  uint64_t size() const { return size_; }
  bool size_known() const { return size_known_; }
  // Whether the name still holds the file put in place (another program may have renamed its
  // own over it since).
  bool name_holds_it() const;

 private:
  enum class State { Idle, Checked, Prepared, Committed, Discarded };
  std::string on_abort() override;
  // `closing`: the descriptor is closed too; an abort leaves it, since the process ends at once
  // and a write under way in another thread must not fail with a message of its own first.
  std::string discard_locked(bool closing = true);
  bool refuse(const std::string& why, std::string* error) const;
  bool temp_name_holds_it() const;
  void scan_leftovers(long name_max, std::vector<std::string>* warnings) const;
  void warn_of(const KeptAttributes& kept, std::vector<std::string>* warnings) const;

  std::atomic<State> state_{State::Idle};  // an abort changes it while the writer looks
  Kind kind_ = Kind::None;
  FileWords words_;
  std::string target_;      // the name given, as typed
  WalkedName where_;        // what it led to
  bool exists_ = false;
  struct stat st_ {};
  std::string temp_name_;
  std::string write_path_;
  int fd_ = -1;
  bool replaces_ = false;
  mode_t old_mode_ = 0;
  uid_t old_uid_ = 0;
  gid_t old_gid_ = 0;
  std::string old_list_;    // the replaced file's access list
  uint64_t size_ = 0;
  bool size_known_ = true;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

}  // namespace zfiles
