// The controls of the toolkit and their user-event rules.
#include <ctype.h>
#include <limits.h>
#include <math.h>

#include "platform/toolkit/ztk.h"

namespace ztk {

// Turns user events into changes of a control's value and reports them. An event that the control
// accepts changes the value first and then notifies the delegate or sends the action, so the
// listener reads the new value. The selection and double-value setters defined here change the
// value silently, which lets a program set up a control without triggering its own action.
const char* const kControlTextDidChangeNotification = "ControlTextDidChange";
const char* const kControlTextDidEndEditingNotification = "ControlTextDidEndEditing";

namespace {
// Steppers and sliders keep their value within their range.
double within(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }
}  // namespace

// ---- text field ----

std::unique_ptr<TextField> TextField::label_with_string(const std::string& text) {
  auto label = std::make_unique<TextField>();
  label->set_string_value(text);
  label->set_bezeled(false);
  label->set_draws_background(false);
  label->set_editable(false);
  label->set_selectable(false);
  return label;
}

// Reads optional white space, one sign and digits up to the first other byte: " -12kg" gives -12,
// and text without digits gives 0.
long long TextField::integer_value() const {
  const char* p = text_.c_str();
  while (isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  unsigned long long magnitude = 0;
  // Kept unsigned because the magnitude of LLONG_MIN is one more than LLONG_MAX.
  const unsigned long long limit = negative ? 0ULL - static_cast<unsigned long long>(LLONG_MIN)
                                            : static_cast<unsigned long long>(LLONG_MAX);
  for (; isdigit(static_cast<unsigned char>(*p)); ++p) {
    unsigned digit = static_cast<unsigned>(*p - '0');
    // Tested before multiplying, so the product cannot overflow. With the positive limit
    // 9223372036854775807 and magnitude 922337203685477580, a digit 7 passes and lands on the
    // limit, while an 8 makes the quotient 922337203685477579 and saturates.
    if (magnitude > (limit - digit) / 10) {
      magnitude = limit;  // saturate, like the usual string-to-integer conversions
      break;
    }
    magnitude = magnitude * 10 + digit;
  }
  // The magnitude of LLONG_MIN does not fit a long long, so this one value is returned without
  // negating.
  if (negative) return magnitude == limit ? LLONG_MIN : -static_cast<long long>(magnitude);
  return static_cast<long long>(magnitude);
}

void TextField::post(const char* name) {
  if (delegate_) {
    Notification n{name, this};
    // Compares pointers, not text: callers must pass the constant itself, not an equal string.
    if (name == kControlTextDidChangeNotification)
      delegate_->controlTextDidChange(n);
    else
      delegate_->controlTextDidEndEditing(n);
  }
}

bool TextField::user_insert(const std::string& chars) {
  if (!is_enabled() || !editable_) return false;
  for (char c : chars) {
    // One notification per byte, so inserting "12" into an empty field shows the delegate "1" and
    // then "12".
    text_.push_back(c);
    post(kControlTextDidChangeNotification);
  }
  return !chars.empty();
}

bool TextField::user_delete_backward() {
  if (!is_enabled() || !editable_ || text_.empty()) return false;
  text_.pop_back();
  post(kControlTextDidChangeNotification);
  return true;
}

void TextField::user_end_editing() {
  if (editable_) post(kControlTextDidEndEditingNotification);
}

// ---- buttons ----

std::unique_ptr<Button> Button::button_with_title(const std::string& title, Action action) {
  auto b = std::make_unique<Button>(ButtonType::MomentaryPush);
  b->set_title(title);
  b->set_action(std::move(action));
  return b;
}

std::unique_ptr<Button> Button::checkbox_with_title(const std::string& title, Action action) {
  auto b = std::make_unique<Button>(ButtonType::Switch);
  b->set_title(title);
  b->set_action(std::move(action));
  return b;
}

bool Button::user_click() {
  if (!is_enabled()) return false;
  // Switched before the action is sent, so the action reads the new state.
  if (type_ == ButtonType::Switch) state_ = state_ == kStateOn ? kStateOff : kStateOn;
  send_action();
  return true;
}

// ---- pop-up menu ----

void PopUpButton::add_items_with_titles(const std::vector<std::string>& titles) {
  // A menu holds each title once: a repeated title replaces the earlier item.
  for (const std::string& t : titles) {
    for (size_t i = 0; i < items_.size(); ++i) {
      if (items_[i] == t) {
        items_.erase(items_.begin() + static_cast<long>(i));
        break;
      }
    }
    items_.push_back(t);
  }
  // With nothing selected, adding items selects the first one, also after a look-up that cleared
  // the selection.
  if (selected_ < 0 && !items_.empty()) selected_ = 0;
  if (selected_ >= static_cast<int>(items_.size())) selected_ = items_.empty() ? -1 : 0;
}

void PopUpButton::select_item_with_title(const std::string& title) {
  // Stays -1 when no item has the title, and title_of_selected_item then returns an empty string.
  selected_ = -1;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i] == title) {
      selected_ = static_cast<int>(i);
      return;
    }
  }
}

