// A scripted event source: a list of user actions played one per poll of a modal session.
// Controls are found when their step is played, so a script can be written before the window
// exists. An exhausted script aborts the session, so a scripted test never hangs.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/toolkit/ztk.h"

namespace ztk {

class ScriptedEventSource : public EventSource {
 public:
  // Mouse clicks on the button or check box with that title.
  ScriptedEventSource& click(const std::string& title);
  // Keystrokes into the text field with that tag (focusing it first), backspaces, the end of
  // editing.
  ScriptedEventSource& type(int field_tag, const std::string& text);
  ScriptedEventSource& backspace(int field_tag, int count = 1);
  ScriptedEventSource& end_editing(int field_tag);
  // Picks the item with that title in the window's first pop-up menu.
  ScriptedEventSource& select(const std::string& title);
  // Clicks on the first stepper's up (+1) or down (-1) arrow, `count` times.
  ScriptedEventSource& step(int direction, int count = 1);
  // Drags the first slider's knob to `value`.
  ScriptedEventSource& slide(double value);
  // Keyboard: Tab, Shift-Tab, Space and Return, arrow keys on the focused control.
  ScriptedEventSource& tab(int count = 1);
  ScriptedEventSource& shift_tab(int count = 1);
  ScriptedEventSource& activate();  // Space
  ScriptedEventSource& press_return();
  ScriptedEventSource& adjust(int direction);
  ScriptedEventSource& stop();
  ScriptedEventSource& abort();
  // Runs `check` on the window at this point of the session (a poll with no event).
  ScriptedEventSource& then(std::function<void(Window&)> check);

  bool next_event(Window& w, Event* e) override;
  size_t remaining() const { return steps_.size(); }
  size_t polls() const { return polls_; }
  // Steps whose control was not found: a mistake in the script.
  const std::vector<std::string>& misses() const { return misses_; }

 private:
  struct Step {
    Event::Type type = Event::Type::None;
    std::string title;  // button title or pop-up item
    int tag = 0;        // text-field tag
    int index = 0;
    double value = 0;
    std::string text;
    std::function<void(Window&)> check;
  };
  static Step make(Event::Type type, const std::string& title = std::string(), int tag = 0,
                   int index = 0);
  ScriptedEventSource& push(Step s);
  std::deque<Step> steps_;
  std::vector<std::string> misses_;
  size_t polls_ = 0;
};

// The first control of `kind` in the window (creation order), or the button with `title`.
Control* find_control(Window& w, ControlKind kind, int nth = 0);
Button* find_button(Window& w, const std::string& title);
TextField* find_field_with_tag(Window& w, int tag);
// The static label showing exactly `text`.
TextField* find_label(Window& w, const std::string& text);

}  // namespace ztk
