// The output file of zelvo-decode: a temporary file renamed into place, a device written in
// place, or standard output.
#include "host/decode/frames_output.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "host/files/file_names.h"

namespace zdecode {
namespace {

const char kTempMark[] = ".zelvo-decode-";

// The temporary file a stop signal must remove, reachable from the handler: the folder's
// descriptor and the name in it. Changed only with the stop signals blocked.
volatile sig_atomic_t g_temp_armed = 0;
int g_temp_dir = -1;
char g_temp_name[NAME_MAX + 1];

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Removes the unfinished file, then dies of the signal as if nothing had caught it.
void on_stop_signal(int sig) {
  if (g_temp_armed) unlinkat(g_temp_dir, g_temp_name, 0);
  signal(sig, SIG_DFL);
  raise(sig);  // delivered when the handler returns
}

void install_stop_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int sig : kStopSignals) {
    struct sigaction old;
    // A signal ignored from the start (nohup, a background job of a script) stays ignored.
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    for (int other : kStopSignals) sigaddset(&sa.sa_mask, other);
    sigaction(sig, &sa, nullptr);
  }
}

// Blocks the stop signals while it lives, so the handler sees the temporary file made and named,
// or not at all.
class StopSignalsBlocked {
 public:
  StopSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kStopSignals) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~StopSignalsBlocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A name in /dev or /proc that leads to this process's standard output (/dev/stdout, /dev/fd/1).
bool names_standard_output(const std::string& name) {
  struct stat st, out;
  return (name.rfind("/dev/", 0) == 0 || name.rfind("/proc/", 0) == 0) &&
         stat(name.c_str(), &st) == 0 && fstat(STDOUT_FILENO, &out) == 0 && same_file(st, out);
}

}  // namespace

FramesOutput::FramesOutput(const std::string& name) {
  stdout_ = name.empty() || name == "-" || names_standard_output(name);
  target_ = stdout_ ? "standard output" : name;
}

FramesOutput::~FramesOutput() {
  discard();
  if (dir_fd_ >= 0) close(dir_fd_);
}

bool FramesOutput::is_the_movie(const struct stat& movie) const {
  struct stat st;
  if (stdout_) return fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode) && same_file(st, movie);
  return stat(target_.c_str(), &st) == 0 && same_file(st, movie);
}

bool FramesOutput::planted_link(std::string* error) const {
  if (stdout_) return false;
  std::string file, planted;
  int err = 0;
  if (zfiles::follow_links(target_, &file, &err, &planted) || planted.empty()) return false;
  *error = "cannot write the frames to " + target_ + ": " + planted;
  return true;
}

bool FramesOutput::open(std::string* error) {
  const std::string cannot = "cannot write the frames to " + target_ + ": ";
  if (stdout_) {
    in_place_ = true;
    fd_ = STDOUT_FILENO;
    return true;
  }
  // A link another user planted in a folder others may write is not followed: it could lead the
  // rename to replace any file of the user running this.
  int err = 0;
  std::string planted;
  if (!zfiles::follow_links(target_, &file_, &err, &planted)) {
    *error = cannot + (planted.empty() ? std::string(strerror(err)) : planted);
    return false;
  }
  struct stat st;
  if (stat(file_.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      *error = cannot + strerror(EISDIR);
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      // A device or a FIFO takes the bytes where it is; it is never replaced.
      fd_ = ::open(file_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (fd_ < 0) {
        *error = cannot + strerror(errno);
        return false;
      }
      in_place_ = true;
      return true;
    }
    // A file its owner made read-only stays protected, as when it is written in place.
    if (access(file_.c_str(), W_OK) != 0) {
      *error = cannot + strerror(errno);
      return false;
    }
    replaces_ = true;
    old_mode_ = st.st_mode & 07777;
    old_uid_ = st.st_uid;
    old_gid_ = st.st_gid;
  } else if (errno != ENOENT) {
    *error = cannot + strerror(errno);
    return false;
  }
  folder_ = zfiles::dir_of(file_);
  final_name_ = zfiles::base_of(file_);
  dir_fd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0) {
    *error = cannot + strerror(errno);
    return false;
  }
  long name_max = fpathconf(dir_fd_, _PC_NAME_MAX);
  if (name_max <= 0 || name_max > NAME_MAX) name_max = NAME_MAX;
  if (final_name_.size() > static_cast<size_t>(name_max)) {
    *error = cannot + strerror(ENAMETOOLONG);
    return false;
  }
  // In a folder with the sticky bit (/tmp) only the file's owner, the folder's or root may rename
  // over it: found now, not once every frame is written.
  struct stat folder;
  if (replaces_ && geteuid() != 0 && st.st_uid != geteuid() && fstat(dir_fd_, &folder) == 0 &&
      (folder.st_mode & S_ISVTX) && folder.st_uid != geteuid()) {
    *error = cannot + "it belongs to another user, and in " + folder_ +
             " (a folder with the sticky bit) only its owner may replace it";
    return false;
  }

  // Hidden, named after the target and this process, the target's part cut to leave room for
  // the rest within the folder's name limit.
  install_stop_handlers();
  const std::string stem = zfiles::temp_stem(final_name_, kTempMark, name_max, getpid()) +
                           std::to_string(getpid()) + "-";
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    const std::string name = stem + std::to_string(counter++ % 10000) + ".tmp";
    if (name.size() > static_cast<size_t>(name_max)) {
      errno = ENAMETOOLONG;
      break;
    }
    StopSignalsBlocked blocked;
    memcpy(g_temp_name, name.c_str(), name.size() + 1);
    g_temp_dir = dir_fd_;
    fd_ = openat(dir_fd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      g_temp_armed = 1;
      temp_name_ = name;
    } else if (errno != EEXIST) {
      break;
    }
  }
  if (fd_ < 0) {
    *error = cannot + "cannot make a temporary file in " + folder_ + ": " + strerror(errno);
    return false;
  }
  return true;
}

