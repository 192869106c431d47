// Standard output's file for zelvo-render; every other file through the shared module.
#include "host/output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "host/run_files.h"

namespace zhost {
namespace {

// A file with no name, on the filesystem of the file `beside` is open on where that can be
// found (so the copy into it can stay in the filesystem), else in the temporary folder. -1 with
// *tried saying each folder tried and why no file could be made there.
int unnamed_file_beside(int beside, std::string* tried) {
  auto failed = [tried](const std::string& folder) {
    *tried += (tried->empty() ? "" : "; ") + folder + ": " + strerror(errno);
  };
  char path[PATH_MAX];
  const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(beside)).c_str(), path,
                             sizeof path - 1);
  if (n > 0 && path[0] == '/') {
    path[n] = '\0';
    const std::string folder = dir_of(path);
    const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    failed(folder);
  }
  const char* tmp = getenv("TMPDIR");
  if (tmp && *tmp && strcmp(tmp, "/tmp") != 0) {
    const int fd = open(tmp, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    failed(tmp);
  }
  int fd = open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // A filesystem without unnamed files: a name that is removed at once.
  char name[] = "/tmp/zelvo-render-XXXXXX";
  fd = mkostemp(name, O_CLOEXEC);
  if (fd >= 0) {
    unlink(name);
    return fd;
  }
  failed("/tmp");
  return -1;
}

// The whole of `from` written at the start of `to`. False with errno set.
bool copy_whole(int from, int to) {
  struct stat st;
  if (fstat(from, &st) != 0) return false;
  off_t in = 0, out = 0;
  while (in < st.st_size) {
    ssize_t n = copy_file_range(from, &in, to, &out, static_cast<size_t>(st.st_size - in), 0);
    if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
      char buffer[1 << 16];
      n = pread(from, buffer, sizeof buffer, in);
      if (n > 0) n = pwrite(to, buffer, static_cast<size_t>(n), out);
      if (n > 0) {
        in += n;
        out += n;
      }
    }
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
  }
  return true;
}

// Whether `place` holds exactly the `size` bytes of `made`. False with *why saying what differs.
bool holds_the_copy(int made, int place, uint64_t size, std::string* why) {
  struct stat st;
  if (fstat(place, &st) != 0) {
    *why = strerror(errno);
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) != size) {
    *why = "it holds " + std::to_string(st.st_size) + " bytes";
    return false;
  }
  const int flags = fcntl(place, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_WRONLY) return true;  // the size is all there is to see
  static char a[1 << 16], b[1 << 16];
  for (uint64_t at = 0; at < size;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof a, size - at));
    const ssize_t x = pread(made, a, want, static_cast<off_t>(at));
    const ssize_t y = pread(place, b, want, static_cast<off_t>(at));
    if (x < 0 || y < 0) {
      *why = strerror(errno);
      return false;
    }
    if (x != static_cast<ssize_t>(want) || y != x || memcmp(a, b, want) != 0) {
      *why = "its bytes differ from the movie's from byte " + std::to_string(at);
      return false;
    }
    at += want;
  }
  return true;
}

}  // namespace

OutputFile::~OutputFile() {
  discard();
  close_fds();
}

void OutputFile::close_fds() {
  if (fd_ >= 0) close(fd_);
  if (place_fd_ >= 0) close(place_fd_);
  fd_ = place_fd_ = -1;
}

bool OutputFile::check(const std::string& target, const std::string& what, std::string* error) {
  target_ = target;
  what_ = what;
  if (!file_.check(target, {"zelvo-render", what, "render"}, error)) return false;
  if (file_.kind() != zfiles::OutputFile::Kind::StandardOutput) return true;
  // The host's own standard output, named through its descriptor (a link to /dev/stdout too), is
  // written in place: from its start, since the movie is finished by seeking back, so only an
  // empty file or a device can take it without losing bytes. Never renamed over: what such a
  // link leads to is the descriptor's file, by a name that may be gone ("f (deleted)").
  const std::string cannot = "cannot write the " + what + " to " + target + ": ";
  struct stat out;
  if (fstat(STDOUT_FILENO, &out) != 0) {
    *error = cannot + strerror(errno);
    return false;
  }
  const int flags = fcntl(STDOUT_FILENO, F_GETFL);
  if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY) {
    *error = cannot + "standard output is not open for writing";
    return false;
  }
  if (S_ISBLK(out.st_mode)) {
    *error = cannot + "standard output is a block device; writing there would overwrite what the "
             "device holds, so only a file, a character device or a pipe takes the " + what;
    return false;
  }
  if (S_ISREG(out.st_mode) && flags >= 0 && (flags & O_APPEND)) {
    *error = cannot + "standard output is a file opened for appending (>>), and the " + what +
             " is written from the start of its file; give the file's name as the output instead";
    return false;
  }
  struct stat err;
  if (S_ISREG(out.st_mode) && fstat(STDERR_FILENO, &err) == 0 && err.st_dev == out.st_dev &&
      err.st_ino == out.st_ino) {
    *error = cannot + "standard error goes to the same file, so the program's messages would "
             "land in the " + what + "; send them elsewhere (2>FILE)";
    return false;
  }
  if (S_ISREG(out.st_mode) && out.st_size > 0) {
    *error = cannot + "standard output is a file that holds " + std::to_string(out.st_size) +
             " bytes, which the movie would overwrite; give the file's name as the output instead";
    return false;
  }
  stdout_ = true;
  state_ = State::Checked;
  return true;
}

