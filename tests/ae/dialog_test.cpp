// The settings dialog, driven by scripted sessions: what it shows, how its controls follow one
// another, and what reaches the options record.
#include <gtest/gtest.h>
#include <string.h>

#include <iterator>
#include <string>
#include <vector>

#include "ae/output_options.h"
#include "ae/settings_dialog_controller.h"
#include "module_fixture.h"
#include "platform/toolkit/ztk_script.h"

using ztk::ControlKind;
using ztk::ScriptedEventSource;
using ztk::Window;

namespace {

// The five settings as the record holds them.
struct Values {
  // A plain signed integer rather than DialogCodec, so the tables can store numbers outside the
  // menu's six entries, such as 9 or -1, and check what the dialog makes of them.
  int32_t codec;
  bool snappy;
  int chunks;
  int quality;
  // 1 shows as a ticked box and 2 as a clear one. 0 (Auto) also shows ticked, so Ok turns it into
  // 1 even when the box was not touched.
  int threading;
  // Lets EXPECT_EQ compare all five settings in one go. A setting added to the struct must be
  // added here as well, or a wrong value in it would pass unnoticed.
  bool operator==(const Values& o) const {
    return codec == o.codec && snappy == o.snappy && chunks == o.chunks && quality == o.quality &&
           threading == o.threading;
  }
};
// Used by googletest to print a failed comparison and by the trace messages below. It has to stay
// in the same namespace as Values so that lookup by argument type finds it. The bool prints as 1
// or 0.
std::ostream& operator<<(std::ostream& os, const Values& v) {
  return os << "{codec " << v.codec << ", snappy " << v.snappy << ", chunks " << v.chunks
            << ", quality " << v.quality << ", threading " << v.threading << "}";
}

// In field order: HAP, snappy on, 8 chunks, quality 2 (Normal), threading Auto. Ok on an untouched
// dialog does not give this value back, because threading returns as 1, so tests that confirm
// expect {0, true, 8, 2, 1}.
const Values kDefaults{0, true, 8, 2, 0};

// Collects the dialog's log lines.
class LogCapture {
 public:
  // The sink holds this object's address, so the capture must stay where it was built. `lines` is
  // declared before `previous_` and is therefore already constructed when the sink is installed.
  LogCapture() : previous_(ztk::set_log_sink([this](const std::string& l) { lines.push_back(l); })) {}
  // Puts the earlier sink back while `lines` still exists, since members are destroyed only after
  // this body. Captures must end in the reverse order of their creation for the right sink to
  // return.
  ~LogCapture() { ztk::set_log_sink(std::move(previous_)); }
  std::vector<std::string> lines;

 private:
  ztk::LogSink previous_;
};

// What one session left behind. `result` is 1 when the dialog was confirmed, by Ok or by a stopped
// session, and 0 after Cancel or an abort. In the second case `values` should equal what went in.
struct Outcome {
  int result;
  Values values;
  std::vector<std::string> log;
};

// Runs the dialog on `v` with `script`; every step of the script must find its control.
Outcome run_dialog(Values v, ScriptedEventSource& script) {
  // Declared before the event source, so the source is uninstalled first and the log sink last.
  // The lines are copied into the Outcome before either happens.
  LogCapture log;
  ztk::ScopedEventSource use(&script);
  // The dialog takes a DialogCodec pointer while Values holds an int32_t, so the codec travels
  // through a local and is copied back after the call. The other four settings are edited in place
  // in `v`, which is this function's own copy; the caller's values stay available for comparison.
  DialogCodec codec = static_cast<DialogCodec>(v.codec);
  int r = Zelvo_HAP_AEIO_Video_Out_Dialog(&codec, &v.snappy, &v.chunks, &v.quality, &v.threading);
  v.codec = codec;
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  // It must be an EXPECT: an ASSERT returns without a value and would not compile in a function
  // that returns an Outcome.
  EXPECT_TRUE(script.misses().empty()) << script.misses().front();
  return Outcome{r, v, log.lines};
}

// The dialog's controls, found in its window the way a user sees them.
struct View {
  // Most controls are found by kind, title or tag. The quality word has no fixed text, since it
  // changes between Fast, Normal and Slow, so it is taken by position: index 10 in the order that
  // WindowAndControlsAsBuilt checks. Inserting a control before it means changing this index too.
  explicit View(Window& w)
      : menu(static_cast<ztk::PopUpButton*>(ztk::find_control(w, ControlKind::PopUpButton))),
        snappy(ztk::find_button(w, "Use snappy compression")),
        threading(ztk::find_button(w, "Encode multiple frames simultaneously")),
        field(ztk::find_field_with_tag(w, kZHE_TagChunkField)),
        stepper(static_cast<ztk::Stepper*>(ztk::find_control(w, ControlKind::Stepper))),
        slider(static_cast<ztk::Slider*>(ztk::find_control(w, ControlKind::Slider))),
        chunk_label(ztk::find_label(w, "Chunks count :")),
        quality_label(ztk::find_label(w, "Speed/Quality :")),
        quality_word(static_cast<ztk::TextField*>(w.subviews()[10].get())) {}
  // Borrowed pointers into the window, which owns the controls. A View is built for one check and
  // dropped at its end.
  ztk::PopUpButton* menu;
  ztk::Button* snappy;
  ztk::Button* threading;
  ztk::TextField* field;
  ztk::Stepper* stepper;
  ztk::Slider* slider;
  ztk::TextField* chunk_label;
  ztk::TextField* quality_label;
  ztk::TextField* quality_word;
};

// A check that runs on the window in the middle of the session.
template <typename F>
std::function<void(Window&)> with_view(F f) {
  // `f` is copied into the step because the step runs later, inside run_dialog. Whatever `f`
  // itself captures by reference must still be alive then. The View is built when the step runs,
  // so it looks up the controls as they are at that moment.
  return [f](Window& w) {
    View v(w);
    f(v);
  };
}

}  // namespace

