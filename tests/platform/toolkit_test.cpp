// The windowing toolkit: control rules, focus, modal sessions, event sources and the log.
#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/toolkit/ztk.h"
#include "platform/toolkit/ztk_script.h"
#include "platform/toolkit/ztk_terminal.h"
#include "tests/excerpt.h"

using namespace ztk;

namespace {

// Records what a text field's delegate hears.
struct RecordingDelegate : TextFieldDelegate {
  std::vector<std::string> changes;  // the field's text at each change
  int ends = 0;
  std::function<void(TextField&)> on_change;
  void controlTextDidChange(const Notification& n) override {
    auto* f = static_cast<TextField*>(n.object);
    changes.push_back(f->string_value());
    if (on_change) on_change(*f);
  }
  void controlTextDidEndEditing(const Notification&) override { ++ends; }
};

// A small window: a field, a stepper, a slider, a pop-up, a check box and two buttons.
struct TestWindow {
  Window w{Rect{0, 0, 200, 100}, kWindowStyleTitled, Backing::Buffered, false};
  RecordingDelegate delegate;
  TextField* field;
  Stepper* stepper;
  Slider* slider;
  PopUpButton* menu;
  Button* box;
  Button* ok;
  Button* cancel;
  int actions = 0;
  TestWindow() {
    auto count = [this](Control&) { ++actions; };
    auto f = std::make_unique<TextField>();
    f->set_frame(Rect{10, 70, 40, 20});
    f->set_tag(2);
    f->set_delegate(&delegate);
    field = w.add_subview(std::move(f));
    auto s = std::make_unique<Stepper>();
    s->set_frame(Rect{50, 70, 20, 20});
    s->set_action(count);
    stepper = w.add_subview(std::move(s));
    auto sl = std::make_unique<Slider>();
    sl->set_frame(Rect{10, 45, 100, 20});
    sl->set_action(count);
    slider = w.add_subview(std::move(sl));
    auto m = std::make_unique<PopUpButton>();
    m->set_frame(Rect{120, 70, 60, 20});
    m->add_items_with_titles({"one", "two", "three"});
    m->set_action(count);
    menu = w.add_subview(std::move(m));
    auto b = Button::checkbox_with_title("box", count);
    b->set_frame(Rect{10, 25, 100, 20});
    box = w.add_subview(std::move(b));
    auto c = Button::button_with_title("Cancel", count);
    c->set_frame(Rect{100, 0, 40, 20});
    cancel = w.add_subview(std::move(c));
    auto o = Button::button_with_title("Ok", count);
    o->set_frame(Rect{150, 0, 40, 20});
    ok = w.add_subview(std::move(o));
    w.add_subview(TextField::label_with_string("label"))->set_frame(Rect{120, 45, 60, 20});
  }
};

long run_session(Window& w, EventSource* source, int max_polls = 1000) {
  ScopedEventSource use(source);
  Application& app = Application::shared();
  ModalSession* s = app.begin_modal_session_for_window(&w);
  long r = kModalResponseContinue;
  for (int i = 0; i < max_polls && r == kModalResponseContinue; ++i) r = app.run_modal_session(s);
  app.end_modal_session(s);
  return r;
}

}  // namespace

TEST(Toolkit, DisabledControlsIgnoreUserEvents) {
  TestWindow t;
  for (Control* c : std::vector<Control*>{t.field, t.stepper, t.slider, t.menu, t.box, t.ok})
    c->set_enabled(false);
  t.field->set_string_value("5");
  t.stepper->set_max_value(10);
  t.stepper->set_integer_value(3);
  t.slider->set_double_value(0.5);
  ScriptedEventSource script;
  script.click("Ok").click("box").type(2, "7").backspace(2).select("three").step(1).slide(1.0).tab();
  EXPECT_EQ(run_session(t.w, &script), kModalResponseAbort);  // the script ran dry
  EXPECT_TRUE(script.misses().empty());
  EXPECT_EQ(t.actions, 0);
  EXPECT_EQ(t.box->state(), kStateOff);
  EXPECT_EQ(t.field->string_value(), "5");
  EXPECT_TRUE(t.delegate.changes.empty());
  EXPECT_EQ(t.stepper->integer_value(), 3);
  EXPECT_EQ(t.slider->double_value(), 0.5);
  EXPECT_EQ(t.menu->index_of_selected_item(), 0);
  // Tab skips disabled controls: only Cancel is left to focus.
  EXPECT_EQ(t.w.focused(), t.cancel);
  std::vector<Control*> loop = t.w.key_view_loop();
  ASSERT_EQ(loop.size(), 1u);
}

