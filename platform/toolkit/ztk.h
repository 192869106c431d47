// A small windowing toolkit: a window of fixed-position controls (labels, push buttons, check
// boxes, pop-up menu, text fields, stepper, slider), target/action callbacks, a text-field
// delegate, modal sessions fed by a pluggable event source, and a system-log call.
// Controls follow the usual desktop rules: a disabled control ignores user events, a stepper
// clamps (or wraps when asked), a slider restricted to its ticks snaps to the nearest one, and a
// text field's delegate hears of every edit and of the end of editing.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ztk {

// {x, y, width, height} in points, origin at the bottom left of the window's content view.
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};

class Window;
class Control;

enum class ControlKind { TextField, Button, PopUpButton, Stepper, Slider };

// The notification a text-field delegate receives; `object` is the field.
struct Notification {
  const char* name;
  Control* object;
};
extern const char* const kControlTextDidChangeNotification;
extern const char* const kControlTextDidEndEditingNotification;

class TextFieldDelegate {
 public:
  virtual ~TextFieldDelegate() = default;
  virtual void controlTextDidChange(const Notification&) {}
  virtual void controlTextDidEndEditing(const Notification&) {}
};

using Action = std::function<void(Control& sender)>;

class Control {
 public:
  virtual ~Control() = default;
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  ControlKind kind() const { return kind_; }
  const Rect& frame() const { return frame_; }
  void set_frame(const Rect& r) { frame_ = r; }
  bool is_enabled() const { return enabled_; }
  void set_enabled(bool on) { enabled_ = on; }
  int tag() const { return tag_; }
  void set_tag(int t) { tag_ = t; }
  // Target and action in one: called after the user changed the control.
  void set_action(Action a) { action_ = std::move(a); }
  bool has_action() const { return static_cast<bool>(action_); }
  Window* window() const { return window_; }
  // Whether keyboard focus can rest on the control (enabled and interactive).
  virtual bool accepts_focus() const { return enabled_; }

 protected:
  explicit Control(ControlKind k) : kind_(k) {}
  void send_action() {
    if (action_) action_(*this);
  }

 private:
  friend class Window;
  ControlKind kind_;
  Rect frame_;
  bool enabled_ = true;
  int tag_ = 0;
  Action action_;
  Window* window_ = nullptr;
};

class TextField : public Control {
 public:
  TextField() : Control(ControlKind::TextField) {}
  // A static label: not bezeled, no background, neither editable nor selectable.
  static std::unique_ptr<TextField> label_with_string(const std::string& text);

  const std::string& string_value() const { return text_; }
  // Programmatic changes do not notify the delegate.
  void set_string_value(const std::string& s) { text_ = s; }
  // The leading integer of the text (spaces, sign, digits), 0 when there is none; saturates.
  long long integer_value() const;

  bool is_editable() const { return editable_; }
  void set_editable(bool on) { editable_ = on; }
  bool is_selectable() const { return selectable_; }
  void set_selectable(bool on) { selectable_ = on; }
  bool is_bezeled() const { return bezeled_; }
  void set_bezeled(bool on) { bezeled_ = on; }
  bool draws_background() const { return draws_background_; }
  void set_draws_background(bool on) { draws_background_ = on; }
  TextFieldDelegate* delegate() const { return delegate_; }
  void set_delegate(TextFieldDelegate* d) { delegate_ = d; }
  bool accepts_focus() const override { return is_enabled() && editable_; }

  // User editing, one keystroke at a time; each change is posted to the delegate.
  bool user_insert(const std::string& chars);
  bool user_delete_backward();
  // Posts the end of editing to the delegate.
  void user_end_editing();

 private:
  void post(const char* name);
  std::string text_;
  bool editable_ = true;
  bool selectable_ = true;
  bool bezeled_ = true;
  bool draws_background_ = true;
  TextFieldDelegate* delegate_ = nullptr;
};

enum class ButtonType { MomentaryPush, Switch };
enum ControlState { kStateOff = 0, kStateOn = 1 };

class Button : public Control {
 public:
  explicit Button(ButtonType t) : Control(ControlKind::Button), type_(t) {}
  static std::unique_ptr<Button> button_with_title(const std::string& title, Action action);
  static std::unique_ptr<Button> checkbox_with_title(const std::string& title, Action action);