TEST(SettingsDialog, WindowAndControlsAsBuilt) {
  // The arguments follow the order of Values: codec, snappy, chunks, quality, threading. The test
  // talks to the controller directly, without a modal session, so it can reach the controls
  // through its members.
  auto c = Zelvo_HAP_Mov_Video_Out_Controller::create(0, true, 8, 2, 0);
  ASSERT_TRUE(c);
  Window* w = c->get_window();
  EXPECT_EQ(w->title(), "Zelvo HAP Encoder 1.7.2.4");
  EXPECT_EQ(w->style_mask(), unsigned{ztk::kWindowStyleTitled});  // no close, minimise, resize
  EXPECT_TRUE(w->is_visible() && w->is_key() && w->is_centered());
  EXPECT_EQ(w->content_rect().width, 400);
  EXPECT_EQ(w->content_rect().height, 290);

  // The rows are in subview order, which is also what View's index 10 relies on. From the codec
  // row down to the threading box, the y values fall by 30 per row: 250, 220, 190, 160, 130.
  struct Expect {
    ControlKind kind;
    const char* text;  // title, label text or empty
    double x, y, width, height;
  } expected[] = {
      {ControlKind::Button, "Cancel", 188, 20, 100, 25},
      {ControlKind::Button, "Ok", 294, 20, 100, 25},
      {ControlKind::TextField, "Codec :", 25, 250, 80, 25},
      {ControlKind::PopUpButton, "", 195, 250, 180, 25},
      {ControlKind::Button, "Use snappy compression", 25, 220, 350, 25},
      {ControlKind::TextField, "Chunks count :", 25, 190, 140, 25},
      {ControlKind::TextField, "8", 195, 190, 40, 25},
      {ControlKind::Stepper, "", 235, 190, 30, 25},
      {ControlKind::TextField, "Speed/Quality :", 25, 160, 100, 25},
      {ControlKind::Slider, "", 130, 160, 175, 25},
      {ControlKind::TextField, "Normal", 310, 160, 80, 25},
      {ControlKind::Button, "Encode multiple frames simultaneously", 25, 130, 350, 25},
  };
  const auto& views = w->subviews();
  // Must stop the test on a mismatch, because the loop uses the same index for both lists and
  // would otherwise read past the end of the table.
  ASSERT_EQ(views.size(), std::size(expected));
  for (size_t i = 0; i < views.size(); ++i) {
    SCOPED_TRACE(i);
    const ztk::Control& v = *views[i];
    EXPECT_EQ(v.kind(), expected[i].kind);
    const ztk::Rect& r = v.frame();
    EXPECT_EQ(r.x, expected[i].x);
    EXPECT_EQ(r.y, expected[i].y);
    EXPECT_EQ(r.width, expected[i].width);
    EXPECT_EQ(r.height, expected[i].height);
    // The kind decides which cast is valid and which text is compared. The menu, stepper and
    // slider carry no such text, so their empty entries in the table are not checked.
    if (v.kind() == ControlKind::Button) {
      EXPECT_EQ(static_cast<const ztk::Button&>(v).title(), expected[i].text);
    }
    if (v.kind() == ControlKind::TextField) {
      EXPECT_EQ(static_cast<const ztk::TextField&>(v).string_value(), expected[i].text);
    }
  }
  // Push buttons and check boxes; only the frame-threading box has no action.
  EXPECT_EQ(c->okButton->button_type(), ztk::ButtonType::MomentaryPush);
  EXPECT_EQ(c->checkboxSnappy->button_type(), ztk::ButtonType::Switch);
  EXPECT_EQ(c->checkboxFrameThreading->button_type(), ztk::ButtonType::Switch);
  EXPECT_FALSE(c->checkboxFrameThreading->has_action());
  // Labels are static; the chunk field is the editable one, tag 2, with the controller as delegate.
  for (ztk::TextField* label : {c->nameCodec, c->nameChunkCount, c->nameQuality, c->resultQuality}) {
    EXPECT_FALSE(label->is_editable() || label->is_selectable() || label->is_bezeled() ||
                 label->draws_background());
  }
  EXPECT_TRUE(c->valChunkCount->is_editable());
  EXPECT_EQ(c->valChunkCount->tag(), 2);
  EXPECT_EQ(c->valChunkCount->delegate(), c.get());
  EXPECT_EQ(c->codecMenu->item_titles(),
            (std::vector<std::string>{"HAP", "HAPA", "HAPQ", "HAPQA", "HAP Alpha Only", "HAP R"}));
  EXPECT_EQ(c->stepperChunks->tag(), 1);
  EXPECT_EQ(c->stepperChunks->min_value(), 1);
  EXPECT_EQ(c->stepperChunks->max_value(), 64);
  EXPECT_EQ(c->stepperChunks->increment(), 1);
  // Without wrapping, a step up at 64 stays at 64 instead of jumping to 1;
  // StepperStopsAtBothEndsAndRewritesTheField depends on this.
  EXPECT_FALSE(c->stepperChunks->value_wraps());
  EXPECT_EQ(c->sliderQuality->min_value(), 1);
  EXPECT_EQ(c->sliderQuality->max_value(), 3);
  EXPECT_EQ(c->sliderQuality->number_of_tick_marks(), 3);
  // Drags snap to a whole quality level, so the slides used further down land on known values: 1.2
  // gives 1 and 2.6 gives 3.
  EXPECT_TRUE(c->sliderQuality->allows_tick_mark_values_only());
  // Before any button is pressed the result already reads as not confirmed, the same value that
  // Cancel gives.
  EXPECT_EQ(c->get_result(), 0);
  c->close_window();
  EXPECT_FALSE(w->is_visible());
}