bool OutputFile::prepare(std::string* error, std::vector<std::string>* warnings) {
  if (!stdout_) return file_.prepare(error, warnings);
  if (state_ != State::Checked) return state_ == State::Prepared;
  const std::string cannot = "cannot write the " + what_ + " to " + target_ + ": ";
  auto lock = lock_files_against_abort();  // an abort sees the file made and registered, or none
  struct stat out;
  if (fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode)) {
    // Written aside and copied in when finished: a failed or aborted render, whose writers may
    // still be running, never leaves a part of it in the user's file.
    place_fd_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    std::string tried;
    if (place_fd_ >= 0) fd_ = unnamed_file_beside(STDOUT_FILENO, &tried);
    if (place_fd_ >= 0 && fd_ < 0) {
      // Standard output's file is fine: the folders the movie is made in first are not.
      *error = cannot + "the " + what_ + " is made aside before it is copied into standard "
               "output's file, and no file could be made for it (" + tried + ")";
      close_fds();
      return false;
    }
  } else {
    fd_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  }
  if (fd_ < 0) {
    *error = cannot + strerror(errno);
    close_fds();
    return false;
  }
  write_path_ = "/proc/self/fd/" + std::to_string(fd_);
  struct stat st, via;
  if (fstat(fd_, &st) != 0 || stat(write_path_.c_str(), &via) != 0 || via.st_dev != st.st_dev ||
      via.st_ino != st.st_ino) {
    *error = cannot + "the file cannot be reached through " + write_path_ + " (is /proc mounted?)";
    close_fds();
    return false;
  }
  state_ = State::Prepared;
  add_abort_cleanup(this);
  return true;
}

bool OutputFile::write_all(const void* data, size_t size, std::string* error) {
  if (!stdout_) return file_.write_all(data, size, error);
  const std::string cannot = "cannot write the " + what_ + " to " + target_ + ": ";
  if (state_ != State::Prepared) {
    *error = cannot + "it was not made";
    return false;
  }
  if (place_fd_ >= 0 && ftruncate(fd_, 0) != 0) {
    *error = cannot + strerror(errno);
    return false;
  }
  if (const int err = zfiles::write_at_start(fd_, data, size)) {
    const std::string no_room = no_room_aside(err);
    *error = cannot + (no_room.empty() ? strerror(err) : no_room);
    return false;
  }
  return true;
}

bool OutputFile::commit(std::string* error, std::vector<std::string>* warnings) {
  if (!stdout_) return file_.commit(error, warnings);
  {
    auto lock = lock_files_against_abort();  // state_ and the descriptors change under it
    if (state_ == State::Committed) return true;
    if (state_ != State::Prepared) {
      *error = "cannot finish the " + what_ + " " + target_ + ": it was not made";
      return false;
    }
    if (place_fd_ < 0) {
      // A device or pipe took the movie as it was written; how much, it does not keep.
      struct stat st;
      size_known_ = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
      size_ = size_known_ ? static_cast<uint64_t>(st.st_size) : 0;
      state_ = State::Committed;
      remove_abort_cleanup(this);
      return true;
    }
  }
  return copy_into_standard_output(error);
}

