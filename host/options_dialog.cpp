// The plug-in's settings dialog, run through its options-dialog callback.
#include "host/options_dialog.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "host/stop_signals.h"
#include "platform/toolkit/ztk.h"
#include "platform/toolkit/ztk_terminal.h"

namespace zhost {
namespace {

// Passes events through and notes whether the session was aborted or its source ran dry, which
// the callback itself reports only as "no choice". On a terminal too small for the window, the
// session is given up before anything is drawn.
class AbortWatch : public ztk::EventSource {
 public:
  AbortWatch(ztk::EventSource* inner, int terminal_fd) : inner_(inner), terminal_fd_(terminal_fd) {}
  void session_began(ztk::Window& w) override {
    winsize size{};
    if (terminal_fd_ >= 0 && ioctl(terminal_fd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 &&
        size.ws_col > 0 &&
        !dialog_fits(ztk::render_window(w, false), size.ws_row, size.ws_col, &need_)) {
      too_small_ = "the terminal (" + std::to_string(size.ws_col) + "x" +
                   std::to_string(size.ws_row) + ") is too small for the settings dialog, which needs " +
                   need_ + " (columns x rows); enlarge it or choose the settings with options";
      return;
    }
    inner_->session_began(w);
  }
  bool next_event(ztk::Window& w, ztk::Event* e) override {
    if (!too_small_.empty()) {
      *e = ztk::Event{};
      e->type = ztk::Event::Type::Abort;
      aborted_ = true;
      return true;
    }
    const bool more = inner_->next_event(w, e);
    if (!more || e->type == ztk::Event::Type::Abort) aborted_ = true;
    return more;
  }
  void session_ended(ztk::Window& w) override {
    if (too_small_.empty()) inner_->session_ended(w);
  }
  bool aborted() const { return aborted_; }
  const std::string& too_small() const { return too_small_; }

 private:
  ztk::EventSource* inner_;
  int terminal_fd_;
  bool aborted_ = false;
  std::string need_;
  std::string too_small_;
};

}  // namespace

bool dialog_fits(const std::vector<std::string>& lines, int rows, int cols, std::string* need) {
  // The terminal draws the key help (76 columns) and the last log line under the window.
  int width = 76;
  for (const std::string& l : lines) width = std::max(width, static_cast<int>(l.size()));
  const int height = static_cast<int>(lines.size()) + 2;
  if (width <= cols && height <= rows) return true;
  *need = std::to_string(width) + "x" + std::to_string(height);
  return false;
}

DialogOutcome run_options_dialog(AeHost& host, AEIO_OutSpecH outH, ztk::EventSource* events,
                                 int stop_fd, A_Err* err, std::string* detail, int* stopped_by) {
  *err = A_Err_NONE;
  if (stopped_by) *stopped_by = 0;
  const AEIO_FunctionBlock4& cb = host.callbacks();
  if (!cb.AEIO_UserOptionsDialog) return DialogOutcome::Failed;
  struct Terminal {
    int fd = -1;
    std::unique_ptr<ztk::TerminalEventSource> source;  // gone (modes restored) before the close
    ~Terminal() {
      source.reset();
      if (fd >= 0) close(fd);
    }
  } terminal;
  if (!events) {
    // The controlling terminal, not standard input and output: those may be a log or a pipe.
    terminal.fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal.fd < 0) {
      if (detail)
        *detail = std::string("--dialog needs a terminal to show the settings dialog on (/dev/tty: ") +
                  strerror(errno) + "); choose the settings with options instead";
      return DialogOutcome::NoTerminal;
    }
    terminal.source = std::make_unique<ztk::TerminalEventSource>(terminal.fd, terminal.fd);
    terminal.source->stop_fd = stop_fd;
    events = terminal.source.get();
  }
  AbortWatch watch(events, terminal.fd);
  A_Boolean confirmed = false;
  {
    ztk::ScopedEventSource use(&watch);
    *err = cb.AEIO_UserOptionsDialog(host.in_data(), outH, nullptr, &confirmed);
  }
  if (*err) return DialogOutcome::Failed;
  if (confirmed) return DialogOutcome::Confirmed;
  if (!watch.too_small().empty()) {
    if (detail) *detail = watch.too_small();
    return DialogOutcome::TooSmall;
  }
  if (terminal.source && terminal.source->stopped()) {
    if (stopped_by) *stopped_by = stop_request(stop_fd);
    return DialogOutcome::Stopped;
  }
  return watch.aborted() ? DialogOutcome::GivenUp : DialogOutcome::Cancelled;
}

}  // namespace zhost