TEST(SettingsDialog, StoredValuesAreShownOrReplacedAndLogged) {
  // Two kinds of repair are covered. An unknown codec or quality falls back to HAP or Normal and
  // is logged, the codec line first. A chunk count outside 1 to 64 is clamped without a log line:
  // -5 shows as 1 and 100 as 64. `after_ok` is what Ok then writes, so repaired values replace the
  // stored ones.
  struct Case {
    Values stored;
    const char* menu;
    const char* field;
    int stepper, slider;
    const char* word;
    bool threading_ticked;
    std::vector<std::string> log;
    Values after_ok;
  } cases[] = {
      {kDefaults, "HAP", "8", 8, 2, "Normal", true, {}, {0, true, 8, 2, 1}},
      {{5, false, 64, 3, 2}, "HAP R", "64", 64, 3, "Slow", false, {}, {5, false, 64, 3, 2}},
      {{4, true, 1, 1, 1}, "HAP Alpha Only", "1", 1, 1, "Fast", true, {}, {4, true, 1, 1, 1}},
      {{9, true, 8, 2, 0}, "HAP", "8", 8, 2, "Normal", true,
       {"Codec inconnu 9, overwrite HAP"}, {0, true, 8, 2, 1}},
      {{6, true, 8, 2, 0}, "HAP", "8", 8, 2, "Normal", true,
       {"Codec inconnu 6, overwrite HAP"}, {0, true, 8, 2, 1}},
      {{-1, true, 8, 0, 0}, "HAP", "8", 8, 2, "Normal", true,
       {"Codec inconnu -1, overwrite HAP", "Lossy Quality inconnu 0, overwrite normal"},
       {0, true, 8, 2, 1}},
      {{1, true, 8, 7, 0}, "HAPA", "8", 8, 2, "Normal", true,
       {"Lossy Quality inconnu 7, overwrite normal"}, {1, true, 8, 2, 1}},
      {{2, true, -5, 2, 0}, "HAPQ", "1", 1, 2, "Normal", true, {}, {2, true, 1, 2, 1}},
      {{3, true, 0, 2, 0}, "HAPQA", "1", 1, 2, "Normal", true, {}, {3, true, 1, 2, 1}},
      {{0, true, 100, 2, 0}, "HAP", "64", 64, 2, "Normal", true, {}, {0, true, 64, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.stored);
    ScriptedEventSource script;
    // Runs before the click on Ok, so it sees what the stored values alone produced. Capturing `c`
    // by reference is fine because the script is played within the same loop pass.
    script.then(with_view([&](View& v) {
      EXPECT_EQ(v.menu->title_of_selected_item(), c.menu);
      EXPECT_EQ(v.field->string_value(), c.field);
      EXPECT_EQ(v.stepper->integer_value(), c.stepper);
      EXPECT_EQ(v.slider->integer_value(), c.slider);
      EXPECT_EQ(v.quality_word->string_value(), c.word);
      EXPECT_EQ(v.snappy->state() == ztk::kStateOn, c.stored.snappy);
      EXPECT_EQ(v.threading->state() == ztk::kStateOn, c.threading_ticked);
    }));
    script.click("Ok");
    Outcome o = run_dialog(c.stored, script);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.values, c.after_ok);
    // An exact comparison, so the rows with an empty list also prove that acceptable and merely
    // clamped values log nothing.
    EXPECT_EQ(o.log, c.log);
  }
}

