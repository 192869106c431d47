// Running zelvo-render as a user would, for the tests that go through the program.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/ae/module_fixture.h"
#include "tests/host/program_runner.h"
#include "tests/host/started_program.h"
#include "tests/sanitizers.h"


namespace zprog {

struct Outcome {
  int status = -1;
  std::string out, err;
};

inline std::string slurp(const std::string& path) {
  std::string text;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
  }
  return text;
}

// Runs `sh -c` in `dir` with the program's name as $R, within the time limit of time_limit.h;
// standard output and error apart.
inline Outcome run_shell(const std::string& dir, const std::string& script) {
  const std::string err = dir + "/stderr.txt";
  const std::string cmd = "cd '" + dir + "' && R='" ZELVO_RENDER_PROGRAM "'; export R; ( " + script +
                          " ) 2>'" + err + "'";
  Outcome r;
  ztest::Limited ran = ztest::run_limited(cmd);
  r.out = std::move(ran.out);
  r.status = ran.status();
  r.err = slurp(err);
  unlink(err.c_str());
  return r;
}

// Frames ffprobe counts by decoding the whole video track, after any error it reports; at most an
// excerpt of that.
inline std::string frames_in(const std::string& movie) {
  std::string out = ztest::shell_output("ffprobe -v error -count_frames -select_streams v "
                                        "-show_entries stream=nb_read_frames -of csv=p=0 '" +
                                        movie + "' 2>&1");
  while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
  return ztest::excerpt(out);  // an error for every frame of a long movie makes a long text
}

// Whether ffmpeg decodes every frame of the movie without an error.
inline bool decodes_cleanly(const std::string& movie) {
  int status = -1;
  const std::string out = ztest::shell_output(
      "ffmpeg -nostdin -v error -xerror -i '" + movie + "' -f null - 2>&1", &status);
  return status == 0 && out.empty();
}

inline void write_bytes(const std::string& path, size_t size, unsigned char value = 0x40) {
  std::vector<unsigned char> bytes(size, value);
  FILE* f = fopen(path.c_str(), "wb");
  if (size) fwrite(bytes.data(), 1, size, f);
  fclose(f);
}

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// zelvo-render's path followed by `args`, for ztest::start_program and ztest::Child.
inline std::vector<std::string> render_args(std::vector<std::string> args) {
  args.insert(args.begin(), ZELVO_RENDER_PROGRAM);
  return args;
}

// Starts the program with standard input from a pipe (*feed, its write end) and standard error
// into `err_path`; returns its id. The program is killed if the test program ends first; wait
// for it with wait_status.
inline pid_t start_render(const std::vector<std::string>& args, const std::string& err_path,
                          int* feed) {
  return ztest::start_program(render_args(args), ztest::Streams{err_path, -1, feed, ""});
}

// The exit status, 128 + N for a death by signal N. A program still running after the time limit
// of time_limit.h is killed, and that fails the test.
inline int wait_status(pid_t pid, int seconds = ztest::kChildSeconds) {
  return ztest::exit_code(ztest::wait_limited(pid, "zelvo-render", seconds));
}

// Waits until the pipe is drained (the program has taken every byte written) or a while passed.
using ztest::wait_drained;

}  // namespace zprog
