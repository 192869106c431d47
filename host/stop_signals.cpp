// Signal handling for zelvo-render: a self-pipe, so the render loop and blocking reads of the
// input notice a stop without racing the signal.
#include "host/stop_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

namespace zhost {
namespace {

int g_pipe[2] = {-1, -1};
// Lock-free, so handlers running at once on two threads still count two signals.
std::atomic<int> g_signals{0};
// Written by the host thread, read by the handler; the flag flips only once the path is whole.
char g_removal[PATH_MAX];
std::atomic<bool> g_removal_armed{false};

void write_text(const char* text) {
  ssize_t ignored = write(STDERR_FILENO, text, strlen(text));
  (void)ignored;
}

void on_signal(int sig) {
  const int saved_errno = errno;
  if (g_signals.fetch_add(1) == 0) {
    const unsigned char byte = static_cast<unsigned char>(sig);
    ssize_t ignored = write(g_pipe[1], &byte, 1);
    (void)ignored;
    errno = saved_errno;
    return;
  }
  write_text("\nzelvo-render: second signal: render aborted");
  if (g_removal_armed.load()) {
    if (unlink(g_removal) == 0) {
      write_text("; removed the unfinished ");
      write_text(g_removal);
    }
  }
  write_text("\n");
  _exit(128 + sig);
}

}  // namespace

int install_stop_signals() {
  if (g_pipe[0] >= 0) return g_pipe[0];
  if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;  // reads wait on the pipe too, so no call needs interrupting
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGXFSZ, SIG_IGN);
  return g_pipe[0];
}

void set_abort_removal(const char* path) {
  g_removal_armed = false;
  if (!path || strlen(path) >= sizeof g_removal) return;
  strcpy(g_removal, path);
  g_removal_armed = true;
}

int take_stop_request(int stop_fd) {
  if (stop_fd < 0) return 0;
  unsigned char byte = 0;
  if (read(stop_fd, &byte, 1) != 1) return 0;
  return byte ? byte : SIGTERM;
}

}  // namespace zhost
