// Stop signals as a command-line encoder treats them. SIGINT, SIGTERM, SIGHUP and SIGQUIT: the
// first asks the render to stop taking frames and finish the movie; a second aborts at once and
// removes the unfinished temporary files. SIGUSR1, SIGUSR2 and SIGALRM abort at once the same way.
// SIGPIPE is ignored: a closed standard output loses only the summary, never a finished movie.
#pragma once

namespace zhost {

// Installs the handlers (once) and returns a descriptor that becomes readable when a stop is
// asked; the byte read from it is the signal's number. Also ignores SIGXFSZ, so a file-size limit
// fails the write with "File too large" instead of killing the process.
int install_stop_signals();

// Files an abort removes before the process exits, and the note it prints for each (what became
// of the output). The texts are copied; a few files at most.
void add_abort_removal(const char* path, const char* note = "");
void remove_abort_removal(const char* path);

// While one lives, the host waits on something that may never come (a FIFO's open, input data):
// the first stop signal ends the program at once, since no movie has been started.
class StopWaitsEndProgram {
 public:
  StopWaitsEndProgram();
  ~StopWaitsEndProgram();
  StopWaitsEndProgram(const StopWaitsEndProgram&) = delete;
  StopWaitsEndProgram& operator=(const StopWaitsEndProgram&) = delete;
};

// The signal that asked the render to stop, or 0 while none did. The request stays: every thread
// that looks sees it, and `stop_fd` stays readable once a stop was asked.
int stop_request(int stop_fd);

// "SIGINT", "SIGHUP", ...; "a signal" for others.
const char* signal_name(int sig);

}  // namespace zhost
