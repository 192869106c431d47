// Signal handling for zelvo-render and zelvo-decode: the signals are blocked in every thread and
// taken by one thread of their own with sigwaitinfo, so what a signal does runs as ordinary code:
// it can take the files' lock and wait for a rename under way instead of racing it.
#include "host/files/stop_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <initializer_list>
#include <thread>
#include <vector>

namespace zfiles {
namespace {

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
const int kAbortSignals[] = {SIGUSR1, SIGUSR2, SIGALRM};

int g_pipe[2] = {-1, -1};
const char* g_program = "";
const char* g_job = "";
// Standard error for the signal thread: a pipe or terminal reopened without blocking (its own
// open file, so the program's other writes still block), a file as it is.
int g_error_fd = STDERR_FILENO;
std::atomic<int> g_stop{0};       // the first stop signal; the pipe's byte is never taken
std::atomic<int> g_waiting{0};
std::atomic<bool> g_aborting{false};  // an abort waits for the files' lock, or holds it
thread_local int g_files_depth = 0;   // the files' lock taken by this thread, so many times
bool g_movie = false;  // under movie_mutex()

// Never destroyed: the signal thread may take them while the process exits, after the static
// objects are gone (an exit waiting to flush the summary into a full pipe).
std::recursive_mutex& files_mutex() {
  static auto* m = new std::recursive_mutex;
  return *m;
}
std::mutex& movie_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::vector<std::string>& notes() {
  static auto* kept = new std::vector<std::string>;
  return *kept;
}
std::vector<AbortCleanup*>& cleanups() {
  static auto* files = new std::vector<AbortCleanup*>;
  return *files;
}

// Standard error as this thread writes it: never waiting long, since it alone takes the signals
// and a reader that stopped reading (a pager, a full pipe) must not keep it from the next one.
// Each piece, no larger than an atomic pipe write, is written once poll finds room for it, so the
// write itself does not wait; what finds none within `wait_ms` is dropped (0: only what there
// is room for now).
void write_text(const std::string& text, int wait_ms = 2000) {
  const int fd = g_error_fd;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  size_t done = 0;
  while (done < text.size()) {
    const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(
                               deadline - std::chrono::steady_clock::now())
                               .count();
    if (wait_ms > 0 && left <= 0) return;
    pollfd p = {fd, POLLOUT, 0};
    const int ready = poll(&p, 1, wait_ms > 0 ? static_cast<int>(left) : 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || !(p.revents & POLLOUT)) return;
    const size_t piece = std::min<size_t>(text.size() - done, PIPE_BUF);
    const ssize_t n = write(fd, text.data() + done, piece);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

[[noreturn]] void abort_render(int sig, const char* why) {
  std::string text = std::string("\n") + g_program + ": " + why;
  g_aborting = true;  // whoever holds the files' lock lets the abort go first
  {
    // Taken for good: the process ends with it held, so no file changes state after the notes.
    std::unique_lock<std::recursive_mutex> lock(files_mutex());
    // After the render, only what is in place is left to tell.
    text += cleanups().empty() && !notes().empty() ? ": stopped" : std::string(": ") + g_job + " aborted";
    // A copy: each cleanup takes itself off the list.
    const std::vector<AbortCleanup*> files = cleanups();
    for (AbortCleanup* f : files) {
      const std::string note = f->on_abort();
      if (!note.empty()) text += "; " + note;
    }
    for (const std::string& note : notes()) text += "; " + note;
    write_text(text + "\n");
    _exit(128 + sig);
  }
}

bool is_stop_signal(int sig) {
  return std::find(std::begin(kStopSignals), std::end(kStopSignals), sig) != std::end(kStopSignals);
}

void take_signals(sigset_t set) {
  for (;;) {
    siginfo_t info;
    const int sig = sigwaitinfo(&set, &info);
    if (sig < 0) continue;
    if (!is_stop_signal(sig)) abort_render(sig, signal_name(sig));
    if (g_stop.load()) abort_render(sig, "second signal");
    if (g_waiting.load() > 0) abort_render(sig, signal_name(sig));
    // Under the movie's lock: the render either started its movie before this looks, and the
    // user is told it is being finished, or sees the stop and starts none. Told before the stop
    // is made known, since the render, seeing it, may finish its movie and end the process; told
    // only if standard error has room now, since the finish must not wait on a stalled reader.
    {
      std::lock_guard<std::mutex> lock(movie_mutex());
      if (g_movie)
        write_text(std::string("\n") + g_program + ": " + signal_name(sig) +
                   ": finishing the movie with the frames done; a second signal aborts without a "
                   "movie\n", 0);
      g_stop = sig;
      const unsigned char byte = static_cast<unsigned char>(sig);
      ssize_t ignored = write(g_pipe[1], &byte, 1);
      (void)ignored;
    }
    // A wait may have begun since the look above. Each side looks at the other's mark after
    // setting its own, so one of them always sees the stop and it is never lost in the wait.
    if (g_waiting.load() > 0) abort_render(sig, signal_name(sig));
  }
}

}  // namespace

void write_error_now(const std::string& text) { write_text(text, 0); }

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

int install_stop_signals(const char* program, const char* job) {
  if (g_pipe[0] >= 0) return g_pipe[0];
  g_program = program;
  g_job = job;
  if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  struct stat err;
  if (fstat(STDERR_FILENO, &err) == 0 && (S_ISFIFO(err.st_mode) || S_ISCHR(err.st_mode))) {
    const int fd = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) g_error_fd = fd;
  }
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  sigset_t set;
  sigemptyset(&set);
  for (const int* list : {std::begin(kStopSignals), std::begin(kAbortSignals)}) {
    const int* end = list == std::begin(kStopSignals) ? std::end(kStopSignals) : std::end(kAbortSignals);
    for (const int* s = list; s != end; ++s) {
      struct sigaction old;
      // A shell starts background jobs with SIGINT and SIGQUIT ignored, nohup with SIGHUP: the
      // user's Ctrl-C is meant for another job.
      if (sigaction(*s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
      sigaddset(&set, *s);
    }
  }
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  try {
    std::thread(take_signals, set).detach();
  } catch (const std::system_error&) {
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);  // no thread: the signals keep their defaults
  }
  return g_pipe[0];
}

int stop_request(int stop_fd) {
  if (stop_fd < 0) return 0;
  if (const int sig = g_stop.load()) return sig;
  pollfd p = {stop_fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & POLLIN) ? SIGTERM : 0;
}

bool set_movie_started(bool started) {
  std::lock_guard<std::mutex> lock(movie_mutex());
  if (started && g_stop.load()) return false;
  g_movie = started;
  return true;
}

void add_abort_cleanup(AbortCleanup* file) {
  std::lock_guard<std::recursive_mutex> lock(files_mutex());
  cleanups().push_back(file);
}

void remove_abort_cleanup(AbortCleanup* file) {
  std::lock_guard<std::recursive_mutex> lock(files_mutex());
  auto& files = cleanups();
  files.erase(std::remove(files.begin(), files.end(), file), files.end());
}

void add_abort_note(const std::string& note) {
  std::lock_guard<std::recursive_mutex> lock(files_mutex());
  notes().push_back(note);
}

FilesLock::FilesLock() {
  files_mutex().lock();
  ++g_files_depth;
  held_ = true;
}

void FilesLock::unlock() {
  if (!held_) return;
  held_ = false;
  files_mutex().unlock();
  // Let go for good: an abort waiting for the lock now ends the process; this thread would
  // only race it to the end with a run that was aborted.
  if (--g_files_depth == 0 && g_aborting.load())
    for (;;) pause();
}

FilesLock lock_files_against_abort() { return FilesLock(); }

StopWaitsEndProgram::StopWaitsEndProgram(bool earlier_stop_ends_it) {
  ++g_waiting;
  // A stop taken just before the wait began found no one waiting: it ends the program here.
  if (earlier_stop_ends_it)
    if (const int sig = g_stop.load()) abort_render(sig, signal_name(sig));
}
StopWaitsEndProgram::~StopWaitsEndProgram() { --g_waiting; }

}  // namespace zfiles
