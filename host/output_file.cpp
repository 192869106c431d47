// Temporary name, rename and removal of the files the host writes.
#include "host/output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/stop_signals.h"

namespace zhost {
namespace {

std::string dir_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a name stands for: symlinks followed to their last link, even a dangling one (its
// target is then the file to make). Loops give ELOOP.
bool follow_links(const std::string& path, std::string* out, int* error) {
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *out = p;
      return true;
    }
    char target[PATH_MAX];
    const ssize_t n = readlink(p.c_str(), target, sizeof target - 1);
    if (n < 0) {
      *error = errno;
      return false;
    }
    target[n] = '\0';
    p = target[0] == '/' ? std::string(target) : dir_of(p) + "/" + target;
  }
  *error = ELOOP;
  return false;
}

void sync_dir(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Device and inode of an existing file (standard input for "-").
bool identity(const std::string& path, dev_t* dev, ino_t* ino) {
  struct stat st;
  if ((path == "-" ? fstat(STDIN_FILENO, &st) : stat(path.c_str(), &st)) != 0) return false;
  *dev = st.st_dev;
  *ino = st.st_ino;
  return true;
}

std::string describe(const RunFile& f) {
  if (f.path == "-") return f.option + " - (standard input)";
  return f.option + " " + f.path;
}

}  // namespace

std::string resolved_path(const std::string& path) {
  std::string p = path;
  int err = 0;
  if (!follow_links(path, &p, &err)) p = path;
  const std::string dir = dir_of(p);
  char real[PATH_MAX];
  if (!realpath(dir.c_str(), real)) return p;
  const std::string r = real;
  return (r == "/" ? r : r + "/") + base_of(p);
}

bool check_distinct_files(const std::vector<RunFile>& files, std::string* error) {
  for (size_t i = 0; i < files.size(); ++i) {
    for (size_t j = i + 1; j < files.size(); ++j) {
      const RunFile& a = files[i];
      const RunFile& b = files[j];
      if (!a.written && !b.written) continue;
      if (a.path.empty() || b.path.empty()) continue;
      dev_t da = 0, db = 0;
      ino_t ia = 0, ib = 0;
      const bool ea = identity(a.path, &da, &ia), eb = identity(b.path, &db, &ib);
      bool same;
      if (ea && eb) {
        same = da == db && ia == ib;
      } else if (!ea && !eb && a.path != "-" && b.path != "-") {
        same = resolved_path(a.path) == resolved_path(b.path);  // two new files of one name
      } else {
        same = false;
      }
      if (!same) continue;
      const RunFile& w = a.written ? a : b;
      const RunFile& o = a.written ? b : a;
      *error = describe(w) + " and " + describe(o) + " are the same file: writing " + w.option +
               " would destroy " + (o.written ? "the other" : "the input") +
               "; give it another name";
      return false;
    }
  }
  return true;
}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::prepare(const std::string& target, const std::string& what, std::string* error) {
  target_ = target;
  what_ = what;
  int err = 0;
  if (!follow_links(target, &final_, &err)) {
    *error = "cannot write the " + what + " to " + target + ": " + strerror(err);
    return false;
  }
  struct stat st;
  if (stat(final_.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      // A device takes the bytes where it is; it is never replaced by a rename.
      in_place_ = true;
      return true;
    }
    // A file its owner made read-only stays protected, as when it was written in place.
    if (access(final_.c_str(), W_OK) != 0) {
      *error = "cannot write the " + what + " to " + target + ": " + strerror(errno);
      return false;
    }
    replaces_ = true;
  }
  // Hidden, named after the target and this process, so a file left by a killed render is
  // recognisable and two renders never share one.
  static unsigned counter = 0;
  const std::string dir = dir_of(final_);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = dir + "/." + base_of(final_) + ".zelvo-render-" +
                             std::to_string(getpid()) + "-" + std::to_string(counter++) + ".tmp";
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      *error = "cannot write the " + what + " to " + target + ": cannot make a temporary file in " +
               dir + ": " + strerror(errno);
      return false;
    }
    close(fd);
    temp_ = name;
    add_abort_removal(temp_.c_str(), discard_note().c_str());
    return true;
  }
  *error = "cannot write the " + what + " to " + target + ": no free temporary name in " + dir;
  return false;
}

bool OutputFile::write_all(const void* data, size_t size, std::string* error) {
  const int fd = open(write_path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot write the " + what_ + " to " + target_ + ": " + strerror(errno);
    return false;
  }
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = "cannot write the " + what_ + " to " + target_ + ": " + strerror(n < 0 ? errno : EIO);
      close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0) {
    *error = "cannot write the " + what_ + " to " + target_ + ": " + strerror(errno);
    return false;
  }
  return true;
}

bool OutputFile::commit(std::string* error) {
  if (in_place_) {
    struct stat st;
    if (stat(final_.c_str(), &st) == 0) size_ = static_cast<uint64_t>(st.st_size);
    committed_ = true;
    return true;
  }
  if (temp_.empty() || committed_) return committed_;
  // The bytes reach the disk before the name moves, so a crash leaves the old file or the new.
  const int fd = open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fsync(fd) != 0 || fstat(fd, &st) != 0) {
    *error = "cannot finish the " + what_ + " " + target_ + ": " + strerror(errno);
    if (fd >= 0) close(fd);
    discard();
    return false;
  }
  close(fd);
  if (rename(temp_.c_str(), final_.c_str()) != 0) {
    *error = "cannot put the " + what_ + " in place as " + target_ + ": " + strerror(errno);
    discard();
    return false;
  }
  remove_abort_removal(temp_.c_str());
  sync_dir(dir_of(final_));
  size_ = static_cast<uint64_t>(st.st_size);
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  committed_ = true;
  return true;
}

bool OutputFile::discard() {
  if (committed_ || temp_.empty()) return false;
  remove_abort_removal(temp_.c_str());
  const bool removed = unlink(temp_.c_str()) == 0;
  temp_.clear();
  return removed;
}

std::string OutputFile::discard_note() const {
  return "removed the unfinished " + what_ + "; " + target_ +
         (replaces_ ? " is as it was" : " was not made");
}

bool OutputFile::name_holds_it() const {
  if (!committed_) return false;
  if (in_place_) return true;
  struct stat st;
  return stat(final_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
}

}  // namespace zhost