TEST(SettingsDialog, TypedChunkCountsAreFilteredThenClampedWhenEditingEnds) {
  struct Case {
    // While typing, characters other than digits are dropped and at most two digits are kept:
    // "a1b2c3" becomes 1, then 12, and the 3 no longer fits. The range is applied only when
    // editing ends, so 77 stays visible until then. The last entry is written as two literals
    // because a hex escape would otherwise swallow the 9.
    const char* typed;
    const char* while_editing;
    const char* after;
    int stepper;
  } cases[] = {
      {"a1b2c3", "12", "12", 12}, {"777", "77", "64", 64}, {"", "", "1", 1},
      {"0", "0", "1", 1},         {"05", "05", "5", 5},    {"x-3 ", "3", "3", 3},
      {"\xc3\xa9" "9", "9", "9", 9},  // a non-ASCII letter goes whole
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ScriptedEventSource script;
    // The field starts as "8", so the backspaces leave it empty and the typed text stands alone.
    // For the "" case this empty field is the whole test: it ends as 1.
    script.backspace(kZHE_TagChunkField, 2).type(kZHE_TagChunkField, c.typed);
    script.then(with_view([&](View& v) { EXPECT_EQ(v.field->string_value(), c.while_editing); }));
    script.end_editing(kZHE_TagChunkField);
    script.then(with_view([&](View& v) {
      EXPECT_EQ(v.field->string_value(), c.after);
      EXPECT_EQ(v.stepper->integer_value(), c.stepper);
    }));
    script.click("Ok");
    Outcome o = run_dialog(kDefaults, script);
    EXPECT_EQ(o.values.chunks, c.stepper);
  }
}

