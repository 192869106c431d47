// Time limits for the programs the tests start through a shell: a hung one is stopped and fails
// its test instead of stalling the run or outliving the test program.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <chrono>
#include <string>

#include "tests/excerpt.h"

namespace ztest {

// Seconds a program started by a test may run; far above what any of them needs, even under the
// sanitizers, and below the time limit of the test itself.
constexpr int kChildSeconds = 120;

// `cmd` (shell text) run by its own shell under coreutils' timeout: when `seconds` have passed,
// every process the shell started gets SIGTERM, and SIGKILL 5 s later if still there. The limit
// holds even if the test program itself is killed.
inline std::string time_limited(const std::string& cmd, int seconds = kChildSeconds) {
  std::string quoted;
  for (char c : cmd) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return "timeout -k 5 " + std::to_string(seconds) + " sh -c '" + quoted + "'";
}

struct Limited {
  int wait_status = -1;  // as pclose gives it; -1 when the command could not start
  std::string out;       // standard output
  bool timed_out = false;
  // The exit status, -1 for a death by signal.
  int status() const { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1; }
};

// Runs `cmd` within the time limit and reads its standard output; a command stopped by the limit
// is a failure of the test, with the command in the message.
inline Limited run_limited(const std::string& cmd, int seconds = kChildSeconds) {
  Limited r;
  const auto start = std::chrono::steady_clock::now();
  FILE* p = popen(time_limited(cmd, seconds).c_str(), "r");
  if (!p) {
    ADD_FAILURE() << "could not start: " << excerpt(cmd, 1000);
    return r;
  }
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  r.wait_status = pclose(p);
  const int code = r.status();
  r.timed_out = (code == 124 || code == 137) &&
                std::chrono::steady_clock::now() - start >= std::chrono::seconds(seconds);
  if (r.timed_out)
    ADD_FAILURE() << "did not end within " << seconds << " s and was stopped: " << excerpt(cmd, 1000);
  return r;
}

}  // namespace ztest