TEST(Toolkit, StepperClampsOrWraps) {
  struct Case {
    bool wraps;
    int start, direction, clicks, expected;
  } cases[] = {
      {false, 63, 1, 5, 64}, {false, 2, -1, 5, 1}, {false, 10, 1, 3, 13},
      {true, 64, 1, 1, 1},   {true, 1, -1, 1, 64}, {true, 63, 1, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "wraps " << c.wraps << " start " << c.start << " dir "
                                    << c.direction << " clicks " << c.clicks);
    Stepper s;
    s.set_min_value(1);
    s.set_max_value(64);
    s.set_increment(1);
    s.set_value_wraps(c.wraps);
    s.set_integer_value(c.start);
    int actions = 0;
    s.set_action([&](Control&) { ++actions; });
    for (int i = 0; i < c.clicks; ++i) EXPECT_TRUE(s.user_step(c.direction));
    EXPECT_EQ(s.integer_value(), c.expected);
    EXPECT_EQ(actions, c.clicks);  // every click is reported, also at the ends
  }
  Stepper s;
  s.set_min_value(1);
  s.set_max_value(64);
  s.set_integer_value(500);  // programmatic values stay in range too
  EXPECT_EQ(s.integer_value(), 64);
}

TEST(Toolkit, SliderSnapsToTicksWhenRestricted) {
  struct Case {
    double to, snapped, free;
  } cases[] = {{1.0, 1, 1.0}, {1.4, 1, 1.4}, {1.6, 2, 1.6}, {2.4, 2, 2.4},
               {2.9, 3, 2.9}, {-7, 1, 1.0},  {42, 3, 3.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    for (bool only : {true, false}) {
      Slider s;
      s.set_min_value(1);
      s.set_max_value(3);
      s.set_number_of_tick_marks(3);
      s.set_allows_tick_mark_values_only(only);
      EXPECT_TRUE(s.user_slide(c.to));
      EXPECT_DOUBLE_EQ(s.double_value(), only ? c.snapped : c.free);
    }
  }
  Slider s;
  s.set_min_value(1);
  s.set_max_value(3);
  s.set_number_of_tick_marks(3);
  s.set_allows_tick_mark_values_only(true);
  s.set_integer_value(1);
  EXPECT_TRUE(s.user_nudge(1));
  EXPECT_EQ(s.integer_value(), 2);
  EXPECT_TRUE(s.user_nudge(1));
  EXPECT_TRUE(s.user_nudge(1));
  EXPECT_EQ(s.integer_value(), 3);
}

TEST(Toolkit, FieldDelegateSeesEveryChangeAndTheEndOfEditing) {
  TestWindow t;
  // A delegate that keeps only letters rewrites the field while it is typed into.
  t.delegate.on_change = [](TextField& f) {
    std::string s;
    for (char c : f.string_value())
      if (isalpha(static_cast<unsigned char>(c))) s += c;
    if (s != f.string_value()) f.set_string_value(s);
  };
  ScriptedEventSource script;
  script.type(2, "a1b").backspace(2).then([&](Window& w) {
    EXPECT_EQ(w.focused(), t.field);
    EXPECT_EQ(t.delegate.ends, 0);
  });
  script.end_editing(2).tab();
  run_session(t.w, &script);
  EXPECT_TRUE(script.misses().empty());
  EXPECT_EQ(t.delegate.changes, (std::vector<std::string>{"a", "a1", "ab", "a"}));
  EXPECT_EQ(t.field->string_value(), "a");
  EXPECT_EQ(t.delegate.ends, 2);  // Return, then leaving the field
  t.field->set_string_value("quiet");  // the program's own changes are not notified
  EXPECT_EQ(t.delegate.changes.size(), 4u);
}

TEST(Toolkit, FocusFollowsReadingOrderAndWraps) {
  TestWindow t;
  std::vector<Control*> loop = t.w.key_view_loop();
  // Top row left to right, then lower rows; labels never take focus.
  std::vector<Control*> expected{t.field, t.stepper, t.menu, t.slider, t.box, t.cancel, t.ok};
  EXPECT_EQ(loop, expected);
  ScriptedEventSource script;
  script.tab(8).then([&](Window& w) { EXPECT_EQ(w.focused(), t.field); });
  script.shift_tab(2).then([&](Window& w) { EXPECT_EQ(w.focused(), t.cancel); });
  script.activate();                                            // press Cancel with the keyboard
  script.shift_tab(3).adjust(1).adjust(1).adjust(1).activate();  // menu: two, three, stays, cycles
  run_session(t.w, &script);
  EXPECT_EQ(t.menu->index_of_selected_item(), 0);
  EXPECT_EQ(t.actions, 4);  // Cancel, two, three, one
}

// The state of the test window's controls, as a line to compare.
std::string controls_state(const TestWindow& t, int oks, int cancels) {
  return format("ok %d cancel %d field '%s' stepper %lld menu %d slider %.1f box %d", oks, cancels,
                t.field->string_value().c_str(), t.stepper->integer_value(),
                t.menu->index_of_selected_item(), t.slider->double_value(), t.box->state());
}

// Plays `keys` to the window through a terminal source (no escape codes); ends the session.
void play_keys(TestWindow& t, const std::string& keys) {
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(write(in[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  close(in[1]);
  TerminalEventSource term(in[0], -1, 0);
  term.poll_timeout_ms = 10;
  run_session(t.w, &term);
  close(in[0]);
}

TEST(Toolkit, ReturnPressesTheDefaultButtonAndSpaceTheFocusedControl) {
  const std::string untouched = "field '7' stepper 3 menu 0 slider 0.0 box 0";
  struct Case {
    int tabs;  // from the field, which has the focus first
    const char* key;
    const char* expected;
  } cases[] = {
      // Return: the focused push button, else the default button (Ok); nothing else changes.
      {0, "\r", "ok 1 cancel 0 field '7' stepper 3 menu 0 slider 0.0 box 0"},
      {1, "\r", "ok 1 cancel 0 field '7' stepper 3 menu 0 slider 0.0 box 0"},
      {2, "\n", "ok 1 cancel 0 field '7' stepper 3 menu 0 slider 0.0 box 0"},
      {3, "\r", "ok 1 cancel 0 field '7' stepper 3 menu 0 slider 0.0 box 0"},
      {4, "\r", "ok 1 cancel 0 field '7' stepper 3 menu 0 slider 0.0 box 0"},
      {5, "\r", "ok 0 cancel 1 field '7' stepper 3 menu 0 slider 0.0 box 0"},
      {6, "\r", "ok 1 cancel 0 field '7' stepper 3 menu 0 slider 0.0 box 0"},
      // Space: the focused control itself; a space typed into the field is kept by it.
      {0, " ", "ok 0 cancel 0 field '7 ' stepper 3 menu 0 slider 0.0 box 0"},
      {1, " ", "ok 0 cancel 0 field '7' stepper 4 menu 0 slider 0.0 box 0"},
      {2, " ", "ok 0 cancel 0 field '7' stepper 3 menu 1 slider 0.0 box 0"},
      {3, " ", "ok 0 cancel 0 field '7' stepper 3 menu 0 slider 0.1 box 0"},
      {4, " ", "ok 0 cancel 0 field '7' stepper 3 menu 0 slider 0.0 box 1"},
      {5, " ", "ok 0 cancel 1 field '7' stepper 3 menu 0 slider 0.0 box 0"},
      {6, " ", "ok 1 cancel 0 field '7' stepper 3 menu 0 slider 0.0 box 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "tabs " << c.tabs << " key '" << c.key << "'");
    TestWindow t;
    int oks = 0, cancels = 0;
    t.ok->set_action([&](Control&) { ++oks; });
    t.cancel->set_action([&](Control&) { ++cancels; });
    t.w.set_default_button(t.ok);
    t.field->set_string_value("7");
    t.stepper->set_integer_value(3);
    play_keys(t, std::string(static_cast<size_t>(c.tabs), '\t') + c.key);
    EXPECT_EQ(controls_state(t, oks, cancels), c.expected);
    // Return in the field ends its editing before Ok is pressed.
    EXPECT_EQ(t.delegate.ends, c.tabs > 0 || c.key[0] != ' ' ? 1 : 0);
  }

  // Without a default button Return presses only a focused push button: the menu stays put.
  TestWindow t;
  int oks = 0, cancels = 0;
  t.ok->set_action([&](Control&) { ++oks; });
  t.cancel->set_action([&](Control&) { ++cancels; });
  t.field->set_string_value("7");
  t.stepper->set_integer_value(3);
  play_keys(t, "\t\t\r\t\t\t\t\r");
  EXPECT_EQ(controls_state(t, oks, cancels), "ok 1 cancel 0 " + untouched);
  // A disabled default button is not pressed either.
  TestWindow d;
  int d_oks = 0;
  d.ok->set_action([&](Control&) { ++d_oks; });
  d.w.set_default_button(d.ok);
  d.ok->set_enabled(false);
  play_keys(d, "\t\t\r");
  EXPECT_EQ(d_oks, 0);
  EXPECT_EQ(d.menu->index_of_selected_item(), 0);
}

TEST(Toolkit, ModalSessionEndsOnStopOrAbort) {
  {
    TestWindow t;
    ScriptedEventSource script;
    script.click("box").stop().click("box");
    EXPECT_EQ(run_session(t.w, &script), kModalResponseStop);
    EXPECT_EQ(script.remaining(), 1u);  // nothing is polled after the stop
    EXPECT_EQ(t.box->state(), kStateOn);
  }
  {
    TestWindow t;
    ScriptedEventSource script;
    script.abort().click("box");
    EXPECT_EQ(run_session(t.w, &script), kModalResponseAbort);
    EXPECT_EQ(t.box->state(), kStateOff);
  }
  {
    // An action may stop the session; the response comes with that poll.
    TestWindow t;
    t.ok->set_action([](Control&) { Application::shared().stop_modal(); });
    ScriptedEventSource script;
    script.click("Ok").click("box");
    EXPECT_EQ(run_session(t.w, &script), kModalResponseStop);
    EXPECT_EQ(script.polls(), 1u);
  }
  {
    // Without any event source nobody can answer: the session aborts at once.
    TestWindow t;
    EXPECT_EQ(run_session(t.w, nullptr), kModalResponseAbort);
  }
  {
    // A script naming a control the window lacks reports it and carries on.
    TestWindow t;
    ScriptedEventSource script;
    script.click("Apply").select("four").click("box");
    run_session(t.w, &script);
    EXPECT_EQ(script.misses().size(), 2u);
    EXPECT_EQ(t.box->state(), kStateOn);
  }
}

TEST(Toolkit, FieldIntegerValueAndMenuTitles) {
  struct Case {
    const char* text;
    long long value;
  } cases[] = {{"", 0},   {"12", 12},  {"  7x", 7}, {"-3", -3}, {"+4", 4}, {"x9", 0},
               {"0064", 64}, {"99999999999999999999", 9223372036854775807LL}};
  for (const Case& c : cases) {
    TextField f;
    f.set_string_value(c.text);
    EXPECT_EQ(f.integer_value(), c.value) << '"' << c.text << '"';
  }
  PopUpButton m;
  m.add_items_with_titles({"a", "b", "a"});  // a title appears once: the later item wins
  EXPECT_EQ(m.item_titles(), (std::vector<std::string>{"b", "a"}));
  m.select_item_with_title("a");
  EXPECT_EQ(m.index_of_selected_item(), 1);
  m.select_item_with_title("zzz");
  EXPECT_EQ(m.index_of_selected_item(), -1);
  EXPECT_EQ(m.title_of_selected_item(), "");
  EXPECT_FALSE(m.user_select(2));
}

TEST(Toolkit, LogGoesToTheSinkOrStandardError) {
  std::vector<std::string> lines;
  LogSink previous = set_log_sink([&](const std::string& l) { lines.push_back(l); });
  log("Codec inconnu %d, overwrite HAP", 9);
  set_log_sink(std::move(previous));
  EXPECT_EQ(lines, (std::vector<std::string>{"Codec inconnu 9, overwrite HAP"}));

  testing::internal::CaptureStderr();
  log("value %s", "x");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(std::string(program_invocation_short_name) + "["), std::string::npos)
      << ztest::excerpt(err);
  EXPECT_EQ(err.substr(err.size() - 8), "value x\n");
}

TEST(Toolkit, RenderedWindowDimsDisabledControlsAndMarksFocus) {
  TestWindow t;
  t.w.set_title("T");
  t.field->set_string_value("12");
  t.slider->set_enabled(false);
  t.w.focus(t.menu);
  std::vector<std::string> plain = render_window(t.w, false);
  ASSERT_EQ(plain.size(), 2u + 7u);  // 100 points high: 7 rows and the frame
  EXPECT_EQ(plain[0].substr(0, 3), "+--");
  EXPECT_NE(plain[0].find(" T "), std::string::npos);
  EXPECT_NE(plain[2].find("[12"), std::string::npos);
  EXPECT_NE(plain[2].find("[-|+]"), std::string::npos);
  EXPECT_NE(plain[2].find("one"), std::string::npos);
  EXPECT_NE(plain[3].find("label"), std::string::npos);
  EXPECT_NE(plain[5].find("[ ] box"), std::string::npos);
  EXPECT_NE(plain[6].find("[ Ok ]"), std::string::npos);
  std::vector<std::string> ansi = render_window(t.w, true);
  EXPECT_NE(ansi[3].find("\x1b[2mO---"), std::string::npos) << ansi[3];  // the disabled slider
  EXPECT_NE(ansi[2].find("\x1b[7m[ one"), std::string::npos) << ansi[2];  // the focused menu
  EXPECT_EQ(ansi[5].find("\x1b[2m"), std::string::npos);
}

// Passes a source's events on, and writes to `fd` once the first has gone by.
struct WriteAfterFirstEvent : EventSource {
  EventSource* inner;
  int fd;
  int events = 0;
  WriteAfterFirstEvent(EventSource* i, int f) : inner(i), fd(f) {}
  void session_began(Window& w) override { inner->session_began(w); }
  bool next_event(Window& w, Event* e) override {
    if (events++ == 1) {
      EXPECT_EQ(write(fd, "x", 1), 1);
    }
    return inner->next_event(w, e);
  }
  void session_ended(Window& w) override { inner->session_ended(w); }
};

// A readable stop descriptor gives the session up, ahead of keys already typed; one that never
// turns readable leaves the keys alone.
TEST(Toolkit, TerminalSourceGivesUpWhenTheStopDescriptorTurnsReadable) {
  enum class Stop { Never, Before, Closed, BetweenKeys, WhileWaiting };
  const struct {
    const char* what;
    Stop stop;
    int polls;  // the session's turns: a stop must end it within them, without a further event
  } cases[] = {{"never", Stop::Never, 2},
               {"written before the session", Stop::Before, 1},
               {"writer closed", Stop::Closed, 1},
               {"written between two keys read together", Stop::BetweenKeys, 2},
               {"written while waiting for a key", Stop::WhileWaiting, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestWindow t;
    int oks = 0;
    t.ok->set_action([&](Control&) {
      ++oks;
      Application::shared().stop_modal();
    });
    t.w.set_default_button(t.ok);
    int in[2], stop[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(stop), 0);
    // Tab, then Return, which presses Ok; no key at all when the stop comes during the wait.
    if (c.stop != Stop::WhileWaiting) {
      ASSERT_EQ(write(in[1], "\t\r", 2), 2);
    }
    if (c.stop == Stop::Before) {
      ASSERT_EQ(write(stop[1], "x", 1), 1);
    }
    if (c.stop == Stop::Closed) close(stop[1]);
    std::thread later;
    if (c.stop == Stop::WhileWaiting)
      later = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(write(stop[1], "x", 1), 1);
      });
    TerminalEventSource term(in[0], -1, 0);
    term.poll_timeout_ms = 2000;  // a missed stop shows as a session that does not end
    term.stop_fd = stop[0];
    WriteAfterFirstEvent between(&term, stop[1]);
    EventSource* source = &term;
    if (c.stop == Stop::BetweenKeys) source = &between;
    const long r = run_session(t.w, source, c.polls);
    if (later.joinable()) later.join();
    const bool stops = c.stop != Stop::Never;
    EXPECT_EQ(r, stops ? kModalResponseAbort : kModalResponseStop);
    EXPECT_EQ(term.stopped(), stops);
    EXPECT_EQ(term.gave_up(), stops);
    EXPECT_EQ(oks, stops ? 0 : 1);
    close(in[0]);
    close(in[1]);
    close(stop[0]);
    if (c.stop != Stop::Closed) close(stop[1]);
  }
}

TEST(Toolkit, TerminalSourceTurnsKeysIntoEvents) {
  TestWindow t;
  t.stepper->set_max_value(64);
  t.stepper->set_value_wraps(false);
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  // Field: "1", "x" (typed too), Backspace, Return; Tab to the stepper and up twice; Tab to
  // the menu and Down; Tab, Tab to the box and Space; then Ctrl-C.
  const std::string keys = std::string("1x\x7f\r") + "\t\x1b[A+" + "\t\x1b[B" + "\t\t " + "\x03";
  ASSERT_EQ(write(in[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  close(in[1]);
  TerminalEventSource term(in[0], out[1], 0);
  term.poll_timeout_ms = 10;
  EXPECT_EQ(run_session(t.w, &term), kModalResponseAbort);
  EXPECT_TRUE(term.gave_up());
  close(out[1]);
  std::string screen;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) screen.append(buf, static_cast<size_t>(n));
  close(in[0]);
  close(out[0]);
  EXPECT_EQ(t.delegate.changes, (std::vector<std::string>{"1", "1x", "1"}));
  EXPECT_EQ(t.delegate.ends, 2);  // Return, then Tab away
  EXPECT_EQ(t.stepper->integer_value(), 2);
  EXPECT_EQ(t.menu->title_of_selected_item(), "two");
  EXPECT_EQ(t.box->state(), kStateOn);
  EXPECT_NE(screen.find("[_"), std::string::npos);  // the first control has the focus
  EXPECT_EQ(screen.find('\x1b'), std::string::npos);  // no escape codes when asked for none

  // The end of input gives up too.
  TestWindow t2;
  ASSERT_EQ(pipe(in), 0);
  close(in[1]);
  TerminalEventSource eof(in[0], -1, 0);
  EXPECT_EQ(run_session(t2.w, &eof), kModalResponseAbort);
  EXPECT_TRUE(eof.gave_up());
  close(in[0]);
}