  ButtonType button_type() const { return type_; }
  const std::string& title() const { return title_; }
  void set_title(const std::string& t) { title_ = t; }
  int state() const { return state_; }
  void set_state(int s) { state_ = s ? kStateOn : kStateOff; }
  // A user click: a check box toggles, then the action runs. Ignored when disabled.
  bool user_click();

 private:
  ButtonType type_;
  std::string title_;
  int state_ = kStateOff;
};

class PopUpButton : public Control {
 public:
  PopUpButton() : Control(ControlKind::PopUpButton) {}
  void add_items_with_titles(const std::vector<std::string>& titles);
  const std::vector<std::string>& item_titles() const { return items_; }
  // Selects the first item with that title; an unknown title leaves nothing selected.
  void select_item_with_title(const std::string& title);
  void select_item_at_index(int index);  // out of range: nothing selected
  int index_of_selected_item() const { return selected_; }  // -1 when none
  std::string title_of_selected_item() const;               // empty when none
  // The user picks an item; the action runs. Ignored when disabled or out of range.
  bool user_select(int index);

 private:
  std::vector<std::string> items_;
  int selected_ = -1;
};

class Stepper : public Control {
 public:
  Stepper() : Control(ControlKind::Stepper) {}
  double min_value() const { return min_; }
  void set_min_value(double v) { min_ = v; }
  double max_value() const { return max_; }
  void set_max_value(double v) { max_ = v; }
  double increment() const { return increment_; }
  void set_increment(double v) { increment_ = v; }
  bool value_wraps() const { return wraps_; }
  void set_value_wraps(bool on) { wraps_ = on; }
  double double_value() const { return value_; }
  long long integer_value() const { return static_cast<long long>(value_); }
  void set_integer_value(long long v) { set_double_value(static_cast<double>(v)); }
  void set_double_value(double v);  // kept within the range
  // One click on an arrow: moves by the increment, clamping or wrapping; the action runs.
  bool user_step(int direction);

 private:
  double min_ = 0, max_ = 59, increment_ = 1, value_ = 0;
  bool wraps_ = true;
};

class Slider : public Control {
 public:
  Slider() : Control(ControlKind::Slider) {}
  double min_value() const { return min_; }
  void set_min_value(double v) { min_ = v; }
  double max_value() const { return max_; }
  void set_max_value(double v) { max_ = v; }
  int number_of_tick_marks() const { return ticks_; }
  void set_number_of_tick_marks(int n) { ticks_ = n < 0 ? 0 : n; }
  bool allows_tick_mark_values_only() const { return ticks_only_; }
  void set_allows_tick_mark_values_only(bool on) { ticks_only_ = on; }
  double tick_mark_value_at_index(int i) const;
  double closest_tick_mark_value_to_value(double v) const;
  double double_value() const { return value_; }
  long long integer_value() const { return static_cast<long long>(value_); }
  void set_double_value(double v);  // kept within the range
  void set_integer_value(long long v) { set_double_value(static_cast<double>(v)); }
  // The user drags the knob to `v`: clamped, snapped to a tick when restricted; the action runs.
  bool user_slide(double v);
  // One keyboard step: to the next tick (or a tenth of the range without ticks).
  bool user_nudge(int direction);

 private:
  double min_ = 0, max_ = 1, value_ = 0;
  int ticks_ = 0;
  bool ticks_only_ = false;
};

// Window style bits and backing.
enum : unsigned { kWindowStyleTitled = 1u << 0, kWindowStyleClosable = 1u << 1,
                  kWindowStyleMiniaturizable = 1u << 2, kWindowStyleResizable = 1u << 3 };
enum class Backing { Buffered };

// A user event, as an event source hands it to the window.
struct Event {
  enum class Type {
    None,            // nothing happened this poll
    Click,           // a mouse click on `target`
    TypeText,        // keystrokes `text` into `target` (or the focused field)
    DeleteBackward,  // one backspace in `target` (or the focused field)
    EndEditing,      // the field being edited ends its editing (as when focus leaves it)
    Select,          // pop-up item `index` of `target`
    Step,            // stepper arrow, `index` +1 up or -1 down
    Slide,           // slider dragged to `value`
    FocusNext,       // Tab
    FocusPrevious,   // Shift-Tab
    Activate,        // Space: presses, ticks or steps the focused control
    Return,          // Return: ends a field's editing, then presses the focused push button,
                     // or else the window's default button
    Adjust,          // arrow keys on the focused control, `index` +1 or -1
    Stop,            // the session is to stop (as by a stop request)
    Abort            // the session is to abort (the user gave up, the source ran dry)
  };
  Type type = Type::None;
  Control* target = nullptr;
  std::string text;
  int index = 0;
  double value = 0;
};

