// Runs zelvo-render as a user would, in a fresh folder per test, and reads its movies back with
// Debian's ffprobe / ffmpeg.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>

namespace ztest {

struct Run {
  int status = -1;   // exit status
  std::string out;   // standard output and error together
};

inline std::string shell_output(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = pclose(p);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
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

// At most the first and last `limit` / 2 bytes of a long text, for a failure message: a runaway
// output must not turn into a log of gigabytes.
inline std::string excerpt(const std::string& text, size_t limit = 4000) {
  if (text.size() <= limit) return text;
  return text.substr(0, limit / 2) + "\n[... " + std::to_string(text.size() - limit) +
         " bytes left out ...]\n" + text.substr(text.size() - limit / 2);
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
    path_ = d ? d : "/tmp";
  }
  ~ScratchDir() { shell_output("rm -rf '" + path_ + "'"); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace ztest
