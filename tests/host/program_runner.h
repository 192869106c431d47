// Runs zelvo-render as a user would, in a fresh folder per test, and reads its movies back with
// Debian's ffprobe / ffmpeg.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <utility>

#include "tests/excerpt.h"  // excerpt(text, limit)
#include "tests/time_limit.h"

namespace ztest {

struct Run {
  int status = -1;   // exit status
  std::string out;   // standard output and error together
};

// Standard output of `cmd` (shell text), run within the time limit of time_limit.h.
inline std::string shell_output(const std::string& cmd, int* status = nullptr) {
  Limited r = run_limited(cmd);
  if (status) *status = r.status();
  return std::move(r.out);
}

// `args` is shell text: quote paths with spaces. `before` may pipe into the program ("cat a |").
inline Run run_render(const std::string& args, const std::string& before = "") {
  Run r;
  r.out = shell_output(before + " " + ZELVO_RENDER_PROGRAM + " " + args + " 2>&1", &r.status);
  return r;
}

// One ffprobe entry of the first stream of a kind ("v" or "a"), e.g. "stream=r_frame_rate".
inline std::string probe(const std::string& movie, const char* stream, const std::string& entry) {
  std::string out = shell_output(std::string("ffprobe -v error -select_streams ") + stream +
                                 " -show_entries " + entry + " -of csv=p=0 '" + movie + "'");
  while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
  return out;
}

inline bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A fresh folder of its own for one test.
class ScratchDir {
 public:
  ScratchDir() {
    char tmpl[] = "/tmp/zelvo-host-XXXXXX";
    const char* d = mkdtemp(tmpl);
    EXPECT_NE(d, nullptr);
    made_ = d != nullptr;
    path_ = d ? d : "/tmp";
  }
  ~ScratchDir() {
    if (made_) shell_output("rm -rf '" + path_ + "'");  // never /tmp itself
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool made_ = false;
};

// A test with a fresh folder of its own (dir_): path(name) names a file in it.
class ScratchTest : public testing::Test {
 protected:
  std::string path(const std::string& name) const { return scratch_ / name; }
  ScratchDir scratch_;
  const std::string dir_ = scratch_.path();
};

}  // namespace ztest
