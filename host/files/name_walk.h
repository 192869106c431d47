// A name a program writes to, resolved one component at a time from folder descriptors it holds,
// so every symbolic link met on the way (folder links included) is judged in the folder that
// holds it, and what the name reached cannot be swapped for something else afterwards: the final
// folder is kept open, and the file is made, checked, renamed and removed only through it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace zfiles {

// A descriptor closed with its owner.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Where a name leads.
struct WalkedName {
  // The folder that holds the final name (O_PATH: fine for *at calls, not for fsync or a
  // listing; open "." through it for those), and that folder as messages name it.
  Fd folder;
  std::string folder_shown;
  std::string name;           // the final name in it
  bool exists = false;        // something is there under that name (never a link)
  struct stat st {};          // what is there
  // A process's descriptor link (/dev/stdout, /proc/PID/fd/N, a link to one) was met: the file
  // may be a descriptor's, reached by no name (a pipe, a deleted file). `object` is then what
  // the link opens (O_PATH), and `folder` is not set when no name reaches it.
  bool via_descriptor = false;
  Fd object;
  struct stat object_st {};
};

// Resolves `path`. A symbolic link in a folder that others than its owner may write (group- or
// world-writable: a shared project folder, /tmp) is followed only if it belongs to the user
// running the program or to that folder's owner; another is refused with *planted saying which
// link, where and whose (the rule the kernel's protected_symlinks applies in sticky
// world-writable folders only, and only when turned on). False with *err (an errno; EACCES for a
// planted link, ELOOP past 40 links, EISDIR for a name that ends in a folder) and *planted set
// when a link was refused; when a folder on the way is missing, out->folder_shown names the one the file
// would be made in.
bool walk_name(const std::string& path, WalkedName* out, int* err, std::string* planted);

}  // namespace zfiles
