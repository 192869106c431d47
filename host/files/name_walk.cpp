// Names resolved component by component, each link judged where it lies.
#include "host/files/name_walk.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <deque>

#include "host/files/file_names.h"

namespace zfiles {
namespace {

const long kProcMagic = 0x9fa0;  // PROC_SUPER_MAGIC
const int kMaxLinks = 40;        // as the kernel's own limit

std::deque<std::string> components(const std::string& path) {
  std::deque<std::string> parts;
  size_t at = 0;
  while (at < path.size()) {
    const size_t slash = path.find('/', at);
    const size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > at) parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

std::string joined(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder == ".") return name;
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// A link of /proc that opens a process's file rather than naming one (/proc/PID/fd/N, cwd,
// root): its text is a description ("pipe:[12]", "/a/b (deleted)") or a path the kernel does not
// walk. /proc/self and its like are plain links to other names of /proc.
bool magic_link(int folder, const std::string& text) {
  struct statfs fs;
  return fstatfs(folder, &fs) == 0 && fs.f_type == kProcMagic &&
         (text.empty() || text[0] == '/' || text.find(':') != std::string::npos);
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

void Fd::reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

namespace {

bool walk(const std::string& path, WalkedName* out, int* err, std::string* planted, int depth) {
  *out = WalkedName();
  auto fail = [err](int e) {
    *err = e;
    return false;
  };
  if (path.empty()) return fail(ENOENT);
  std::deque<std::string> parts = components(path);
  bool must_be_folder = path.back() == '/';
  Fd cur(open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!cur.ok()) return fail(errno);
  std::string shown = path[0] == '/' ? "/" : ".";
  int links = 0;
  while (!parts.empty()) {
    const std::string part = parts.front();
    parts.pop_front();
    const bool last = parts.empty();
    if (part == "." || part == "..") {
      if (last) return fail(EISDIR);
      if (part == "..") {
        Fd up(openat(cur.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!up.ok()) return fail(errno);
        cur = std::move(up);
        shown = joined(shown, "..");
      }
      continue;
    }
    Fd fd(openat(cur.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.ok()) {
      if (errno == ENOENT && last && !must_be_folder) {
        out->name = part;
        break;
      }
      // The folder the file would be made in, which is missing, for messages.
      out->folder_shown = joined(shown, part);
      for (size_t i = 0; i + 1 < parts.size(); ++i) out->folder_shown = joined(out->folder_shown, parts[i]);
      return fail(errno);
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return fail(errno);
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return fail(ELOOP);
      const std::string link_shown = joined(shown, part);
      struct stat folder;
      if (planted && st.st_uid != geteuid() && fstat(cur.get(), &folder) == 0 &&
          (folder.st_mode & (S_IWGRP | S_IWOTH)) && st.st_uid != folder.st_uid) {
        const std::string in = shown == "." ? "the current folder" : shown;
        *planted = link_shown + " is a symbolic link owned by " + user_name(st.st_uid) +
                   " in a folder others may write (" + in + "); not following it, as only your "
                   "own links or the folder owner's are followed there";
        return fail(EACCES);
      }
      char text[PATH_MAX];
      const ssize_t n = readlinkat(fd.get(), "", text, sizeof text - 1);
      if (n < 0) return fail(errno);
      const std::string target(text, static_cast<size_t>(n));
      if (target.empty()) return fail(ENOENT);
      if (magic_link(cur.get(), target)) {
        Fd opened(openat(cur.get(), part.c_str(), O_PATH | O_CLOEXEC));
        if (!opened.ok()) return fail(errno);
        struct stat ost;
        if (fstat(opened.get(), &ost) != 0) return fail(errno);
        if (S_ISDIR(ost.st_mode) && !last) {  // /proc/self/cwd/...: on from that folder
          cur = std::move(opened);
          shown = link_shown;
          continue;
        }
        if (!last) return fail(S_ISDIR(ost.st_mode) ? EISDIR : ENOTDIR);
        // A file that a name still reaches is walked to by that name, its links judged; one
        // that none does (a pipe, a deleted file, a folder hidden since) is the descriptor's alone.
        WalkedName named;
        int named_err = 0;
        if (depth < kMaxLinks && target[0] == '/' &&
            walk(target, &named, &named_err, planted, depth + 1) && named.exists &&
            same_file(named.st, ost)) {
          *out = std::move(named);
        } else if (planted && !planted->empty()) {
          return fail(named_err);
        } else {
          *out = WalkedName();
        }
        out->via_descriptor = true;
        out->object = std::move(opened);
        out->object_st = ost;
        return true;
      }
      std::deque<std::string> more = components(target);
      parts.insert(parts.begin(), more.begin(), more.end());
      if (target[0] == '/') {
        Fd root(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!root.ok()) return fail(errno);
        cur = std::move(root);
        shown = "/";
      }
      if (last && target.back() == '/') must_be_folder = true;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (last) return fail(EISDIR);
      cur = std::move(fd);
      shown = joined(shown, part);
      continue;
    }
    if (!last) return fail(ENOTDIR);
    if (must_be_folder) return fail(ENOTDIR);
    out->name = part;
    out->exists = true;
    out->st = st;
    break;
  }
  if (out->name.empty()) return fail(EISDIR);  // "/" alone
  out->folder = std::move(cur);
  out->folder_shown = shown;
  return true;
}

}  // namespace

bool walk_name(const std::string& path, WalkedName* out, int* err, std::string* planted) {
  return walk(path, out, err, planted, 0);
}

}  // namespace zfiles
