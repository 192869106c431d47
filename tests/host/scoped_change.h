// Changes to the system that a test makes for a while (a mount, a file attribute), undone whatever
// the test does.
#pragma once

#include <string>

#include "tests/host/program_runner.h"

namespace ztest {

// A change made by the shell command `make`, undone by `undo` when this goes (or at undo()) if
// it was made; each within 30 s.
class ScopedChange {
 public:
  ScopedChange(const std::string& make, const std::string& undo) : undo_(undo) {
    int status = -1;
    shell_output("timeout -k 5 30 " + make + " 2>&1", &status);
    made_ = status == 0;
  }
  ~ScopedChange() { undo(); }
  ScopedChange(const ScopedChange&) = delete;
  ScopedChange& operator=(const ScopedChange&) = delete;

  bool made() const { return made_; }
  void undo() {
    if (made_) shell_output("timeout -k 5 30 " + undo_ + " 2>&1");
    made_ = false;
  }

 private:
  std::string undo_;
  bool made_ = false;
};

// A small tmpfs (`size` as mount takes it, "1m") mounted on `dir`.
class Tmpfs : public ScopedChange {
 public:
  Tmpfs(const std::string& dir, const std::string& size)
      : ScopedChange("mount -t tmpfs -o size=" + size + " tmpfs '" + dir + "'",
                     "umount -l '" + dir + "'") {}
};

// The folder `from` bind-mounted on `to`.
class BindMount : public ScopedChange {
 public:
  BindMount(const std::string& from, const std::string& to)
      : ScopedChange("mount --bind '" + from + "' '" + to + "'", "umount -l '" + to + "'") {}
};

// A folder made immutable (chattr +i): nothing in it can be made, renamed or removed, even by
// root, while its files can still be written.
class Immutable : public ScopedChange {
 public:
  explicit Immutable(const std::string& dir)
      : ScopedChange("chattr +i '" + dir + "'", "chattr -i '" + dir + "'") {}
};

}  // namespace ztest
