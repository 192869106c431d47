// Temporary files, renames and removals of the files the host writes.
#include "host/output_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/run_files.h"

namespace zhost {
namespace {

const char kTempMark[] = ".zelvo-render-";

// The start of the temporary name that process `pid` makes for `final_name`: where the name is
// cut depends on the length of the pid.
std::string temp_stem(const std::string& final_name, long name_max, pid_t pid) {
  return zfiles::temp_stem(final_name, kTempMark, name_max, pid);
}

// A number as this program writes it in a temporary name: digits, no leading zero. -1 if not.
long name_number(const std::string& text, size_t max_digits) {
  if (text.empty() || text.size() > max_digits || (text[0] == '0' && text.size() > 1) ||
      text.find_first_not_of("0123456789") != std::string::npos)
    return -1;
  return strtol(text.c_str(), nullptr, 10);
}

// The pid in a temporary name this program makes for `final_name`
// (".NAME.zelvo-render-PID-N.tmp", NAME cut as that pid's length cuts it), 0 if `entry` is not
// one, character for character.
pid_t temp_owner(const std::string& entry, const std::string& final_name, long name_max) {
  const size_t mark = entry.rfind(kTempMark);
  if (mark == std::string::npos || entry.size() < 4 ||
      entry.compare(entry.size() - 4, 4, ".tmp") != 0)
    return 0;
  const size_t start = mark + strlen(kTempMark);
  if (start > entry.size() - 4) return 0;
  const std::string rest = entry.substr(start, entry.size() - 4 - start);
  const size_t dash = rest.find('-');
  if (dash == std::string::npos) return 0;
  const long pid = name_number(rest.substr(0, dash), 10);
  const long n = name_number(rest.substr(dash + 1), 4);  // the count runs to 9999
  if (pid <= 0 || pid > INT32_MAX || n < 0) return 0;
  const std::string stem = temp_stem(final_name, name_max, static_cast<pid_t>(pid));
  return entry.compare(0, stem.size(), stem) == 0 ? static_cast<pid_t>(pid) : 0;
}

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

// Whether `folder` (a real path) is a process's folder of open descriptors: /proc/PID/fd or
// /proc/PID/task/TID/fd.
bool descriptor_folder(const std::string& folder) {
  auto number_then = [&folder](size_t at, const char* rest) {
    const size_t end = folder.find_first_not_of("0123456789", at);
    return end != at && end != std::string::npos && folder.compare(end, std::string::npos, rest) == 0;
  };
  const std::string proc = "/proc/";
  if (folder.compare(0, proc.size(), proc) != 0) return false;
  if (number_then(proc.size(), "/fd")) return true;
  const size_t task = folder.find("/task/", proc.size());
  return task != std::string::npos && number_then(proc.size(), folder.substr(task).c_str()) &&
         number_then(task + 6, "/fd");
}

// Whether `name` reaches its file through a process's descriptor link (/dev/stdout,
// /proc/self/fd/1, /dev/fd/1, or a link to one of them) rather than by a name in a folder.
bool through_descriptor_link(const std::string& name) {
  std::string p = name;
  for (int hops = 0; hops < 40; ++hops) {
    char real[PATH_MAX];
    if (realpath(dir_of(p).c_str(), real) && descriptor_folder(real)) return true;
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    char link[PATH_MAX];
    const ssize_t n = readlink(p.c_str(), link, sizeof link - 1);
    if (n <= 0) return false;
    link[n] = '\0';
    p = link[0] == '/' ? std::string(link) : dir_of(p) + "/" + link;
  }
  return false;
}

// A group's name for messages, or its number.
std::string group_name(gid_t gid) {
  group entry, *found = nullptr;
  char buffer[4096];
  if (getgrgid_r(gid, &entry, buffer, sizeof buffer, &found) == 0 && found) return entry.gr_name;
  return std::to_string(gid);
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

}  // namespace

OutputFile::~OutputFile() {
  discard();
  close_fd();
  if (dir_fd_ >= 0) close(dir_fd_);
}

void OutputFile::close_fd() {
  if (fd_ >= 0) close(fd_);
  if (place_fd_ >= 0) close(place_fd_);
  fd_ = place_fd_ = -1;
}

bool OutputFile::check(const std::string& target, const std::string& what, std::string* error) {
  target_ = target;
  what_ = what;
  const std::string cannot = "cannot write the " + what + " to " + target + ": ";
  std::string file, planted;
  int err = 0;
  if (!follow_links(target, &file, &err, &planted)) {
    *error = cannot + (planted.empty() ? std::string(strerror(err)) : planted);
    return false;
  }
  // The host's own standard output, named through its descriptor (a link to /dev/stdout too), is
  // written in place: from its start, since the movie is finished by seeking back, so only an
  // empty file or a device can take it without losing bytes. Never renamed over: what such a
  // link leads to is the descriptor's file, by a name that may be gone ("f (deleted)").
  struct stat st, out;
  if (stat(target.c_str(), &st) == 0 && fstat(STDOUT_FILENO, &out) == 0 &&
      st.st_dev == out.st_dev && st.st_ino == out.st_ino && through_descriptor_link(target)) {
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY) {
      *error = cannot + "standard output is not open for writing";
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
    stdout_ = in_place_ = true;
    state_ = State::Checked;
    return true;
  }
  if (stat(file.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      // A device takes the bytes where it is; it is never replaced by a rename.
      in_place_ = true;
      device_ = file;
      state_ = State::Checked;
      return true;
    }
    // A file its owner made read-only stays protected, as when it was written in place.
    if (access(file.c_str(), W_OK) != 0) {
      *error = cannot + strerror(errno);
      return false;
    }
    replaces_ = true;
    old_mode_ = st.st_mode & 07777;
    old_uid_ = st.st_uid;
    old_gid_ = st.st_gid;
  }
  folder_ = dir_of(file);
  final_name_ = base_of(file);
  dir_fd_ = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0) {
    *error = cannot + "cannot make a temporary file in " + folder_ + ": " + strerror(errno);
    return false;
  }
  // A name the folder cannot hold fails the rename, once the whole movie is made: found now.
  const long name_max = fpathconf(dir_fd_, _PC_NAME_MAX);
  if (name_max > 0 && final_name_.size() > static_cast<size_t>(name_max)) {
    *error = cannot + strerror(ENAMETOOLONG);
    return false;
  }
  if (faccessat(dir_fd_, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    *error = cannot + "cannot make a temporary file in " + folder_ + ": " + strerror(errno);
    return false;
  }
  // In a folder with the sticky bit (/tmp) only the file's owner, the folder's or root may rename
  // over it: found now, not once the whole movie is made.
  struct stat folder;
  if (replaces_ && geteuid() != 0 && old_uid_ != geteuid() && fstat(dir_fd_, &folder) == 0 &&
      (folder.st_mode & S_ISVTX) && folder.st_uid != geteuid()) {
    *error = cannot + "it belongs to another user, and in " + folder_ + " (a folder with the "
             "sticky bit) only its owner may replace it";
    return false;
  }
  state_ = State::Checked;
  return true;
}

bool OutputFile::prepare(std::string* error, std::vector<std::string>* warnings) {
  if (state_ != State::Checked) return state_ == State::Prepared;
  const std::string cannot = "cannot write the " + what_ + " to " + target_ + ": ";
  auto lock = lock_files_against_abort();  // an abort sees the file made and registered, or none
  if (stdout_) {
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
        close_fd();
        return false;
      }
    } else {
      fd_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    }
  } else if (in_place_) {
    fd_ = open(device_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  } else {
    // Hidden, named after the target and this process, so a file left by a killed render is
    // recognisable and two renders never share one; the target's part is cut to fit the
    // folder's name limit.
    long name_max = fpathconf(dir_fd_, _PC_NAME_MAX);
    if (name_max <= 0) name_max = 255;
    const std::string tail = std::to_string(getpid()) + "-";
    const std::string stem = temp_stem(final_name_, name_max, getpid());
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
      const std::string name = stem + tail + std::to_string(counter++ % 10000) + ".tmp";
      fd_ = openat(dir_fd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd_ >= 0) temp_name_ = name;
      else if (errno != EEXIST) break;
    }
    if (fd_ >= 0 && warnings) {
      // Files an earlier render of this target left when it was killed: regular files by the
      // exact name such a render makes, whose process is gone. A render that has just renamed
      // its file over the target leaves its old name in the listing read before; the file is
      // compared with the target once its process is known gone, so nothing renames it since.
      const int scan = dup(dir_fd_);
      if (DIR* d = scan >= 0 ? fdopendir(scan) : nullptr) {
        rewinddir(d);
        while (dirent* e = readdir(d)) {
          const std::string entry = e->d_name;
          const pid_t owner = temp_owner(entry, final_name_, name_max);
          if (owner <= 0 || owner == getpid() || kill(owner, 0) == 0 || errno != ESRCH) continue;
          struct stat left;
          if (fstatat(dir_fd_, e->d_name, &left, AT_SYMLINK_NOFOLLOW) != 0 ||
              !S_ISREG(left.st_mode))
            continue;
          struct stat now;
          if (fstatat(dir_fd_, final_name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
              now.st_dev == left.st_dev && now.st_ino == left.st_ino)
            continue;
          warnings->push_back(folder_ + "/" + e->d_name + " was left by an earlier render of " +
                              target_ + " that did not finish (its process is gone); remove it "
                              "if nothing else uses it");
        }
        closedir(d);
      } else if (scan >= 0) {
        close(scan);
      }
    }
  }
  if (fd_ < 0) {
    *error = cannot + (in_place_ ? std::string() : "cannot make a temporary file in " + folder_ + ": ") +
             strerror(errno);
    return false;
  }
  struct stat st, via;
  fstat(fd_, &st);
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  write_path_ = "/proc/self/fd/" + std::to_string(fd_);
  state_ = State::Prepared;
  add_abort_cleanup(this);
  if (stat(write_path_.c_str(), &via) != 0 || via.st_dev != dev_ || via.st_ino != ino_) {
    *error = cannot + "the file cannot be reached through " + write_path_ + " (is /proc mounted?)";
    discard_locked();
    return false;
  }
  return true;
}

bool OutputFile::write_all(const void* data, size_t size, std::string* error) {
  const std::string cannot = "cannot write the " + what_ + " to " + target_ + ": ";
  if (state_ != State::Prepared) {
    *error = cannot + "it was not made";
    return false;
  }
  if (!in_place_ && ftruncate(fd_, 0) != 0) {
    *error = cannot + strerror(errno);
    return false;
  }
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(fd_, p + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      const std::string no_room = no_room_aside(err);
      *error = cannot + (no_room.empty() ? strerror(err) : no_room);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool OutputFile::temp_name_holds_it() const {
  struct stat st;
  return !temp_name_.empty() && fstatat(dir_fd_, temp_name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         st.st_dev == dev_ && st.st_ino == ino_;
}

bool OutputFile::commit(std::string* error, std::vector<std::string>* warnings) {
  if (state_ == State::Committed) return true;
  if (state_ != State::Prepared) {
    *error = "cannot finish the " + what_ + " " + target_ + ": it was not made";
    return false;
  }
  struct stat st;
  if (place_fd_ >= 0) return copy_into_standard_output(error);
  if (in_place_) {
    // A device needs no sync; how much it took is not known.
    size_known_ = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
    size_ = size_known_ ? static_cast<uint64_t>(st.st_size) : 0;
    auto lock = lock_files_against_abort();
    state_ = State::Committed;
    remove_abort_cleanup(this);
    return true;
  }
  // The replaced file's permissions, group and (as root) owner.
  const zfiles::KeptAttributes kept = zfiles::keep_attributes(
      fd_, replaces_ ? old_mode_ : (0666 & ~zfiles::current_umask()), replaces_, old_uid_, old_gid_);
  if (warnings) {
    if (kept.group_lost)
      warnings->push_back("the new " + what_ + " " + target_ + " could not be given the group " +
                          group_name(old_gid_) + " of the file it replaces (" +
                          strerror(kept.chown_error) + "): it has the group " +
                          group_name(kept.group) + ", with no group permissions");
    if (kept.owner_lost)
      warnings->push_back("the new " + what_ + " " + target_ + " could not be given the owner "
                          "of the file it replaces (" + strerror(kept.chown_error) + ")");
    if (kept.chmod_error)
      warnings->push_back("the new " + what_ + " could not be given its permissions: " +
                          std::string(strerror(kept.chmod_error)));
  }
  // The bytes reach the disk before the name moves, so a crash leaves the old file or the new.
  if (fsync(fd_) != 0 || fstat(fd_, &st) != 0) {
    *error = "cannot finish the " + what_ + " " + target_ + ": " + strerror(errno);
    return false;
  }
  auto lock = lock_files_against_abort();  // an abort tells of the rename whole, or not at all
  if (!temp_name_holds_it()) {
    *error = "cannot put the " + what_ + " in place as " + target_ + ": its temporary file " +
             folder_ + "/" + temp_name_ + " was removed or replaced by another program during "
             "the render";
    temp_name_.clear();  // what the name holds now is not this render's to remove
    return false;
  }
  if (renameat(dir_fd_, temp_name_.c_str(), dir_fd_, final_name_.c_str()) != 0) {
    *error = "cannot put the " + what_ + " in place as " + target_ + ": " + strerror(errno);
    return false;
  }
  state_ = State::Committed;
  remove_abort_cleanup(this);
  add_abort_note(target_ + " holds the new " + what_);
  lock.unlock();
  if (fsync(dir_fd_) != 0 && warnings)
    warnings->push_back("the folder " + folder_ + " could not be synced (" +
                        std::string(strerror(errno)) + "): the new " + what_ + " " + target_ +
                        " may not survive a system crash");
  size_ = static_cast<uint64_t>(st.st_size);
  close_fd();
  return true;
}

bool OutputFile::copy_into_standard_output(std::string* error) {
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
  // follows the file: the copy leaves the shared offset where it was, so it is moved here.
  if (!copy_whole(fd_, place_fd_) || fsync(place_fd_) != 0 ||
      lseek(place_fd_, static_cast<off_t>(size), SEEK_SET) < 0) {
    const int err = errno;
    *error = "cannot copy the finished " + what_ + " (" + std::to_string(size) + " bytes, made in " +
             aside_folder() + ") into " + shown_name() + ": " + strerror(err);
    struct stat place;
    if ((err == ENOSPC || err == EDQUOT) && fstat(place_fd_, &place) == 0 &&
        place.st_dev == aside.st_dev)
      *error += " (the " + what_ + " made aside is on the same filesystem, so that filesystem "
                "needs room for the " + what_ + " twice)";
    if (ftruncate(place_fd_, 0) == 0) place_written_ = false;  // discard tells what it holds
    return false;
  }
  size_ = size;
  state_ = State::Committed;
  remove_abort_cleanup(this);
  add_abort_note(shown_name() + " holds the new " + what_);
  close_fd();  // the copy aside is freed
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
  auto lock = lock_files_against_abort();
  return discard_locked();
}

std::string OutputFile::discard_locked() {
  if (state_ != State::Prepared) return std::string();
  state_ = State::Discarded;
  remove_abort_cleanup(this);
  const std::string as_it_was = target_ + (replaces_ ? " is as it was" : " was not made");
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
  } else if (in_place_) {
    // A device took what was written.
  } else if (temp_name_.empty()) {
    note = as_it_was;
  } else if (!temp_name_holds_it()) {
    note = "the temporary file " + folder_ + "/" + temp_name_ + " was replaced by another "
           "program and is left as it is; " + as_it_was;
  } else if (unlinkat(dir_fd_, temp_name_.c_str(), 0) == 0) {
    note = "removed the unfinished " + what_ + "; " + as_it_was;
  } else {
    note = "could not remove the unfinished " + what_ + " " + folder_ + "/" + temp_name_ + " (" +
           strerror(errno) + "): it is left; " + as_it_was;
  }
  close_fd();
  return note;
}

std::string OutputFile::on_abort() {
  if (state_ == State::Committed) return std::string();
  return discard_locked();
}

bool OutputFile::name_holds_it() const {
  if (state_ != State::Committed) return false;
  if (in_place_) return true;
  struct stat st;
  return fstatat(dir_fd_, final_name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         st.st_dev == dev_ && st.st_ino == ino_;
}

}  // namespace zhost
