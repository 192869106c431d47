// The terminal event source: the window drawn as text, keystrokes read without echo.
#include "platform/toolkit/ztk_terminal.h"

#include <errno.h>
#include <math.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

namespace ztk {

namespace {

// A content view of 400 x 290 points fits 76 x 19 cells, so that the framed window and two
// lines of help stay within an 80 x 24 terminal.
constexpr double kColumnsPerPoint = 0.19;
// Rounded, so 290 points (19.33) give 19 rows. With two border rows, the help line and the log
// line that is 23, which leaves the cursor row 24 after the last line end, and the screen does not
// scroll.
constexpr double kPointsPerRow = 15.0;

// Bit flags, since a control can be both disabled and focused.
enum Attr : unsigned char { kPlain = 0, kDim = 1, kReverse = 2 };

struct Cell {
  char ch = ' ';
  unsigned char attr = kPlain;
};

// A grid of character cells stored row by row. Controls are put on it in any order, later ones
// covering earlier ones, and line then turns each row into text.
class Canvas {
 public:
  Canvas(int rows, int cols)
      : rows_(rows), cols_(cols), cells_(static_cast<size_t>(rows * cols)) {}
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  void put(int row, int col, const std::string& text, unsigned char attr) {
    if (row < 0 || row >= rows_) return;
    for (size_t i = 0; i < text.size(); ++i) {
      int c = col + static_cast<int>(i);
      if (c < 0 || c >= cols_) continue;
      Cell& cell = cells_[static_cast<size_t>(row * cols_ + c)];
      unsigned char ch = static_cast<unsigned char>(text[i]);
      cell.ch = (ch >= 0x20 && ch < 0x7f) ? text[i] : '?';  // no control bytes on screen
      cell.attr = attr;
    }
  }
  std::string line(int row, bool ansi) const {
    std::string s;
    unsigned char current = kPlain;
    for (int c = 0; c < cols_; ++c) {
      const Cell& cell = cells_[static_cast<size_t>(row * cols_ + c)];
      if (ansi && cell.attr != current) {
        // Escape codes are written only where the attribute changes. The reset comes first because
        // the codes after it only switch attributes on.
        s += "\x1b[0m";
        if (cell.attr & kDim) s += "\x1b[2m";
        if (cell.attr & kReverse) s += "\x1b[7m";
        current = cell.attr;
      }
      s += cell.ch;
    }
    // Ends the attribute with the row, so it does not run on into the next line.
    if (ansi && current != kPlain) s += "\x1b[0m";
    // In a blank row nothing is found, and npos + 1 wraps to 0, which erases the whole string.
    if (!ansi) s.erase(s.find_last_not_of(' ') + 1);
    return s;
  }

