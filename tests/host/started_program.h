// Programs a test starts itself, to feed them, signal them or watch them while they run: each is
// stopped at a deadline, and none outlives the test program.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/time_limit.h"

namespace ztest {

// Where a started program's standard streams go.
struct Streams {
  std::string err;      // standard error's file, made empty before the program starts
  int out = -1;         // standard output: this descriptor, or /dev/null when -1
  int* feed = nullptr;  // when set, standard input is a pipe and *feed its write end; else /dev/null
  std::string dir;      // the folder it runs in; "" for the test program's own
};

// Starts argv[0] (a path) with the rest as its arguments; returns its id, -1 if it could not
// start. Standard error's file is made empty here, before the fork: a test that watches it never
// reads an earlier run's text. Every signal is at its default in the program, whatever the test
// program was started with (a background job of a script ignores SIGINT and SIGQUIT, and a
// program keeps what it finds ignored). It is killed if the test program ends first.
inline pid_t start_program(const std::vector<std::string>& argv, const Streams& streams) {
  const int err = open(streams.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (err < 0) {
    ADD_FAILURE() << "cannot open " << streams.err << ": " << strerror(errno);
    return -1;
  }
  int p[2] = {-1, -1};
  if (streams.feed && pipe2(p, O_CLOEXEC) != 0) {
    close(err);
    return -1;
  }
  std::vector<char*> args;  // made before the fork: the child only calls what is safe there
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);  // the test program is gone already
    if (!streams.dir.empty() && chdir(streams.dir.c_str()) != 0) _exit(126);
    auto put = [](int fd, int standard) {
      if (fd == standard)
        fcntl(fd, F_SETFD, 0);  // dup2 keeps close-on-exec when the two are one descriptor
      else
        dup2(fd, standard);
    };
    put(streams.feed ? p[0] : open("/dev/null", O_RDONLY), STDIN_FILENO);
    put(streams.out >= 0 ? streams.out : open("/dev/null", O_WRONLY), STDOUT_FILENO);
    put(err, STDERR_FILENO);
    for (int sig = 1; sig < 32; ++sig) signal(sig, SIG_DFL);  // SIGKILL and SIGSTOP refuse: fine
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(err);
  if (streams.feed) {
    close(p[0]);
    if (pid > 0)
      *streams.feed = p[1];
    else
      close(p[1]);
  }
  return pid;
}

// The wait status of `pid`, as waitpid gives it. A program (`name` in the message) still running
// after `seconds` is killed, and that fails the test.
inline int wait_limited(pid_t pid, const std::string& name, int seconds = kChildSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int st = 0;
  pid_t done;
  while ((done = waitpid(pid, &st, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (done == 0) {
    ADD_FAILURE() << name << " (process " << pid << ") did not end within " << seconds
                  << " s; killed";
    kill(pid, SIGKILL);
    done = waitpid(pid, &st, 0);
  }
  return done == pid ? st : -1;
}

// The exit status of a wait status, 128 + N for a death by signal N; -1 for none.
inline int exit_code(int wait_status) {
  if (wait_status == -1) return -1;
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

// Waits until the program has taken the pipe's bytes but `left`, at most ten seconds.
inline void wait_drained(int fd, int left = 0) {
  for (int i = 0; i < 1000; ++i) {
    int pending = 0;
    if (ioctl(fd, FIONREAD, &pending) == 0 && pending <= left) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A program started with standard input from a pipe (`feed`, its write end); killed and reaped
// when the test leaves it running, so no program outlives its test.
class Child {
 public:
  // Starts argv[0] with the rest as arguments, in `dir`, with standard output on `out_fd`
  // (/dev/null when -1) and standard error into `err_path`.
  Child(const std::vector<std::string>& argv, const std::string& dir, const std::string& err_path,
        int out_fd = -1)
      : pid(start_program(argv, Streams{err_path, out_fd, &feed, dir})) {}
  ~Child() {
    close_feed();
    if (pid > 0 && !ended_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void close_feed() {
    if (feed >= 0) close(feed);
    feed = -1;
  }
  bool running() { return !ended_ && !reap(WNOHANG); }
  // The exit status (128 + N for a death by signal N) within `seconds`; -1 if it has not ended
  // by then (it is killed when the Child goes).
  int wait(int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!ended_ && std::chrono::steady_clock::now() < deadline) {
      if (reap(WNOHANG)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return ended_ ? status_ : -1;
  }

  int feed = -1;  // before pid: the constructor sets it while starting the program
  pid_t pid = -1;

 private:
  bool reap(int flags) {
    int st = 0;
    if (pid <= 0 || waitpid(pid, &st, flags) != pid) return false;
    ended_ = true;
    status_ = exit_code(st);
    return true;
  }
  bool ended_ = false;
  int status_ = -1;
};

}  // namespace ztest
