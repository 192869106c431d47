// The scripted event source and control look-ups.
#include "platform/toolkit/ztk_script.h"

namespace ztk {

// Plays a queue of user actions as the events of a modal session and looks up controls in a
// window. The chained builder methods append to steps_, and next_event takes one Step from the
// front, copies it into the Event and finds the control it is meant for. A control that is not
// found is noted in misses_ and the step turns into an event of type None, so the rest of the
// script still plays. The look-ups walk the subviews in order and return null when nothing
// matches.
Control* find_control(Window& w, ControlKind kind, int nth) {
  // nth drops only at a control of the right kind, because && stops before it otherwise; nth 1 is
  // thus the second control of that kind.
  for (const auto& c : w.subviews())
    if (c->kind() == kind && nth-- == 0) return c.get();
  return nullptr;
}

// Check boxes are of kind Button too, so they are found by title as well; of several with one
// title the first wins.
Button* find_button(Window& w, const std::string& title) {
  for (const auto& c : w.subviews())
    if (c->kind() == ControlKind::Button && static_cast<Button*>(c.get())->title() == title)
      return static_cast<Button*>(c.get());
  return nullptr;
}

TextField* find_field_with_tag(Window& w, int tag) {
  for (const auto& c : w.subviews())
    if (c->kind() == ControlKind::TextField && c->tag() == tag)
      return static_cast<TextField*>(c.get());
  return nullptr;
}

TextField* find_label(Window& w, const std::string& text) {
  for (const auto& c : w.subviews()) {
    if (c->kind() != ControlKind::TextField) continue;
    auto* f = static_cast<TextField*>(c.get());
    // Editable fields are passed over, so text the user typed is not taken for a label.
    if (!f->is_editable() && f->string_value() == text) return f;
  }
  return nullptr;
}

ScriptedEventSource::Step ScriptedEventSource::make(Event::Type type, const std::string& title,
                                                   int tag, int index) {
  Step s;
  s.type = type;
  s.title = title;
  s.tag = tag;
  s.index = index;
  return s;
}

ScriptedEventSource& ScriptedEventSource::push(Step s) {
  steps_.push_back(std::move(s));
  return *this;
}

ScriptedEventSource& ScriptedEventSource::click(const std::string& title) {
  Step s = make(Event::Type::Click, title);
  return push(s);
}

ScriptedEventSource& ScriptedEventSource::type(int field_tag, const std::string& text) {
  Step s = make(Event::Type::TypeText, {}, field_tag);
  s.text = text;
  return push(s);
}

ScriptedEventSource& ScriptedEventSource::backspace(int field_tag, int count) {
  // One step per keystroke: a count of 3 takes three polls, and a count of zero or less adds
  // nothing.
  for (int i = 0; i < count; ++i) push(make(Event::Type::DeleteBackward, {}, field_tag));
  return *this;
}

ScriptedEventSource& ScriptedEventSource::end_editing(int field_tag) {
  return push(make(Event::Type::EndEditing, {}, field_tag));
}

ScriptedEventSource& ScriptedEventSource::select(const std::string& title) {
  return push(make(Event::Type::Select, title));
}

ScriptedEventSource& ScriptedEventSource::step(int direction, int count) {
  // The direction travels in index; the 0 before it only fills the unused tag.
  for (int i = 0; i < count; ++i) push(make(Event::Type::Step, {}, 0, direction));
  return *this;
}

ScriptedEventSource& ScriptedEventSource::slide(double value) {
  Step s = make(Event::Type::Slide);
  s.value = value;
  return push(s);
}

ScriptedEventSource& ScriptedEventSource::tab(int count) {
  for (int i = 0; i < count; ++i) push(make(Event::Type::FocusNext));
  return *this;
}

ScriptedEventSource& ScriptedEventSource::shift_tab(int count) {
  for (int i = 0; i < count; ++i) push(make(Event::Type::FocusPrevious));
  return *this;
}

ScriptedEventSource& ScriptedEventSource::activate() { return push(make(Event::Type::Activate)); }
ScriptedEventSource& ScriptedEventSource::press_return() { return push(make(Event::Type::Return)); }

ScriptedEventSource& ScriptedEventSource::adjust(int direction) {
  return push(make(Event::Type::Adjust, {}, 0, direction));
}

ScriptedEventSource& ScriptedEventSource::stop() { return push(make(Event::Type::Stop)); }
ScriptedEventSource& ScriptedEventSource::abort() { return push(make(Event::Type::Abort)); }

ScriptedEventSource& ScriptedEventSource::then(std::function<void(Window&)> check) {
  Step s = make(Event::Type::None);
  s.check = std::move(check);
  return push(s);
}

bool ScriptedEventSource::next_event(Window& w, Event* e) {
  // False makes run_modal_session abort the session. This poll is not counted in polls_.
  if (steps_.empty()) return false;
  ++polls_;
  // Taken off the queue before it is played, so a check run below may push further steps.
  Step s = std::move(steps_.front());
  steps_.pop_front();
  *e = Event{};
  e->type = s.type;
  e->text = s.text;
  e->index = s.index;
  e->value = s.value;
  // Blanks the type but lets next_event return true, so a missing control does not end the
  // session.
  auto miss = [&](const std::string& what) {
    misses_.push_back(what);
    e->type = Event::Type::None;
  };
  switch (s.type) {
    case Event::Type::None:
      // Earlier steps have been dispatched by now, so the check sees their effects.
      if (s.check) s.check(w);
      break;
    case Event::Type::Click:
      e->target = find_button(w, s.title);
      if (!e->target) miss("no button \"" + s.title + "\"");
      break;
    case Event::Type::TypeText:
    case Event::Type::DeleteBackward:
    case Event::Type::EndEditing:
      e->target = find_field_with_tag(w, s.tag);
      if (!e->target) miss("no text field with tag " + std::to_string(s.tag));
      break;
    case Event::Type::Select: {
      auto* p = static_cast<PopUpButton*>(find_control(w, ControlKind::PopUpButton));
      if (!p) {
        miss("no pop-up menu");
        break;
      }
      e->target = p;
      // Replaces the step's default index 0, which would pass for a match with the first item.
      e->index = -1;
      const auto& items = p->item_titles();
      for (size_t i = 0; i < items.size(); ++i)
        if (items[i] == s.title) e->index = static_cast<int>(i);
      if (e->index < 0) miss("no pop-up item \"" + s.title + "\"");
      break;
    }
    case Event::Type::Step:
      e->target = find_control(w, ControlKind::Stepper);
      if (!e->target) miss("no stepper");
      break;
    case Event::Type::Slide:
      e->target = find_control(w, ControlKind::Slider);
      if (!e->target) miss("no slider");
      break;
    // Keyboard steps, Stop and Abort get no target here; Adjust has its direction in index
    // already.
    default:
      break;
  }
  return true;
}

}  // namespace ztk