 private:
  int rows_, cols_;
  std::vector<Cell> cells_;
};

// Cuts or pads to exactly width bytes; a width of zero or less gives an empty string, which keeps
// the casts below from a negative size.
std::string fit(std::string s, int width) {
  if (width <= 0) return std::string();
  if (static_cast<int>(s.size()) > width) s.resize(static_cast<size_t>(width));
  s.append(static_cast<size_t>(width - static_cast<int>(s.size())), ' ');
  return s;
}

// Returns the control as one line of text. width is the column span of its frame, but labels,
// check boxes and narrow controls may return more, so the caller must clip.
std::string draw_control(const Control& c, bool focused, int width) {
  switch (c.kind()) {
    case ControlKind::TextField: {
      const auto& f = static_cast<const TextField&>(c);
      if (!f.is_editable()) return f.string_value();
      return "[" + fit(f.string_value() + (focused ? "_" : ""), std::max(width - 2, 2)) + "]";
    }
    case ControlKind::Button: {
      const auto& b = static_cast<const Button&>(c);
      if (b.button_type() == ButtonType::Switch)
        return std::string(b.state() == kStateOn ? "[x] " : "[ ] ") + b.title();
      std::string face = "[ " + b.title() + " ]";
      // Centres the face: with width 12 and title "OK" the face takes 6 columns and gets 3 blanks
      // before it.
      int pad = std::max(0, (width - static_cast<int>(face.size())) / 2);
      return std::string(static_cast<size_t>(pad), ' ') + face;
    }
    case ControlKind::PopUpButton: {
      const auto& p = static_cast<const PopUpButton&>(c);
      // The frame characters take 5 columns, so the title gets the rest, at least 4.
      return "[ " + fit(p.title_of_selected_item(), std::max(width - 5, 4)) + " v]";
    }
    case ControlKind::Stepper:
      return "[-|+]";
    case ControlKind::Slider: {
      const auto& s = static_cast<const Slider&>(c);
      int w = std::max(width, 5);
      std::string track(static_cast<size_t>(w), '-');
      double span = s.max_value() - s.min_value();
      // Maps a value to a cell of the track, clamped so that the index stays within it. For a
      // range of 0 to 100 and 21 cells, 25 gives 0.25 * 20 = cell 5; an empty range gives cell 0.
      auto at = [&](double v) {
        double t = span > 0 ? (v - s.min_value()) / span : 0;
        return static_cast<size_t>(std::lround(std::min(1.0, std::max(0.0, t)) * (w - 1)));
      };
      for (int i = 0; i < s.number_of_tick_marks(); ++i) track[at(s.tick_mark_value_at_index(i))] = '|';
      // Drawn after the ticks, so the knob covers a tick in the same cell.
      track[at(s.double_value())] = 'O';
      return track;
    }
  }
  return std::string();
}

}  // namespace

std::vector<std::string> render_window(const Window& w, bool ansi) {
  const Rect& r = w.content_rect();
  const int inner_cols = std::max(10, static_cast<int>(std::lround(r.width * kColumnsPerPoint)));
  const int inner_rows = std::max(1, static_cast<int>(std::lround(r.height / kPointsPerRow)));
  Canvas canvas(inner_rows + 2, inner_cols + 2);

  std::string top(static_cast<size_t>(inner_cols), '-');
  std::string title = " " + w.title() + " ";
  // Centres the title in the top border, or leaves the border plain when the title is too long.
  if (static_cast<int>(title.size()) <= inner_cols)
    top.replace(static_cast<size_t>(inner_cols - static_cast<int>(title.size())) / 2, title.size(), title);
  canvas.put(0, 0, "+" + top + "+", kPlain);
  for (int row = 1; row <= inner_rows; ++row) {
    canvas.put(row, 0, "|", kPlain);
    canvas.put(row, inner_cols + 1, "|", kPlain);
  }
  canvas.put(inner_rows + 1, 0, "+" + std::string(static_cast<size_t>(inner_cols), '-') + "+", kPlain);

  for (const auto& c : w.subviews()) {
    const Rect& f = c->frame();
    int col = static_cast<int>(std::lround(f.x * kColumnsPerPoint));
    // Rounds both edges rather than the width, so controls that touch in points also touch in
    // columns. For x 20 and width 100 the edges 3.8 and 22.8 become 4 and 23, a span of 19.
    int end = static_cast<int>(std::lround((f.x + f.width) * kColumnsPerPoint));
    // y grows upwards from the bottom of the content, rows downwards from the top, so the row
    // comes from the distance to the upper edge. With content height 290, y 250 and height 22,
    // that is 18 / 15 = 1.2, row 1.
    int row = static_cast<int>(std::lround((r.height - (f.y + f.height)) / kPointsPerRow));
    row = std::min(std::max(row, 0), inner_rows - 1);
    bool focused = w.focused() == c.get();
    std::string text = draw_control(*c, focused, end - col);
    // Labels may run past their box; nothing else draws into the right border.
    text = text.substr(0, static_cast<size_t>(std::max(0, inner_cols - col)));
    unsigned char attr = (c->is_enabled() ? kPlain : kDim) | (focused ? kReverse : kPlain);
    // The added ones step over the left and top border.
    canvas.put(row + 1, col + 1, text, attr);
  }

  std::vector<std::string> lines;
  for (int row = 0; row < canvas.rows(); ++row) lines.push_back(canvas.line(row, ansi));
  return lines;
}

// The input terminal's mode as session_began found it. restore_terminal puts it back and the
// destructor frees it.
struct TerminalEventSource::Saved {
  termios mode;
};

// A negative ansi asks whether the output is a terminal; zero turns escape codes off and a
// positive value turns them on.
TerminalEventSource::TerminalEventSource(int in_fd, int out_fd, int ansi)
    : in_(in_fd), out_(out_fd), ansi_(ansi < 0 ? isatty(out_fd) != 0 : ansi != 0) {}

TerminalEventSource::~TerminalEventSource() {
  restore_terminal();
  // The sink captures this, so it must not stay installed once the object is gone, even if
  // session_ended never ran.
  if (sink_installed_) set_log_sink(std::move(previous_sink_));
  delete saved_;
}

// Continues after short writes and interrupts; on another failure the rest is dropped without
// notice to the caller.
static void write_all(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void TerminalEventSource::session_began(Window& w) {
  if (isatty(in_)) {
    termios mode;
    if (tcgetattr(in_, &mode) == 0) {
      saved_ = new Saved{mode};
      // Raw mode also stops Ctrl-C from raising a signal: it arrives as byte 0x03, which
      // decode_one turns into an Abort.
      cfmakeraw(&mode);
      mode.c_oflag |= OPOST | ONLCR;  // keep line ends readable
      // With both at zero a read returns at once; the waiting is left to poll in poll_event, which
      // can watch stop_fd as well.
      mode.c_cc[VMIN] = 0;
      mode.c_cc[VTIME] = 0;
      raw_ = tcsetattr(in_, TCSANOW, &mode) == 0;
    }
  }
  // Log lines would tear the picture: keep them, show the last, hand them on at the end.
  previous_sink_ = set_log_sink([this](const std::string& line) {
    // logv calls this with g_log_mutex held, so log_mutex_ is the second lock. Code holding
    // log_mutex_ must not log or change the sink, or two threads could block each other.
    std::lock_guard<std::mutex> lock(log_mutex_);
    log_lines_.push_back(line);
  });
  sink_installed_ = true;
  // Switches to the alternate screen and hides the cursor; session_ended undoes both.
  if (ansi_) write_all(out_, "\x1b[?1049h\x1b[?25l");
  // Forces the first draw of a session to be written, even if it equals the last one of an earlier
  // session.
  last_frame_.clear();
  if (!w.focused()) {
    std::vector<Control*> loop = w.key_view_loop();
    if (!loop.empty()) w.focus(loop.front());
  }
}

void TerminalEventSource::restore_terminal() {
  if (raw_ && saved_) tcsetattr(in_, TCSANOW, &saved_->mode);
  // Makes a second call do nothing, as when the destructor runs after session_ended.
  raw_ = false;
}

void TerminalEventSource::session_ended(Window&) {
  if (ansi_) write_all(out_, "\x1b[0m\x1b[?25h\x1b[?1049l");
  restore_terminal();
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(log_mutex_);
    // Taken out under the lock but logged after it is released and the former sink is back; with
    // this object's sink still installed, the lines would only be collected again.
    lines.swap(log_lines_);
  }
  if (sink_installed_) {
    set_log_sink(std::move(previous_sink_));
    sink_installed_ = false;
  }
  // The "%s" keeps percent signs in a kept line from being read as conversions.
  for (const std::string& line : lines) log("%s", line.c_str());
}

void TerminalEventSource::draw(const Window& w) {
  std::vector<std::string> lines = render_window(w, ansi_);
  std::string help = " Tab/Shift-Tab: move  Space: press  Arrows,+,-: change  ";
  if (w.default_button()) help += "Enter: " + w.default_button()->title() + "  ";
  lines.push_back(help + "Esc: abort");
  {
    std::lock_guard<std::mutex> lock(log_mutex_);
    std::string last = log_lines_.empty() ? std::string() : log_lines_.back();
    for (char& ch : last)
      if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = ' ';
    // One blank and at most 78 bytes make 79 columns, so the line does not wrap at 80.
    lines.push_back(" " + last.substr(0, 78));
  }
  std::string frame;
  // Moves to the top left and draws over the old picture instead of clearing it first; the codes
  // after each line and at the end erase what a longer picture left.
  if (ansi_) frame = "\x1b[H";
  for (const std::string& l : lines) frame += l + (ansi_ ? "\x1b[K\n" : "\n");
  if (ansi_) frame += "\x1b[J";
  else frame += "\n";
  // An idle session polls again and again, so an unchanged picture is not written, which matters
  // most in plain output, where pictures follow one another.
  if (frame == last_frame_) return;
  last_frame_ = frame;
  write_all(out_, frame);
}

// Takes bytes from the front of pending_ until one key yields an event, and leaves the rest for
// the next call. Keys without a meaning are dropped; false means that pending_ is empty and no
// event was made.
bool TerminalEventSource::decode_one(Window& w, Event* e) {
  using T = Event::Type;
  // Keys are decoded one at a time, as they are applied, so each goes where the focus is then.
  const Control* focused = w.focused();
  const bool in_field = focused && focused->kind() == ControlKind::TextField;
  const bool in_menu = focused && focused->kind() == ControlKind::PopUpButton;
  while (!pending_.empty()) {
    *e = Event{};
    unsigned char c = static_cast<unsigned char>(pending_[0]);
    size_t used = 1;
    if (c == 0x1b && pending_.size() >= 3 && (pending_[1] == '[' || pending_[1] == 'O')) {
      char k = pending_[2];
      used = 3;
      // Up and down depend on the focus: in a menu, up goes to the earlier item (-1), while
      // elsewhere it raises the value (+1).
      if (k == 'Z') e->type = T::FocusPrevious;
      else if (k == 'A') { e->type = T::Adjust; e->index = in_menu ? -1 : 1; }
      else if (k == 'B') { e->type = T::Adjust; e->index = in_menu ? 1 : -1; }
      else if (k == 'C') { e->type = T::Adjust; e->index = 1; }
      else if (k == 'D') { e->type = T::Adjust; e->index = -1; }
      else {
        // Skip the rest of an unknown sequence: parameters, then one final byte.
        used = 2;
        while (used < pending_.size() && !(pending_[used] >= 0x40 && pending_[used] <= 0x7e)) ++used;
        // Includes the final byte: for Esc [ 3 ~ the loop passes the 3 and stops at ~, so used
        // becomes 4 and no stray ~ is typed into a field.
        if (used < pending_.size()) ++used;
      }
    } else if (c == 0x1b || c == 0x03 || c == 0x04) {
      e->type = T::Abort;  // Esc, Ctrl-C, Ctrl-D
    } else if (c == '\t') {
      e->type = T::FocusNext;
    } else if (c == '\r' || c == '\n') {
      e->type = T::Return;
    } else if (c == 0x7f || c == 0x08) {
      if (in_field) e->type = T::DeleteBackward;
    } else if (c >= 0x20 && c < 0x7f) {
      // In a text field space, plus and minus are text; elsewhere they press or change the focused
      // control.
      if (in_field) {
        e->type = T::TypeText;
        e->text.assign(1, static_cast<char>(c));
      } else if (c == ' ') {
        e->type = T::Activate;
      } else if (c == '+' || c == '-') {
        e->type = T::Adjust;
        e->index = c == '+' ? 1 : -1;
      }
    }
    // Erased even when no event came of it, so the loop moves on past bytes it does not use.
    pending_.erase(0, used);
    if (e->type != T::None) return true;
  }
  return false;
}

bool TerminalEventSource::next_event(Window& w, Event* e) {
  const bool more = poll_event(w, e);
  // Set for an Abort key, a stop request and the end of input alike.
  if (!more || e->type == Event::Type::Abort) gave_up_ = true;
  return more;
}

// What select() would call readable: data, or a read that returns at once (a closed writer).
constexpr short kReadable = POLLIN | POLLHUP | POLLERR;

bool TerminalEventSource::stop_asked() {
  // Once seen, a stop holds for good. The poll has a zero timeout and nothing is read from
  // stop_fd; a negative stop_fd means there is none.
  if (!stopped_ && stop_fd >= 0) {
    pollfd p{stop_fd, POLLIN, 0};
    stopped_ = poll(&p, 1, 0) > 0 && (p.revents & kReadable);
  }
  return stopped_;
}

bool TerminalEventSource::poll_event(Window& w, Event* e) {
  *e = Event{};
  // Keys typed ahead must not outrun a stop: a stop ends the session before any is applied.
  if (stop_asked()) return false;
  // Keys left from an earlier read go first, without a redraw between them, and are still applied
  // after the input has ended.
  if (decode_one(w, e)) return true;
  if (eof_) return false;  // the end of input aborts the session
  draw(w);
  pollfd p[2] = {{in_, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  // Passes only the first entry when there is no stop_fd. The timeout bounds the wait, so the
  // session regains control even without a key.
  int ready = poll(p, stop_fd >= 0 ? 2 : 1, poll_timeout_ms);
  // Checked before the input, so a stop wins when both are ready.
  if (ready > 0 && stop_fd >= 0 && (p[1].revents & kReadable)) {
    stopped_ = true;
    return false;
  }
  // Accepts any condition, not just data, because the read then tells a closed input from a
  // pending key.
  if (ready > 0 && p[0].revents) {
    char buf[256];
    ssize_t n = read(in_, buf, sizeof buf);
    if (n > 0) pending_.append(buf, static_cast<size_t>(n));
    else if (n == 0 || (errno != EINTR && errno != EAGAIN)) eof_ = true;
  } else if (ready < 0 && errno != EINTR) {
    eof_ = true;
  }
  if (decode_one(w, e)) return true;
  // A timeout or a key without meaning returns true with an event of type None, so the session
  // goes on and the next poll redraws.
  return !eof_;
}

}  // namespace ztk
