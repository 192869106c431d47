// The plug-in's settings dialog, run through its options-dialog callback.
#include "host/options_dialog.h"

#include <unistd.h>

#include <memory>

#include "platform/toolkit/ztk.h"
#include "platform/toolkit/ztk_terminal.h"

namespace zhost {
namespace {

// Passes events through and notes whether the session was aborted or its source ran dry, which
// the callback itself reports only as "no choice".
class AbortWatch : public ztk::EventSource {
 public:
  explicit AbortWatch(ztk::EventSource* inner) : inner_(inner) {}
  void session_began(ztk::Window& w) override { inner_->session_began(w); }
  bool next_event(ztk::Window& w, ztk::Event* e) override {
    const bool more = inner_->next_event(w, e);
    if (!more || e->type == ztk::Event::Type::Abort) aborted_ = true;
    return more;
  }
  void session_ended(ztk::Window& w) override { inner_->session_ended(w); }
  bool aborted() const { return aborted_; }

 private:
  ztk::EventSource* inner_;
  bool aborted_ = false;
};

}  // namespace

DialogOutcome run_options_dialog(AeHost& host, AEIO_OutSpecH outH, ztk::EventSource* events,
                                 A_Err* err) {
  *err = A_Err_NONE;
  const AEIO_FunctionBlock4& cb = host.callbacks();
  if (!cb.AEIO_UserOptionsDialog) return DialogOutcome::Failed;
  std::unique_ptr<ztk::TerminalEventSource> terminal;
  if (!events) {
    terminal = std::make_unique<ztk::TerminalEventSource>(STDIN_FILENO, STDOUT_FILENO);
    events = terminal.get();
  }
  AbortWatch watch(events);
  A_Boolean confirmed = false;
  {
    ztk::ScopedEventSource use(&watch);
    *err = cb.AEIO_UserOptionsDialog(host.in_data(), outH, nullptr, &confirmed);
  }
  if (*err) return DialogOutcome::Failed;
  if (confirmed) return DialogOutcome::Confirmed;
  return watch.aborted() ? DialogOutcome::GivenUp : DialogOutcome::Cancelled;
}

}  // namespace zhost