// No end_editing step here: Ok arrives while the field still holds raw text, so the clamp has to
// happen on that path too. An empty field is written as 1 and 65 as 64.
TEST(SettingsDialog, OkClampsAChunkCountStillBeingEdited) {
  struct Case {
    const char* typed;
    int written;
  } cases[] = {{"77", 64}, {"", 1}, {"0", 1}, {"5", 5}, {"64", 64}, {"65", 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ScriptedEventSource script;
    script.backspace(kZHE_TagChunkField, 2).type(kZHE_TagChunkField, c.typed).click("Ok");
    EXPECT_EQ(run_dialog(kDefaults, script).values.chunks, c.written);
  }
}

TEST(SettingsDialog, StepperStopsAtBothEndsAndRewritesTheField) {
  ScriptedEventSource up;
  // Starts at 63, so the first of the three steps reaches 64 and the other two must change
  // nothing. The run downwards does the same from 2 to 1.
  up.step(1, 3).then(with_view([](View& v) {
    EXPECT_EQ(v.field->string_value(), "64");
    EXPECT_EQ(v.stepper->integer_value(), 64);
  }));
  up.click("Ok");
  EXPECT_EQ(run_dialog(Values{0, true, 63, 2, 0}, up).values.chunks, 64);

  ScriptedEventSource down;
  down.step(-1, 3).then(with_view([](View& v) { EXPECT_EQ(v.field->string_value(), "1"); }));
  down.click("Ok");
  EXPECT_EQ(run_dialog(Values{0, true, 2, 2, 0}, down).values.chunks, 1);

  // A click after typing shows the stepper's own value again.
  ScriptedEventSource typed;
  typed.backspace(kZHE_TagChunkField).type(kZHE_TagChunkField, "40").end_editing(kZHE_TagChunkField);
  // Ending the edit carried 40 over to the stepper, so one step down gives 39. A stepper still
  // holding the original 8 would give 7.
  typed.step(-1).click("Ok");
  EXPECT_EQ(run_dialog(kDefaults, typed).values.chunks, 39);
}

TEST(SettingsDialog, QualityControlsFollowTheCodec) {
  const char* titles[] = {"HAP", "HAPA", "HAPQ", "HAPQA", "HAP Alpha Only", "HAP R"};
  // Indexed by codec number, like `titles`: quality can be set for HAP, HAPA and HAP R only.
  const bool enabled[] = {true, true, false, false, false, true};
  for (int stored = 0; stored < 6; ++stored) {
    SCOPED_TRACE(testing::Message() << "stored codec " << stored);
    ScriptedEventSource script;
    script.then(with_view([&](View& v) {
      EXPECT_EQ(v.slider->is_enabled(), enabled[stored]);
      EXPECT_EQ(v.quality_label->is_enabled(), enabled[stored]);
      EXPECT_EQ(v.quality_word->is_enabled(), enabled[stored]);
    }));
    for (int chosen = 0; chosen < 6; ++chosen) {
      // `chosen` is captured by value because these steps run after the inner loop has ended; by
      // reference they would all refer to a variable that no longer exists. `stored` and the two
      // arrays outlive the run, so references are fine for them.
      script.select(titles[chosen]).then(with_view([&, chosen](View& v) {
        SCOPED_TRACE(titles[chosen]);
        EXPECT_EQ(v.slider->is_enabled(), enabled[chosen]);
        EXPECT_EQ(v.quality_label->is_enabled(), enabled[chosen]);
        EXPECT_EQ(v.quality_word->is_enabled(), enabled[chosen]);
        EXPECT_TRUE(v.field->is_enabled());  // the chunk controls do not depend on the codec
      }));
    }
    // With the quality controls disabled, a drag changes nothing; Ok writes the stored quality.
    script.select("HAPQ").slide(1).click("Ok");
    // Quality 3 is stored because it differs both from the dragged 1 and from the default 2, so
    // neither a drag that took effect nor a reset to Normal could pass.
    Outcome o = run_dialog(Values{stored, true, 8, 3, 0}, script);
    EXPECT_EQ(o.values.codec, 2);
    EXPECT_EQ(o.values.quality, 3);
  }
}

TEST(SettingsDialog, SnappyBoxEnablesTheChunkControls) {
  auto chunk_controls_enabled = [](bool on) {
    return with_view([on](View& v) {
      EXPECT_EQ(v.chunk_label->is_enabled(), on);
      EXPECT_EQ(v.field->is_enabled(), on);
      EXPECT_EQ(v.stepper->is_enabled(), on);
    });
  };
  ScriptedEventSource script;
  // The step to 9 comes before the box is cleared, so the later checks can tell a kept value from
  // one reset to the default 8.
  script.then(chunk_controls_enabled(true)).step(1);
  script.click("Use snappy compression").then(chunk_controls_enabled(false));
  // Disabled controls take no typing and no clicks, and keep their value.
  script.type(kZHE_TagChunkField, "3").step(1, 4);
  script.then(with_view([](View& v) { EXPECT_EQ(v.field->string_value(), "9"); }));
  script.click("Ok");
  Outcome o = run_dialog(kDefaults, script);
  EXPECT_EQ(o.result, 1);
  EXPECT_FALSE(o.values.snappy);
  EXPECT_EQ(o.values.chunks, 9);  // still written back

  ScriptedEventSource tick;
  tick.then(chunk_controls_enabled(false)).click("Use snappy compression");
  tick.then(chunk_controls_enabled(true)).click("Ok");
  // Starts with snappy off, so the chunk controls must open disabled without any click, and the 16
  // stored behind them must survive being enabled again.
  o = run_dialog(Values{0, false, 16, 2, 2}, tick);
  EXPECT_TRUE(o.values.snappy);
  EXPECT_EQ(o.values.chunks, 16);
}

TEST(SettingsDialog, OkWritesEveryControlBack) {
  ScriptedEventSource script;
  // Two clicks bring the snappy box back to ticked, which also enables the stepper again for the
  // next line. Then 8 plus two steps gives 10, the slide to 1.2 snaps to 1, and one click clears
  // the threading box that Auto had shown ticked, which is written as 2.
  script.select("HAP R").click("Use snappy compression").click("Use snappy compression");
  script.step(1, 2).slide(1.2).click("Encode multiple frames simultaneously");
  script.then(with_view([](View& v) { EXPECT_EQ(v.quality_word->string_value(), "Fast"); }));
  script.click("Ok").click("Cancel");  // nothing runs after Ok
  Outcome o = run_dialog(kDefaults, script);
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(o.values, (Values{5, true, 10, 1, 2}));
  EXPECT_TRUE(o.log.empty());

  ScriptedEventSource snap;
  snap.slide(2.6).then(with_view([](View& v) { EXPECT_EQ(v.quality_word->string_value(), "Slow"); }));
  // HAPA also allows a quality setting, so changing the codec after the drag must leave the slider
  // at 3.
  snap.select("HAPA").click("Ok");
  o = run_dialog(kDefaults, snap);
  EXPECT_EQ(o.values.quality, 3);
  EXPECT_EQ(o.values.codec, 1);
}

TEST(SettingsDialog, FrameThreadingBox) {
  struct Case {
    // The box has two states, so Ok writes only 1 or 2: {0, 2, 1} clears and ticks it again and
    // still does not return to 0. An unknown 7 shows ticked, like Auto, and is written as 1.
    int stored, clicks, written;
  } cases[] = {{0, 0, 1}, {1, 0, 1}, {2, 0, 2}, {2, 1, 1}, {1, 1, 2}, {0, 2, 1}, {7, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "stored " << c.stored << " clicks " << c.clicks);
    ScriptedEventSource script;
    for (int i = 0; i < c.clicks; ++i) script.click("Encode multiple frames simultaneously");
    script.click("Ok");
    EXPECT_EQ(run_dialog(Values{0, true, 8, 2, c.stored}, script).values.threading, c.written);
  }
}

TEST(SettingsDialog, CancelAbortAndAnEmptyScriptLeaveTheValuesAlone) {
  // Odd stored values: the dialog replaces them on screen, but only Ok may write.
  const Values stored{9, true, 100, 0, 0};
  auto edits = [](ScriptedEventSource& s) {
    s.select("HAPQ").click("Use snappy compression").step(-1).slide(3);
    s.click("Encode multiple frames simultaneously");
  };
  ScriptedEventSource cancel;
  edits(cancel);
  cancel.click("Cancel").click("Ok");
  // If Cancel let the on-screen repairs through, 9, 100 and 0 would come back as other numbers, so
  // comparing with `stored` catches that as well as the scripted edits.
  Outcome o = run_dialog(stored, cancel);
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.values, stored);
  EXPECT_EQ(cancel.remaining(), 1u);  // the session ended at Cancel

  ScriptedEventSource aborted;
  edits(aborted);
  aborted.abort();
  o = run_dialog(stored, aborted);
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.values, stored);

  ScriptedEventSource dry;  // an exhausted script aborts the session instead of hanging
  edits(dry);
  o = run_dialog(stored, dry);
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.values, stored);
}

