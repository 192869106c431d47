// The plug-in's own settings dialog, shown by the host through the module's options-dialog
// callback. The module's dialog runs a modal session on the process's toolkit application; the
// host gives that application the event source for the while, as a window system would.
#pragma once

#include <string>
#include <vector>

#include "host/ae_host.h"

namespace ztk {
class EventSource;
}

namespace zhost {

enum class DialogOutcome {
  Confirmed,  // Ok: the output's options record holds the choice
  Cancelled,  // Cancel: the record is as it was
  GivenUp,    // the session was aborted (Esc, Ctrl-C, end of input, a script that ran dry)
  TooSmall,   // the terminal cannot show the whole dialog (*detail says how large it must be)
  NoTerminal, // no controlling terminal to show it on (*detail says why); nothing was shown
  Stopped,    // a stop signal ended the session (*stopped_by is its number)
  Failed      // the callback returned an error (in *err) or is missing
};

// Calls the module's options-dialog callback on `outH` with `events` as the source of user
// events. Null `events` means the controlling terminal (/dev/tty), whatever standard input and
// output are, so a redirected output gets no picture and the keys never come from a pipe; there,
// `stop_fd` (see install_stop_signals, -1: none) turning readable ends the session.
DialogOutcome run_options_dialog(AeHost& host, AEIO_OutSpecH outH, ztk::EventSource* events,
                                 int stop_fd, A_Err* err, std::string* detail = nullptr,
                                 int* stopped_by = nullptr);

// Whether a window drawn as `lines` (plus the key help and log lines under it) fits a terminal of
// `rows` x `cols`; false with *need set to the size it takes.
bool dialog_fits(const std::vector<std::string>& lines, int rows, int cols, std::string* need);

}  // namespace zhost
