// SIGINT and SIGTERM as a command-line encoder treats them: the first asks the render to stop
// taking frames and finish the movie; a second aborts at once and removes the unfinished file.
#pragma once

namespace zhost {

// Installs the handlers (once) and returns a descriptor that becomes readable when a stop is
// asked; the byte read from it is the signal's number. Also ignores SIGXFSZ, so a file-size limit
// fails the write with "File too large" instead of killing the process.
int install_stop_signals();

// The file a second signal removes before the process exits; null for none. The text is copied.
void set_abort_removal(const char* path);

// Takes a pending stop request from a non-blocking `stop_fd`: the byte written to it (the
// signal's number), or 0 when there is none.
int take_stop_request(int stop_fd);

}  // namespace zhost
