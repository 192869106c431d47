// Windows, keyboard focus and the routing of user events to controls.
#include <algorithm>

#include "platform/toolkit/ztk.h"

namespace ztk {

// Owns the controls and turns user events into calls on them. dispatch picks the control an event
// names, or else the focused one, checks its kind and calls the matching user_ method, whose
// result it hands back. The state the paths share is focused_: Tab moves, clicks and typing all
// change it through focus, so a text field that loses the focus has its editing ended first. The
// order of Tab moves is worked out afresh from the control frames at each move.
Window::Window(const Rect& content, unsigned style_mask, Backing, bool)
    : content_(content), style_(style_mask) {}

// The back pointer is set before the move, because c is null afterwards; c must not be null on
// entry.
void Window::adopt(std::unique_ptr<Control> c) {
  c->window_ = this;
  subviews_.push_back(std::move(c));
}

// The pointers are borrowed from subviews_, so the list must not outlive the controls.
std::vector<Control*> Window::key_view_loop() const {
  std::vector<Control*> loop;
  for (const auto& c : subviews_)
    if (c->accepts_focus()) loop.push_back(c.get());
  // Reading order: higher top edge first (the origin is at the bottom), then left to right.
  std::stable_sort(loop.begin(), loop.end(), [](const Control* a, const Control* b) {
    // Top edges are compared, not origins: y 10 with height 20 (top 30) comes before y 15 with
    // height 10 (top 25). Controls with equal top and x keep the order in which they were adopted.
    double ta = a->frame().y + a->frame().height, tb = b->frame().y + b->frame().height;
    if (ta != tb) return ta > tb;
    return a->frame().x < b->frame().x;
  });
  return loop;
}

void Window::focus(Control* c) {
  if (c == focused_) return;
  Control* leaving = focused_;
  // The new focus is stored before the old field ends its editing, so code run by that call
  // already sees the new control.
  focused_ = c;
  if (leaving && leaving->kind() == ControlKind::TextField)
    static_cast<TextField*>(leaving)->user_end_editing();
}

void Window::move_focus(int direction) {
  std::vector<Control*> loop = key_view_loop();
  if (loop.empty()) return;
  const int n = static_cast<int>(loop.size());
  auto it = std::find(loop.begin(), loop.end(), focused_);
  // When the focused control is not in the loop, or there is none, a forward move starts at the
  // first control and a backward one at the last. Otherwise the index wraps: with n = 3, going
  // back from 0 gives (0 - 1 + 3) % 3 = 2.
  int next;
  if (it == loop.end())
    next = direction > 0 ? 0 : n - 1;
  else
    next = (static_cast<int>(it - loop.begin()) + direction + n) % n;
  focus(loop[static_cast<size_t>(next)]);
}

// A named target that is not a text field gives null; it does not fall back to the focused field.
TextField* Window::field_for(Control* target) {
  Control* c = target ? target : focused_;
  if (!c || c->kind() != ControlKind::TextField) return nullptr;
  return static_cast<TextField*>(c);
}

bool Window::dispatch(const Event& e) {
  using T = Event::Type;
  Control* target = e.target ? e.target : focused_;
  switch (e.type) {
    case T::None:
    case T::Stop:
    case T::Abort:
      return false;
    case T::Click:
      if (!target || !target->is_enabled()) return false;
      // A button is pressed without taking the focus.
      if (target->kind() == ControlKind::Button) return static_cast<Button*>(target)->user_click();
      if (target->accepts_focus()) {
        focus(target);
        return true;
      }
      return false;
    case T::TypeText:
    case T::DeleteBackward: {
      TextField* f = field_for(e.target);
      if (!f || !f->accepts_focus()) return false;
      // Focus moves before the text goes in, so the field being left finishes its editing first.
      focus(f);
      return e.type == T::TypeText ? f->user_insert(e.text) : f->user_delete_backward();
    }
    case T::EndEditing: {
      TextField* f = field_for(e.target);
      if (!f || f != focused_) return false;
      f->user_end_editing();
      return true;
    }
    case T::Select:
      if (!target || target->kind() != ControlKind::PopUpButton) return false;
      return static_cast<PopUpButton*>(target)->user_select(e.index);
    case T::Step:
      if (!target || target->kind() != ControlKind::Stepper) return false;
      return static_cast<Stepper*>(target)->user_step(e.index);
    case T::Slide:
      if (!target || target->kind() != ControlKind::Slider) return false;
      return static_cast<Slider*>(target)->user_slide(e.value);
    case T::FocusNext:
    case T::FocusPrevious:
      move_focus(e.type == T::FocusNext ? 1 : -1);
      return true;
    case T::Return: {
      Control* c = focused_;
      bool changed = false;
      if (c && c->is_enabled() && c->kind() == ControlKind::TextField) {
        static_cast<TextField*>(c)->user_end_editing();
        changed = true;
      }
      // A focused push button is pressed itself (Return on Cancel cancels); anywhere else
      // Return stands for the default button, so it never changes the focused control.
      Button* b = default_button_;
      if (c && c->is_enabled() && c->kind() == ControlKind::Button &&
          static_cast<Button*>(c)->button_type() == ButtonType::MomentaryPush)
        b = static_cast<Button*>(c);
      // The click stands on the left of || so that it still runs when ending the edit has already
      // set changed.
      if (b && b->is_enabled()) changed = b->user_click() || changed;
      return changed;
    }
    case T::Activate:
    case T::Adjust: {
      Control* c = focused_;
      if (!c || !c->is_enabled()) return false;
      // Adjust uses the sign of the index alone: -5 steps by -1, and 0 counts as +1.
      const int dir = e.type == T::Activate ? 1 : (e.index < 0 ? -1 : 1);
      switch (c->kind()) {
        case ControlKind::Button:
          return e.type == T::Activate && static_cast<Button*>(c)->user_click();
        case ControlKind::TextField:
          // Space in a field is a typed space, for the field's delegate to keep or drop.
          return e.type == T::Activate && static_cast<TextField*>(c)->user_insert(" ");
        case ControlKind::PopUpButton: {
          auto* p = static_cast<PopUpButton*>(c);
          const int n = static_cast<int>(p->item_titles().size());
          if (n == 0) return false;
          // With three items and the last selected, Space wraps 3 to 0, while an arrow hands 3 to
          // user_select unwrapped.
          int i = p->index_of_selected_item() + dir;
          if (e.type == T::Activate) i = (i % n + n) % n;  // Space cycles through the items
          return p->user_select(i);
        }
        case ControlKind::Stepper:
          return static_cast<Stepper*>(c)->user_step(dir);
        case ControlKind::Slider:
          return static_cast<Slider*>(c)->user_nudge(dir);
      }
      return false;
    }
  }
  return false;
}

}  // namespace ztk
