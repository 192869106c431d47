// A terminal event source: draws the session's window as text (disabled controls dimmed, the
// focused control in reverse video) and turns keystrokes into user events.
//   Tab / Shift-Tab   move between controls      Space   press, tick, cycle, step
//   Return   end editing, then the focused push button or else the window's default button
//   arrows, + and -   change a menu, stepper or slider           digits, Backspace  edit a field
//   Esc, Ctrl-C, end of input   abort the session
// A readable `stop_fd` aborts the session too, whatever keys are still pending.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/toolkit/ztk.h"

namespace ztk {

// The window as lines of text; with `ansi`, with the escape codes for dim and reverse video.
std::vector<std::string> render_window(const Window& w, bool ansi);

class TerminalEventSource : public EventSource {
 public:
  // Reads keys from `in_fd` and draws on `out_fd`. A terminal input is put in raw mode for the
  // session; escape codes are written when the output is a terminal, or when `ansi` says so.
  TerminalEventSource(int in_fd, int out_fd, int ansi = -1);
  ~TerminalEventSource() override;
  TerminalEventSource(const TerminalEventSource&) = delete;
  TerminalEventSource& operator=(const TerminalEventSource&) = delete;

  void session_began(Window& w) override;
  bool next_event(Window& w, Event* e) override;
  void session_ended(Window& w) override;

  // Whether the session was given up: Esc, Ctrl-C, the end of input or a stop.
  bool gave_up() const { return gave_up_; }
  // Whether it was given up because `stop_fd` turned readable.
  bool stopped() const { return stopped_; }

  // How long one poll waits for a key.
  int poll_timeout_ms = 200;
  // Watched along with the keys (-1: none): once readable, it ends the session at once. It is
  // only polled, never read, so a descriptor that stays readable stops every later session too.
  int stop_fd = -1;

 private:
  void draw(const Window& w);
  bool poll_event(Window& w, Event* e);
  bool decode_one(Window& w, Event* e);
  bool stop_asked();
  void restore_terminal();

  int in_, out_;
  bool ansi_;
  bool raw_ = false;
  bool eof_ = false;
  bool gave_up_ = false;
  bool stopped_ = false;
  struct Saved;
  Saved* saved_ = nullptr;
  std::string pending_;  // keys read but not yet applied
  std::string last_frame_;
  std::mutex log_mutex_;
  std::vector<std::string> log_lines_;
  LogSink previous_sink_;
  bool sink_installed_ = false;
};

}  // namespace ztk