TEST(SettingsDialog, AStoppedSessionConfirmsUnlessCancelWasPressed) {
  ScriptedEventSource stop;
  // A session stopped from outside, with no button pressed, counts as confirmed: the HAPQA
  // selected just before is written as codec 3.
  stop.select("HAPQA").stop();
  Outcome o = run_dialog(kDefaults, stop);
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(o.values.codec, 3);

  // Cancel and a stop request in the same poll: Cancel wins, nothing is written.
  ScriptedEventSource both;
  both.select("HAPQA").then([](Window& w) {
    ztk::find_button(w, "Cancel")->user_click();
    ztk::Application::shared().stop_modal();
  });
  o = run_dialog(kDefaults, both);
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.values, kDefaults);
}

// What the keyboard focus rests on, as a user would name it.
std::string focused_name(const Window& w) {
  const ztk::Control* c = w.focused();
  if (!c) return "nothing";
  // There is no default case, so a compiler that warns about unhandled enumerators will point here
  // when a control kind is added. Buttons give their title, since check boxes and push buttons
  // share one kind and must be told apart.
  switch (c->kind()) {
    case ControlKind::Button: return static_cast<const ztk::Button*>(c)->title();
    case ControlKind::PopUpButton: return "menu";
    case ControlKind::TextField: return "field";
    case ControlKind::Stepper: return "stepper";
    case ControlKind::Slider: return "slider";
  }
  return "?";
}

