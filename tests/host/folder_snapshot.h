// What a folder holds, to check that a render changed nothing but what it was asked to write.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "tests/host/program_fixture.h"

namespace ztest {

// Every name in a folder with its bytes ("-> target" for a link, "(special)" for the rest); the
// test's own logs (stderr.txt, err.txt) left out.
inline std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == ".." || name == "stderr.txt" || name == "err.txt") continue;
      const std::string path = dir + "/" + name;
      struct stat st;
      if (lstat(path.c_str(), &st) != 0) continue;
      if (S_ISLNK(st.st_mode)) {
        char target[4096];
        const ssize_t n = readlink(path.c_str(), target, sizeof target);
        files[name] = "-> " + std::string(target, n > 0 ? n : 0);
      } else {
        files[name] = S_ISREG(st.st_mode) ? zprog::slurp(path) : "(special)";
      }
    }
    closedir(d);
  }
  return files;
}

// Hidden temporary files of renders in the folder.
inline std::vector<std::string> leftovers(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& f : snapshot(dir))
    if (f.first[0] == '.' && zprog::contains(f.first, ".zelvo-render-")) names.push_back(f.first);
  return names;
}

}  // namespace ztest
