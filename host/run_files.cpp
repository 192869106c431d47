// Telling the run's files apart: existing files by device and inode, files not yet made by their
// folder's device and inode and their name.
#include "host/run_files.h"

#include <errno.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/preflight.h"

namespace zhost {
namespace {

struct Identity {
  bool exists = false;   // the file itself; otherwise its folder and name
  bool stream = false;   // not a regular file: what one reader takes, the other never sees
  dev_t dev = 0;
  ino_t ino = 0;
  std::string name;
  bool operator==(const Identity& o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && name == o.name;
  }
};

bool identity(const std::string& path, Identity* id) {
  struct stat st;
  if (stat_input(path, &st) == 0) {
    id->exists = true;
    id->stream = !S_ISREG(st.st_mode);
    id->dev = st.st_dev;
    id->ino = st.st_ino;
    return true;
  }
  if (path == "-") return false;
  std::string file;
  int err = 0;
  if (!follow_links(path, &file, &err)) return false;
  if (stat(dir_of(file).c_str(), &st) != 0) return false;
  id->dev = st.st_dev;
  id->ino = st.st_ino;
  id->name = base_of(file);
  return true;
}

// A user's name for messages, or their number.
std::string user_name(uid_t uid) {
  passwd entry, *found = nullptr;
  char buffer[4096];
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found) return entry.pw_name;
  return std::to_string(uid);
}

std::string describe(const RunFile& f) {
  if (f.path == "-") return f.option + " - (standard input)";
  return f.option + " " + f.path;
}

}  // namespace

std::string dir_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool follow_links(const std::string& path, std::string* out, int* error, std::string* planted) {
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *out = p;
      return true;
    }
    // The file is replaced by a rename in the folder readlink leads to, where the kernel's own
    // rule for planted links never looks: it is applied here, to group-writable folders too.
    struct stat folder;
    if (planted && st.st_uid != geteuid() && stat(dir_of(p).c_str(), &folder) == 0 &&
        (folder.st_mode & (S_IWGRP | S_IWOTH)) && st.st_uid != folder.st_uid) {
      const std::string in = dir_of(p) == "." ? "the current folder" : dir_of(p);
      *planted = p + " is a symbolic link owned by " + user_name(st.st_uid) + " in a folder "
                 "others may write (" + in + "); not following it, as only your own links or "
                 "the folder owner's are followed there";
      *error = EACCES;
      return false;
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

int standard_descriptor_named(const std::string& path) {
  if (path == "-" || path == "/dev/stdin") return 0;
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  for (const char* dir : {"/dev/fd/", "/proc/self/fd/"}) {
    const std::string prefix = dir;
    if (path.size() == prefix.size() + 1 && path.compare(0, prefix.size(), prefix) == 0 &&
        path.back() >= '0' && path.back() <= '2')
      return path.back() - '0';
  }
  return -1;
}

bool check_distinct_files(const std::vector<RunFile>& files, std::string* error) {
  for (size_t i = 0; i < files.size(); ++i) {
    for (size_t j = i + 1; j < files.size(); ++j) {
      const RunFile& a = files[i];
      const RunFile& b = files[j];
      if (a.path.empty() || b.path.empty()) continue;
      Identity ia, ib;
      if (!identity(a.path, &ia) || !identity(b.path, &ib) || !(ia == ib)) continue;
      if (!a.written && !b.written) {
        if (!ia.stream) continue;  // one regular file read twice: each read has its own offset
        *error = describe(a) + " and " + describe(b) + " are one stream: what one reads, the "
                 "other never sees; give each its own source";
        return false;
      }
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

}  // namespace zhost