class Window {
 public:
  Window(const Rect& content, unsigned style_mask, Backing backing, bool defer);
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const Rect& content_rect() const { return content_; }
  unsigned style_mask() const { return style_; }
  const std::string& title() const { return title_; }
  void set_title(const std::string& t) { title_ = t; }
  void center() { centered_ = true; }
  bool is_centered() const { return centered_; }
  void make_key_and_order_front() { visible_ = key_ = true; }
  bool is_visible() const { return visible_; }
  bool is_key() const { return key_; }
  void close() { visible_ = key_ = false; }

  // The content view's subviews, in the order they were added; the window owns them.
  template <typename T>
  T* add_subview(std::unique_ptr<T> control) {
    T* raw = control.get();
    adopt(std::move(control));
    return raw;
  }
  const std::vector<std::unique_ptr<Control>>& subviews() const { return subviews_; }

  // Keyboard focus: controls that accept it, top to bottom then left to right.
  std::vector<Control*> key_view_loop() const;
  Control* focused() const { return focused_; }
  void focus(Control* c);  // ends the editing of a field losing focus
  // The button that Return presses wherever the focus is, except on another push button.
  Button* default_button() const { return default_button_; }
  void set_default_button(Button* b) { default_button_ = b; }
  // Applies one user event; returns whether it changed anything.
  bool dispatch(const Event& e);

 private:
  void adopt(std::unique_ptr<Control> c);
  void move_focus(int direction);
  TextField* field_for(Control* target);

  Rect content_;
  unsigned style_;
  std::string title_;
  bool centered_ = false, visible_ = false, key_ = false;
  std::vector<std::unique_ptr<Control>> subviews_;
  Control* focused_ = nullptr;
  Button* default_button_ = nullptr;
};

// Modal-session responses.
enum ModalResponse : long { kModalResponseStop = -1000, kModalResponseAbort = -1001,
                            kModalResponseContinue = -1002 };

// Where user events come from. One poll hands at most one event; returning false means the
// source has nothing more to give (the session is then aborted so that it never hangs).
class EventSource {
 public:
  virtual ~EventSource() = default;
  virtual void session_began(Window&) {}
  virtual bool next_event(Window& w, Event* e) = 0;
  virtual void session_ended(Window&) {}
};

struct ModalSession {
  Window* window = nullptr;
  long pending = 0;               // a stop or abort requested during the session
  EventSource* source = nullptr;  // told of the session's start, to be told of its end
};

// One application object per process: the toolkit is a shared library that a host program and
// the plug-in modules it loads all use, so a host gives a plug-in's modal dialog its user events
// by installing its event source (ScopedEventSource) around the call into the plug-in.
class Application {
 public:
  static Application& shared();

  // The source of user events; without one a modal session aborts at its first poll.
  EventSource* event_source() const { return source_; }
  EventSource* set_event_source(EventSource* s);

  ModalSession* begin_modal_session_for_window(Window* w);
  // One poll: takes one event from the source and applies it. Returns Stop or Abort once the
  // session was stopped or aborted, Continue otherwise.
  long run_modal_session(ModalSession* session);
  void end_modal_session(ModalSession* session);
  void stop_modal();   // ends the current session with Stop at its next poll
  void abort_modal();  // ends the current session with Abort at its next poll

 private:
  EventSource* source_ = nullptr;
  std::vector<std::unique_ptr<ModalSession>> sessions_;
};

// Installs an event source for the lifetime of the guard, then puts the previous one back.
class ScopedEventSource {
 public:
  explicit ScopedEventSource(EventSource* s) : previous_(Application::shared().set_event_source(s)) {}
  ~ScopedEventSource() { Application::shared().set_event_source(previous_); }
  ScopedEventSource(const ScopedEventSource&) = delete;
  ScopedEventSource& operator=(const ScopedEventSource&) = delete;

 private:
  EventSource* previous_;
};

// The system log: printf-style, one line per call, to standard error with a time stamp and the
// process name, or to the sink a caller installed (tests, the terminal session).
using LogSink = std::function<void(const std::string& line)>;
LogSink set_log_sink(LogSink sink);  // returns the previous sink
void log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logv(const char* format, va_list args);

// printf-style formatting into a std::string.
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace ztk