bool FramesOutput::write_all(const void* data, size_t size, std::string* error) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd_, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = "cannot write the frames to " + target_ + ": " + strerror(n < 0 ? errno : EIO);
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool FramesOutput::commit(std::string* error, std::vector<std::string>* warnings) {
  if (fd_ < 0) return false;
  if (in_place_) {
    if (fd_ == STDOUT_FILENO) return true;
    const int r = close(fd_);
    fd_ = -1;
    if (r != 0) *error = "cannot write the frames to " + target_ + ": " + strerror(errno);
    return r == 0;
  }
  // The permissions, group and (as root) owner of the file it replaces.
  const zfiles::KeptAttributes kept = zfiles::keep_attributes(
      fd_, replaces_ ? old_mode_ : (0666 & ~zfiles::current_umask()), replaces_, old_uid_, old_gid_);
  if (kept.group_lost)
    warnings->push_back(target_ + " could not keep the group of the file it replaces (" +
                        strerror(kept.chown_error) + "): it has no group permissions");
  if (kept.owner_lost)
    warnings->push_back(target_ + " could not keep the owner of the file it replaces (" +
                        strerror(kept.chown_error) + ")");
  if (kept.chmod_error)
    warnings->push_back(target_ + " could not be given its permissions: " + strerror(kept.chmod_error));
  struct stat made;
  // The bytes reach the disk before the name moves, so a crash leaves the old file or the new.
  if (fsync(fd_) != 0 || fstat(fd_, &made) != 0) {
    *error = "cannot write the frames to " + target_ + ": " + strerror(errno);
    return false;
  }
  struct stat named;
  if (fstatat(dir_fd_, temp_name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(named, made)) {
    *error = "cannot put the frames in place as " + target_ + ": their temporary file " + folder_ + "/" +
             temp_name_ + " was removed or replaced by another program";
    temp_name_.clear();  // what the name holds now is not ours to remove
    StopSignalsBlocked blocked;
    g_temp_armed = 0;
    return false;
  }
  {
    StopSignalsBlocked blocked;
    if (renameat(dir_fd_, temp_name_.c_str(), dir_fd_, final_name_.c_str()) != 0) {
      *error = "cannot put the frames in place as " + target_ + ": " + strerror(errno);
      return false;
    }
    g_temp_armed = 0;
    temp_name_.clear();
  }
  if (fsync(dir_fd_) != 0)
    warnings->push_back("the folder " + folder_ + " could not be synced (" + strerror(errno) +
                        "): " + target_ + " may not survive a system crash");
  close(fd_);
  fd_ = -1;
  return true;
}

std::string FramesOutput::discard() {
  if (fd_ < 0 && temp_name_.empty()) return std::string();
  std::string note;
  if (!temp_name_.empty()) {
    const std::string as_it_was = target_ + (replaces_ ? " is as it was" : " was not made");
    StopSignalsBlocked blocked;
    struct stat made, named;
    if (fstatat(dir_fd_, temp_name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
      note = as_it_was;  // removed already
    else if (fd_ >= 0 && fstat(fd_, &made) == 0 && !same_file(named, made))
      note = "their temporary file " + folder_ + "/" + temp_name_ + " was replaced by another program "
             "and is left as it is; " + as_it_was;
    else if (unlinkat(dir_fd_, temp_name_.c_str(), 0) == 0 || errno == ENOENT)
      note = as_it_was;
    else
      note = "could not remove the unfinished " + folder_ + "/" + temp_name_ + " (" + strerror(errno) +
             "); " + as_it_was;
    g_temp_armed = 0;
    temp_name_.clear();
  }
  if (fd_ >= 0 && fd_ != STDOUT_FILENO) close(fd_);
  fd_ = -1;
  return note;
}

}  // namespace zdecode
