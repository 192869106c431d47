// Signal handling for zelvo-render: a self-pipe, so the render loop and blocking reads of the
// input notice a stop without racing the signal.
#include "host/stop_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>

namespace zhost {
namespace {

int g_pipe[2] = {-1, -1};
// Lock-free, so handlers running at once on two threads still count two signals.
std::atomic<int> g_signals{0};
std::atomic<int> g_waiting{0};
std::atomic<int> g_stop{0};  // the first stop signal; the pipe's byte is never taken

// Written by the host thread, read by the handler; a slot's flag flips only once its texts are
// whole.
struct Removal {
  char path[PATH_MAX];
  char note[PATH_MAX + 64];
  std::atomic<bool> armed{false};
};
Removal g_removals[4];

void write_text(const char* text) {
  ssize_t ignored = write(STDERR_FILENO, text, strlen(text));
  (void)ignored;
}

[[noreturn]] void abort_render(int sig, const char* why) {
  write_text("\nzelvo-render: ");
  write_text(why);
  write_text(": render aborted");
  for (Removal& r : g_removals) {
    if (!r.armed.load()) continue;
    unlink(r.path);
    if (r.note[0]) {
      write_text("; ");
      write_text(r.note);
    }
  }
  write_text("\n");
  _exit(128 + sig);
}

void on_stop_signal(int sig) {
  const int saved_errno = errno;
  if (g_signals.fetch_add(1) == 0) {
    if (g_waiting.load() > 0) abort_render(sig, signal_name(sig));
    g_stop.store(sig);
    const unsigned char byte = static_cast<unsigned char>(sig);
    ssize_t ignored = write(g_pipe[1], &byte, 1);
    (void)ignored;
    write_text("\nzelvo-render: ");
    write_text(signal_name(sig));
    write_text(": finishing the movie with the frames done; a second signal aborts without a movie\n");
    errno = saved_errno;
    return;
  }
  abort_render(sig, "second signal");
}

void on_abort_signal(int sig) { abort_render(sig, signal_name(sig)); }

}  // namespace

const char* signal_name(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    case SIGUSR1: return "SIGUSR1";
    case SIGUSR2: return "SIGUSR2";
    case SIGALRM: return "SIGALRM";
    default: return "a signal";
  }
}

int install_stop_signals() {
  if (g_pipe[0] >= 0) return g_pipe[0];
  if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;  // reads wait on the pipe too, so no call needs interrupting
  sa.sa_handler = on_stop_signal;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);
  sa.sa_handler = on_abort_signal;
  for (int sig : {SIGUSR1, SIGUSR2, SIGALRM}) sigaction(sig, &sa, nullptr);
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  return g_pipe[0];
}

void add_abort_removal(const char* path, const char* note) {
  if (!path || strlen(path) >= sizeof g_removals[0].path) return;
  if (!note || strlen(note) >= sizeof g_removals[0].note) note = "";
  for (Removal& r : g_removals) {
    if (r.armed.load()) continue;
    strcpy(r.path, path);
    strcpy(r.note, note);
    r.armed = true;
    return;
  }
}

void remove_abort_removal(const char* path) {
  for (Removal& r : g_removals)
    if (r.armed.load() && strcmp(r.path, path) == 0) r.armed = false;
}

StopWaitsEndProgram::StopWaitsEndProgram() { ++g_waiting; }
StopWaitsEndProgram::~StopWaitsEndProgram() { --g_waiting; }

int stop_request(int stop_fd) {
  if (stop_fd < 0) return 0;
  if (const int sig = g_stop.load()) return sig;
  pollfd p = {stop_fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & POLLIN) ? SIGTERM : 0;
}

}  // namespace zhost
