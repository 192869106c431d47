// Stop signals as zelvo-render and zelvo-decode treat them. SIGINT, SIGTERM, SIGHUP and SIGQUIT:
// the first asks the render to stop taking frames and finish the movie (a program with nothing to
// finish, such as zelvo-decode, aborts at once); a second aborts at once. SIGUSR1,
// SIGUSR2 and SIGALRM abort at once. An abort tells each registered file to clean up and say what
// it left, then exits with 128 + the signal. SIGPIPE is ignored: a closed standard output loses only
// the summary, never a finished movie. A signal ignored when the program started (a background job
// of a script, nohup) stays ignored. What the signal handling says waits at most two seconds for
// standard error, so a reader that stopped reading never keeps the next signal from being taken.
#pragma once

#include <mutex>
#include <string>

namespace zfiles {

// Installs the handling (once) and returns a descriptor that turns readable at the first stop
// signal and stays readable. `program` begins what the handling says ("zelvo-render"), and `job`
// names what an abort ends ("render": "zelvo-render: SIGUSR1: render aborted; ..."). Call it before any other thread starts: the signals are blocked in
// the calling thread, every thread made later inherits that, and one thread of its own takes
// them, so no signal interrupts a call or lands in a worker. Also ignores SIGXFSZ, so a file-size
// limit fails the write with "File too large" instead of killing the process.
int install_stop_signals(const char* program, const char* job);

// The signal that asked the render to stop, or 0 while none did. The request stays: every thread
// that looks sees it, and `stop_fd` stays readable once a stop was asked.
int stop_request(int stop_fd);

// Whether a movie is being made: the first stop signal then says that the movie is being finished
// with the frames done. Before, a stop simply ends what is under way. Starting is refused (false)
// once a stop was asked: the stop and the start are ordered, so the note is said exactly when
// the render has a movie to finish.
bool set_movie_started(bool started);

// A file the run is making, which an abort must clean up. `on_abort` runs on the signal thread
// with the files' lock held: it removes what must go and returns what to tell of the file ("" for
// nothing).
class AbortCleanup {
 public:
  virtual std::string on_abort() = 0;

 protected:
  ~AbortCleanup() = default;
};
void add_abort_cleanup(AbortCleanup* file);
void remove_abort_cleanup(AbortCleanup* file);
// What an abort tells besides the cleanups' notes, for a file already in place ("out.mov holds
// the new movie"): kept to the end of the process.
void add_abort_note(const std::string& note);
// Held while a file changes state (made, renamed, copied in, removed): an abort waits for the
// change to be whole, so what it tells is what the names hold. An abort that waited for it wins
// once it is let go: the thread that held it waits there for the abort to end the process, and
// never goes on to finish the run as if no abort had come.
class FilesLock {
 public:
  FilesLock();
  ~FilesLock() { unlock(); }
  FilesLock(const FilesLock&) = delete;
  FilesLock& operator=(const FilesLock&) = delete;
  void unlock();

 private:
  bool held_ = false;
};
FilesLock lock_files_against_abort();

// While one lives, the host waits on something that may never come (a FIFO's open): the first
// stop signal ends the program at once, since nothing has been made. `earlier_stop_ends_it`: a
// stop that came before the wait (and that nothing has acted on yet, as before the movie starts)
// ends it too; after a render that saw its stop, the wait must not take that stop again.
class StopWaitsEndProgram {
 public:
  explicit StopWaitsEndProgram(bool earlier_stop_ends_it = false);
  ~StopWaitsEndProgram();
  StopWaitsEndProgram(const StopWaitsEndProgram&) = delete;
  StopWaitsEndProgram& operator=(const StopWaitsEndProgram&) = delete;
};

// Writes `text` to standard error as far as it has room now, never waiting: for what may be
// dropped (progress lines) rather than hold the program behind a reader that stopped reading.
// A pipe or terminal is written through a non-blocking open of its own once the handling is
// installed.
void write_error_now(const std::string& text);

// "SIGINT", "SIGHUP", ...; "a signal" for others.
const char* signal_name(int sig);

}  // namespace zfiles
