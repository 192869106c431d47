// Telling the run's files apart: existing files by device and inode, files not yet made by their
// folder's device and inode and their name.
#include "host/run_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include "host/files/name_walk.h"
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
  zfiles::WalkedName where;
  int err = 0;
  if (!zfiles::walk_name(path, &where, &err, nullptr) || !where.folder.ok() ||
      fstat(where.folder.get(), &st) != 0)
    return false;
  id->dev = st.st_dev;
  id->ino = st.st_ino;
  id->name = where.name;
  return true;
}

std::string describe(const RunFile& f) {
  if (f.path == "-") return f.option + " - (standard input)";
  return f.option + " " + f.path;
}

}  // namespace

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