TEST(SettingsDialog, ReturnConfirmsFromAnyControlButCancelAndSpaceChangesIt) {
  const char* const kSnappy = "Use snappy compression";
  const char* const kThreading = "Encode multiple frames simultaneously";
  const Values kOk{0, true, 8, 2, 1};  // the defaults as Ok writes them (Auto threading -> 1)
  struct Case {
    const char* control;  // where Tab leaves the focus
    // The number of Tab presses from the opened dialog. The first reaches the menu and the eighth
    // reaches Ok, so the table also fixes the focus order.
    int tabs;
    bool space;  // Space first, then Return when the dialog is still open; else Return alone
    int result;
    // For Space this is the default with one change made by the focused control: the menu moves
    // from HAP to HAPA, the stepper from 8 to 9, the slider from 2 to 3.
    Values written;
  } cases[] = {
      // Return: Ok from every control, Cancel only on Cancel; the focused control is untouched.
      {"menu", 1, false, 1, kOk},
      {kSnappy, 2, false, 1, kOk},
      {"field", 3, false, 1, kOk},
      {"stepper", 4, false, 1, kOk},
      {"slider", 5, false, 1, kOk},
      {kThreading, 6, false, 1, kOk},
      {"Cancel", 7, false, 0, kDefaults},
      {"Ok", 8, false, 1, kOk},
      // Space: the focused control changes (a space typed into the field is dropped by it).
      {"menu", 1, true, 1, Values{1, true, 8, 2, 1}},
      {kSnappy, 2, true, 1, Values{0, false, 8, 2, 1}},
      {"field", 3, true, 1, kOk},
      {"stepper", 4, true, 1, Values{0, true, 9, 2, 1}},
      {"slider", 5, true, 1, Values{0, true, 8, 3, 1}},
      {kThreading, 6, true, 1, Values{0, true, 8, 2, 2}},
      {"Cancel", 7, true, 0, kDefaults},
      {"Ok", 8, true, 1, kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.space ? "Space then Return on " : "Return on ")
                                    << c.control);
    ScriptedEventSource script;
    script.tab(c.tabs).then([&](Window& w) { EXPECT_EQ(focused_name(w), c.control); });
    if (c.space) {
      script.activate().then([&](Window& w) {
        EXPECT_EQ(focused_name(w), c.control);  // Space never moves the focus
        // The visible field must already agree with what will be written: "9" after Space on the
        // stepper, "8" for the other controls. On Ok and Cancel this step is not reached.
        EXPECT_EQ(ztk::find_field_with_tag(w, kZHE_TagChunkField)->string_value(),
                  std::to_string(c.written.chunks));
      });
    }
    script.press_return();
    // Two spare steps that act as a marker. If Return failed to end the dialog, they would run,
    // change the snappy setting and lower the remaining count.
    script.click(kSnappy).click("Ok");  // never reached: the dialog ended at Return or Space
    Outcome o = run_dialog(kDefaults, script);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.values, c.written);
    // Space on a push button ends the dialog at once: its check and Return are left over too.
    const bool pressed = c.space && (strcmp(c.control, "Ok") == 0 || strcmp(c.control, "Cancel") == 0);
    EXPECT_EQ(script.remaining(), pressed ? 4u : 2u);
  }

  // Return in the chunk field ends its editing first: a typed 77 is written as 64.
  ScriptedEventSource typed;
  typed.type(kZHE_TagChunkField, "77").press_return();
  Outcome o = run_dialog(kDefaults, typed);
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(o.values.chunks, 64);
}

// ---- the module's own callback, on a record in a host memory handle ----
// The loaded module's dialog runs on the process's toolkit, so the test's event source drives it.