void PopUpButton::select_item_at_index(int index) {
  selected_ = (index >= 0 && index < static_cast<int>(items_.size())) ? index : -1;
}

std::string PopUpButton::title_of_selected_item() const {
  return selected_ >= 0 ? items_[static_cast<size_t>(selected_)] : std::string();
}

bool PopUpButton::user_select(int index) {
  // A bad index leaves the selection as it was, whereas select_item_at_index clears it.
  if (!is_enabled() || index < 0 || index >= static_cast<int>(items_.size())) return false;
  selected_ = index;
  send_action();
  return true;
}

// ---- stepper ----

void Stepper::set_double_value(double v) { value_ = within(v, min_, max_); }

bool Stepper::user_step(int direction) {
  if (!is_enabled() || direction == 0) return false;
  double v = value_ + (direction > 0 ? increment_ : -increment_);
  // With a range of 0 to 10, increment 3 and value 9, a step up gives 12, which becomes 0 when
  // wrapping and 10 otherwise.
  if (v > max_) v = wraps_ ? min_ : max_;
  if (v < min_) v = wraps_ ? max_ : min_;
  value_ = v;
  send_action();  // sent at the ends too, as every click is reported
  return true;
}

// ---- slider ----

double Slider::tick_mark_value_at_index(int i) const {
  // A lone tick sits mid-range, and returning here keeps the divisor below from being zero. Five
  // ticks over 0 to 100 lie 25 apart, so index 3 is 75.
  if (ticks_ <= 1) return ticks_ == 1 ? (min_ + max_) / 2 : min_;
  return min_ + (max_ - min_) * i / (ticks_ - 1);
}

double Slider::closest_tick_mark_value_to_value(double v) const {
  if (ticks_ <= 0) return v;
  double best = tick_mark_value_at_index(0);
  for (int i = 1; i < ticks_; ++i) {
    double t = tick_mark_value_at_index(i);
    // Strictly closer, so a tie keeps the earlier tick: 62.5 between 50 and 75 gives 50.
    if (fabs(t - v) < fabs(best - v)) best = t;
  }
  return best;
}

void Slider::set_double_value(double v) { value_ = within(v, min_, max_); }

bool Slider::user_slide(double v) {
  if (!is_enabled()) return false;
  // Both comparisons in within are false for NaN, so clamping would let it through.
  if (!(v == v)) return false;  // NaN is no position
  set_double_value(v);
  if (ticks_only_) value_ = closest_tick_mark_value_to_value(value_);
  send_action();
  return true;
}

bool Slider::user_nudge(int direction) {
  if (!is_enabled() || direction == 0) return false;
  // One tick spacing, or a tenth of the range with fewer than two ticks; user_slide then clamps,
  // snaps and sends the action.
  double step = ticks_ > 1 ? (max_ - min_) / (ticks_ - 1) : (max_ - min_) / 10;
  return user_slide(value_ + (direction > 0 ? step : -step));
}

}  // namespace ztk