bool OutputFile::copy_into_standard_output(std::string* error) {
  // Its own open of the file, so the lock is this process's and not that of the open file it
  // shares with whatever else writes to the same redirection: two renders into one file are
  // copied one after the other, and the second finds the first's movie there. It also reads the
  // copy back, which standard output's own open may not.
  const int locked = open(("/proc/self/fd/" + std::to_string(place_fd_)).c_str(), O_RDONLY | O_CLOEXEC);
  if (locked >= 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (flock(locked, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  struct Unlock {
    int fd;
    ~Unlock() {
      if (fd >= 0) close(fd);  // lets the lock go
    }
  } unlock{locked};
  // Held as a rename is: an abort that comes during the copy waits for it, then tells of the
  // whole movie in place; a partly copied one, which nothing can read, is never left.
  auto lock = lock_files_against_abort();
  struct stat aside, place;
  const uint64_t size = fstat(fd_, &aside) == 0 ? static_cast<uint64_t>(aside.st_size) : 0;
  // It was empty when the render started; bytes another program has put there since are its own,
  // and the copy, which starts at the file's start, would overwrite them.
  if (fstat(place_fd_, &place) == 0 && place.st_size > 0) {
    *error = "cannot copy the finished " + what_ + " into " + shown_name() + ": it now holds " +
             std::to_string(place.st_size) + " bytes that another program wrote there during the "
             "render, which the " + what_ + " would overwrite";
    return false;
  }
  place_written_ = true;
  // Whatever the same redirection writes next ({ zelvo-render ... /dev/stdout; echo; } > f)
  // follows the file: the copy leaves the shared offset where it was, so it is moved here, before
  // the file is read back, so a write that came before the move is seen.
  if (!copy_whole(fd_, place_fd_) || fsync(place_fd_) != 0 ||
      lseek(place_fd_, static_cast<off_t>(size), SEEK_SET) < 0) {
    const int err = errno;
    *error = "cannot copy the finished " + what_ + " (" + std::to_string(size) + " bytes, made in " +
             aside_folder() + ") into " + shown_name() + ": " + strerror(err);
    if ((err == ENOSPC || err == EDQUOT) && fstat(place_fd_, &place) == 0 &&
        place.st_dev == aside.st_dev)
      *error += " (the " + what_ + " made aside is on the same filesystem, so that filesystem "
                "needs room for the " + what_ + " twice)";
    if (ftruncate(place_fd_, 0) == 0) place_written_ = false;  // discard tells what it holds
    return false;
  }
  std::string why;
  if (!holds_the_copy(fd_, locked >= 0 ? locked : place_fd_, size, &why)) {
    // Not emptied: what the other program wrote is its own.
    *error = "another program wrote to " + shown_name() + " during the copy of the finished " +
             what_ + " into it (" + why + "): it does not hold the " + what_;
    place_written_ = false;
    state_ = State::Discarded;
    remove_abort_cleanup(this);
    return false;
  }
  size_ = size;
  state_ = State::Committed;
  remove_abort_cleanup(this);
  add_abort_note(shown_name() + " holds the new " + what_);
  close_fds();  // the copy aside is freed
  return true;
}

std::string OutputFile::aside_folder() const {
  if (place_fd_ < 0 || fd_ < 0) return std::string();
  // The file made aside has no name: its folder is what the link shows before "/#N (deleted)".
  char path[PATH_MAX];
  const ssize_t n =
      readlink(("/proc/self/fd/" + std::to_string(fd_)).c_str(), path, sizeof path - 1);
  if (n <= 0 || path[0] != '/') return "a temporary folder";
  return dir_of(std::string(path, static_cast<size_t>(n)));
}

std::string OutputFile::no_room_aside(int err) const {
  if ((err != ENOSPC && err != EDQUOT) || place_fd_ < 0) return std::string();
  return "no room in " + aside_folder() + " for the " + what_ + ", which is made there before it "
         "is copied into standard output's file: " + strerror(err);
}

std::string OutputFile::shown_name() const {
  return place_fd_ >= 0 ? "standard output's file (" + target_ + ")" : target_;
}

std::string OutputFile::discard() {
  if (!stdout_) return file_.discard();
  auto lock = lock_files_against_abort();
  return discard_locked();
}

std::string OutputFile::discard_locked(bool closing) {
  if (state_ != State::Prepared) {
    // A copy found overwritten by another program: left as it is, since the other program's bytes
    // are its own.
    if (state_ != State::Discarded || place_fd_ < 0) return std::string();
    const std::string note = shown_name() + " is left as it is: the copy of the " + what_ +
                             " with what another program wrote into it";
    if (closing) close_fds();
    return note;
  }
  state_ = State::Discarded;
  remove_abort_cleanup(this);
  std::string note;
  if (place_fd_ >= 0) {
    // Only a failed copy reached standard output's file, and it was emptied again unless that
    // failed too.
    if (place_written_ && ftruncate(place_fd_, 0) == 0) place_written_ = false;
    struct stat place;
    if (place_written_)
      note = shown_name() + " holds a part of the " + what_ + " that could not be removed (" +
             strerror(errno) + "); nothing can read it";
    else if (fstat(place_fd_, &place) == 0 && place.st_size > 0)
      note = shown_name() + " is left as another program wrote it";
    else
      note = shown_name() + " is empty, as it was";
  }
  if (closing) close_fds();
  return note;
}

std::string OutputFile::on_abort() {
  if (state_ == State::Committed) return std::string();
  return discard_locked(false);
}

}  // namespace zhost