class UserOptionsDialog : public ztest::ModuleTest {
 protected:
  // Copies the bytes out of the host handle into a real struct, which avoids reading a byte buffer
  // through a struct pointer. The result is a snapshot, so a record taken before the dialog can be
  // compared with one taken after it.
  ZHE_FlatFileOutputOptions record(AEIO_OutSpecH outH) {
    ZHE_FlatFileOutputOptions r;
    memcpy(&r, record_bytes(outH).data(), sizeof r);
    return r;
  }
};

TEST_F(UserOptionsDialog, OkRewritesTheFiveFieldsInTheRecord) {
  AEIO_OutSpecH outH = new_output_with_options();
  ZHE_FlatFileOutputOptions expected = record(outH);
  ScriptedEventSource script;
  script.select("HAPQ").click("Ok");
  ztk::ScopedEventSource use(&script);
  // Starts as the opposite of the expected answer, so the check proves that the callback wrote it.
  // The Cancel test below starts from true for the same reason.
  A_Boolean interacted = false;
  EXPECT_EQ(cb->AEIO_UserOptionsDialog(in, outH, nullptr, &interacted), A_Err_NONE);
  EXPECT_TRUE(interacted);
  expected.codec = DialogCodec_HapQ;
  expected.frame_threading_mode = 1;  // Auto shows ticked and comes back as Enabled
  ZHE_FlatFileOutputOptions after = record(outH);
  // `expected` is the earlier record with two fields changed, so comparing the whole struct also
  // shows that Ok left everything else in it as it was.
  EXPECT_EQ(memcmp(&after, &expected, sizeof after), 0);
  host->delete_output(outH);
  expect_balanced();
}

TEST_F(UserOptionsDialog, CancelLeavesTheRecordByteForByte) {
  AEIO_OutSpecH outH = new_output_with_options();
  const std::vector<unsigned char> before = record_bytes(outH);
  ScriptedEventSource script;
  script.select("HAP R").step(1).click("Cancel");
  ztk::ScopedEventSource use(&script);
  A_Boolean interacted = true;
  EXPECT_EQ(cb->AEIO_UserOptionsDialog(in, outH, nullptr, &interacted), A_Err_NONE);
  EXPECT_FALSE(interacted);
  // Compares the raw bytes rather than the five settings, so a change anywhere in the record would
  // show, including in fields the dialog does not display.
  EXPECT_EQ(record_bytes(outH), before);
  host->delete_output(outH);
  expect_balanced();
}

TEST_F(UserOptionsDialog, NoRecordNoDialog) {
  ScriptedEventSource script;
  // One script serves all three cases. Had a dialog opened, it would have polled this source, so a
  // poll count still at zero is the proof that none did.
  script.click("Ok");
  ztk::ScopedEventSource use(&script);

  // No options handle at all.
  AEIO_OutSpecH bare = host->new_output();
  A_Boolean interacted = true;
  EXPECT_EQ(cb->AEIO_UserOptionsDialog(in, bare, nullptr, &interacted), A_Err_NONE);
  EXPECT_TRUE(interacted);  // not written
  EXPECT_EQ(script.polls(), 0u);

  // A handle that holds no options record: no dialog, and the handle is unlocked again.
  AEIO_OutSpecH foreign = host->new_output();
  // Only the first four bytes are given; the language sets the other 44 to zero.
  const unsigned char junk[48] = {'N', 'O', 'P', 'E'};
  host->spec(foreign).options = host->new_handle(junk, sizeof junk, "junk");
  EXPECT_EQ(cb->AEIO_UserOptionsDialog(in, foreign, nullptr, &interacted), A_Err_NONE);
  EXPECT_TRUE(interacted);
  EXPECT_EQ(script.polls(), 0u);
  EXPECT_EQ(host->locks_held(), 0);

  // A lock that fails: its status comes back, and no dialog.
  AEIO_OutSpecH outH = new_output_with_options();
  // Makes the host's lock call return the generic error, which the callback must hand back
  // unchanged.
  host->fail_call("AEGP_LockMemHandle", A_Err_GENERIC);
  EXPECT_EQ(cb->AEIO_UserOptionsDialog(in, outH, nullptr, &interacted), A_Err_GENERIC);
  // Cleared before the outputs are deleted, so the forced failure cannot reach the clean-up or the
  // balance check.
  host->clear_failures();
  EXPECT_EQ(script.polls(), 0u);

  host->delete_output(outH);
  host->delete_output(foreign);
  host->delete_output(bare);
  expect_balanced();
}
