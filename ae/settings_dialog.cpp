// The settings dialog: its controller, the modal run on the five settings, and the host callback.
#include <new>

#include "ae/host_memory.h"
#include "ae/settings_dialog.h"
#include "ae/settings_dialog_controller.h"

// Runs a modal window over five encoder settings and copies the choice back only when it is
// confirmed. My_UserOptionsDialog locks the output's options record and hands pointers to its
// fields to Zelvo_HAP_AEIO_Video_Out_Dialog, which creates the controller and polls the session.
// While the window is open the controls themselves hold the values: setters fill them, handlers
// keep dependent controls in step, and getters read them back at the end. The buttons merely set
// theResult, which the polling loop watches.
const char* const kZHE_DialogVersionText = "1.7.2.4";

using ztk::Rect;

std::unique_ptr<Zelvo_HAP_Mov_Video_Out_Controller> Zelvo_HAP_Mov_Video_Out_Controller::create(
    int32_t codec, bool use_snappy, int32_t chunks_count, int32_t lossy_quality,
    int32_t frame_threading_mode) {
  // init allocates strings and controls and may throw; the half-built controller is then freed by
  // `c`, and the caller sees the same null as for a failed nothrow new. Exceptions other than
  // bad_alloc pass through.
  try {
    std::unique_ptr<Zelvo_HAP_Mov_Video_Out_Controller> c(
        new (std::nothrow) Zelvo_HAP_Mov_Video_Out_Controller());
    if (!c) return nullptr;
    c->init(codec, use_snappy, chunks_count, lossy_quality, frame_threading_mode);
    return c;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

Zelvo_HAP_Mov_Video_Out_Controller::~Zelvo_HAP_Mov_Video_Out_Controller() = default;

// The order matters: the menu is filled from arrayNameCodec, and the setters dereference controls
// that create_ui makes.
void Zelvo_HAP_Mov_Video_Out_Controller::init(int32_t codec, bool use_snappy,
                                              int32_t chunks_count, int32_t lossy_quality,
                                              int32_t frame_threading_mode) {
  init_array_name_codec();
  create_ui();
  theResult = 0;
  set_codec(codec);
  set_use_snappy(use_snappy);
  set_chunk_count(chunks_count);
  set_lossy_quality(lossy_quality);
  set_frame_threading_mode(frame_threading_mode);
  // The setters above change values but not which controls are enabled, so both dependent groups
  // are brought in line once the codec and the Snappy state are set.
  update_ui_chunk();
  update_ui_lossy_quality();
}

void Zelvo_HAP_Mov_Video_Out_Controller::init_array_name_codec() {
  // A name's position is its codec number: 2 selects "HAPQ", and get_codec turns "HAPQ" back into
  // 2. Reordering changes what stored numbers mean, and a repeated title would be read back as its
  // first position.
  arrayNameCodec = {"HAP", "HAPA", "HAPQ", "HAPQA", "HAP Alpha Only", "HAP R"};
}

// Must run before any control is made, since each control is added to theWindow.
void Zelvo_HAP_Mov_Video_Out_Controller::create_main_window_with_rect(const Rect& rect) {
  // Titled only: the buttons are the only way out.
  theWindow = std::make_unique<ztk::Window>(rect, ztk::kWindowStyleTitled, ztk::Backing::Buffered,
                                            false);
  theWindow->center();
  theWindow->set_title(ztk::format("Zelvo HAP Encoder %s", kZHE_DialogVersionText));
  theWindow->make_key_and_order_front();
}

ztk::TextField* Zelvo_HAP_Mov_Video_Out_Controller::create_label_at_rect(
    const Rect& rect, const std::string& initial_text) {
  auto label = ztk::TextField::label_with_string(initial_text);
  label->set_frame(rect);
  label->set_bezeled(false);
  label->set_draws_background(false);
  label->set_editable(false);
  label->set_selectable(false);
  // The window takes over the label; the returned raw pointer is valid only as long as the window
  // keeps it.
  return theWindow->add_subview(std::move(label));
}

// Each control is configured first and then moved into the window, leaving a non-owning pointer in
// the matching field. The handlers capture `this`, which works because the controller owns the
// window and stays at one heap address.
void Zelvo_HAP_Mov_Video_Out_Controller::create_ui() {
  create_main_window_with_rect(Rect{0, 0, 400, 290});

  auto cancel = ztk::Button::button_with_title("Cancel", [this](ztk::Control&) { clicked_cancel(); });
  cancel->set_frame(Rect{188, 20, 100, 25});
  cancelButton = theWindow->add_subview(std::move(cancel));

  auto ok = ztk::Button::button_with_title("Ok", [this](ztk::Control&) { clicked_ok(); });
  ok->set_frame(Rect{294, 20, 100, 25});
  okButton = theWindow->add_subview(std::move(ok));
  // Return confirms from any control but Cancel, as in any dialog with a default button.
  theWindow->set_default_button(okButton);

  nameCodec = create_label_at_rect(Rect{25, 250, 80, 25}, "Codec :");

  auto menu = std::make_unique<ztk::PopUpButton>();
  menu->set_frame(Rect{195, 250, 180, 25});
  menu->add_items_with_titles(arrayNameCodec);
  menu->set_action([this](ztk::Control&) { clicked_codec(); });
  codecMenu = theWindow->add_subview(std::move(menu));

  auto snappy = ztk::Button::checkbox_with_title("Use snappy compression",
                                                 [this](ztk::Control&) { clicked_snappy(); });
  snappy->set_frame(Rect{25, 220, 350, 25});
  checkboxSnappy = theWindow->add_subview(std::move(snappy));

  nameChunkCount = create_label_at_rect(Rect{25, 190, 140, 25}, "Chunks count :");

  auto field = std::make_unique<ztk::TextField>();
  field->set_frame(Rect{195, 190, 40, 25});
  field->set_tag(kZHE_TagChunkField);
  // Typed text reaches controlTextDidChange and controlTextDidEndEditing through this delegate;
  // the tag set above is how they recognise the field.
  field->set_delegate(this);
  valChunkCount = theWindow->add_subview(std::move(field));

  auto stepper = std::make_unique<ztk::Stepper>();
  stepper->set_frame(Rect{235, 190, 30, 25});
  stepper->set_tag(kZHE_TagChunkStepper);
  // The same 1 to 64 range is written out in set_chunk_count, get_chunks_count_intern and
  // get_chunk_count; change them together.
  stepper->set_min_value(1);
  stepper->set_max_value(64);
  stepper->set_increment(1);
  stepper->set_value_wraps(false);
  stepper->set_action([this](ztk::Control&) { act_stepper_chunks(); });
  stepperChunks = theWindow->add_subview(std::move(stepper));

  nameQuality = create_label_at_rect(Rect{25, 160, 100, 25}, "Speed/Quality :");

  auto slider = std::make_unique<ztk::Slider>();
  slider->set_frame(Rect{130, 160, 175, 25});
  // Three tick marks over 1 to 3 with tick-only values leave just the settings 1, 2 and 3, which
  // update_result_quality puts into words.
  slider->set_min_value(1);
  slider->set_max_value(3);
  slider->set_number_of_tick_marks(3);
  slider->set_allows_tick_mark_values_only(true);
  slider->set_action([this](ztk::Control&) { act_slider_quality(); });
  sliderQuality = theWindow->add_subview(std::move(slider));

  resultQuality = create_label_at_rect(Rect{310, 160, 80, 25}, "");

  // No action is needed: no other control depends on this box, and its state is read only on
  // confirmation.
  auto threading = ztk::Button::checkbox_with_title("Encode multiple frames simultaneously", nullptr);
  threading->set_frame(Rect{25, 130, 350, 25});
  checkboxFrameThreading = theWindow->add_subview(std::move(threading));
}

// Nothing is saved or closed here; a nonzero result makes the modal loop stop after the current
// poll, and the values are copied out there.
void Zelvo_HAP_Mov_Video_Out_Controller::clicked_ok() { theResult = 1; }
void Zelvo_HAP_Mov_Video_Out_Controller::clicked_cancel() { theResult = 2; }
void Zelvo_HAP_Mov_Video_Out_Controller::clicked_codec() { update_ui_lossy_quality(); }
void Zelvo_HAP_Mov_Video_Out_Controller::clicked_snappy() { update_ui_chunk(); }

void Zelvo_HAP_Mov_Video_Out_Controller::close_window() {
  if (theWindow) theWindow->close();
}

// ---- codec ----

void Zelvo_HAP_Mov_Video_Out_Controller::set_codec(int32_t codec) {
  // Numbers outside the list, such as -1 or 6, are logged and shown as HAP, so confirming without
  // touching the menu then stores HAP's number, 0.
  if (codec >= 0 && codec < static_cast<int32_t>(arrayNameCodec.size())) {
    codecMenu->select_item_with_title(arrayNameCodec[static_cast<size_t>(codec)]);
  } else {
    ztk::log("Codec inconnu %d, overwrite HAP", codec);
    codecMenu->select_item_with_title("HAP");
  }
}

// Looks the selected title up in arrayNameCodec, so menu titles and list entries must stay
// identical. A title that is not in the list yields DialogCodec_FromDepth.
int32_t Zelvo_HAP_Mov_Video_Out_Controller::get_codec() const {
  const std::string title = codecMenu->title_of_selected_item();
  for (size_t i = 0; i < arrayNameCodec.size(); ++i)
    if (arrayNameCodec[i] == title) return static_cast<int32_t>(i);
  return DialogCodec_FromDepth;
}

// Enables or disables slider, caption and result text together. The slider keeps its value while
// disabled, and that value is still written back on confirmation.
void Zelvo_HAP_Mov_Video_Out_Controller::update_ui_lossy_quality() {
  // Only Hap, Hap Alpha and Hap R have a block search that the setting steers.
  const int32_t codec = get_codec();
  const bool on = codec == DialogCodec_Hap || codec == DialogCodec_HapAlpha || codec == DialogCodec_HapR;
  sliderQuality->set_enabled(on);
  nameQuality->set_enabled(on);
  resultQuality->set_enabled(on);
}

// ---- Snappy and chunk count ----

void Zelvo_HAP_Mov_Video_Out_Controller::set_use_snappy(bool use_snappy) {
  checkboxSnappy->set_state(use_snappy ? ztk::kStateOn : ztk::kStateOff);
}

bool Zelvo_HAP_Mov_Video_Out_Controller::get_use_snappy() const {
  return checkboxSnappy->state() == ztk::kStateOn;
}

// The chunk count matters to the user only with Snappy ticked. Unticking disables the controls
// without resetting the number, so ticking again brings back the earlier count.
void Zelvo_HAP_Mov_Video_Out_Controller::update_ui_chunk() {
  const bool on = get_use_snappy();
  nameChunkCount->set_enabled(on);
  valChunkCount->set_enabled(on);
  stepperChunks->set_enabled(on);
}

// Sets field and stepper together so that the next stepper click continues from the number shown.
// Out-of-range input is clamped: 0 becomes 1 and 100 becomes 64.
void Zelvo_HAP_Mov_Video_Out_Controller::set_chunk_count(int32_t n) {
  if (n <= 0) {
    valChunkCount->set_string_value("1");
    stepperChunks->set_integer_value(1);
  } else if (n <= 64) {
    valChunkCount->set_string_value(ztk::format("%d", n));
    stepperChunks->set_integer_value(n);
  } else {
    valChunkCount->set_string_value("64");
    stepperChunks->set_integer_value(64);
  }
}

// The field, not the stepper, is what get_chunk_count reads, so every step has to be copied into
// the text.
void Zelvo_HAP_Mov_Video_Out_Controller::act_stepper_chunks() {
  valChunkCount->set_string_value(
      ztk::format("%lu", static_cast<unsigned long>(stepperChunks->integer_value())));
}

// Filters while the user types: non-digits are dropped and two digits kept, so "1a234" becomes
// "12". Range is not enforced yet, as an empty field or "99" may be a passing state; that waits
// for the end of editing.
void Zelvo_HAP_Mov_Video_Out_Controller::controlTextDidChange(const ztk::Notification& n) {
  if (!n.object || n.object->kind() != ztk::ControlKind::TextField || n.object->tag() != kZHE_TagChunkField)
    return;
  auto* field = static_cast<ztk::TextField*>(n.object);
  const std::string& text = field->string_value();
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9') digits.push_back(c);
  if (digits.size() > 2) digits.resize(2);
  // Written back only when the filter changed something, so that acceptable typing leaves the
  // field alone.
  if (digits != text) field->set_string_value(digits);
}

void Zelvo_HAP_Mov_Video_Out_Controller::controlTextDidEndEditing(const ztk::Notification& n) {
  if (!n.object || n.object->kind() != ztk::ControlKind::TextField || n.object->tag() != kZHE_TagChunkField)
    return;
  update_chunks_entry();
}

// Replaces the typed text by the number it stands for and moves the stepper there: empty text or
// "0" becomes 1, and "99" becomes 64.
void Zelvo_HAP_Mov_Video_Out_Controller::update_chunks_entry() {
  const uint64_t n = get_chunks_count_intern();
  valChunkCount->set_string_value(ztk::format("%lu", static_cast<unsigned long>(n)));
  stepperChunks->set_integer_value(static_cast<long long>(n));
}

uint64_t Zelvo_HAP_Mov_Video_Out_Controller::get_chunks_count_intern() const {
  const std::string& text = valChunkCount->string_value();
  return str_to_nsuinteger(&text, 1, 64, 1);
}

uint64_t Zelvo_HAP_Mov_Video_Out_Controller::str_to_nsuinteger(const std::string* text,
                                                                uint64_t min_v, uint64_t max_v,
                                                                uint64_t default_v) {
  if (!text || text->empty()) return default_v;
  // A temporary text field serves as the number parser, so the text is read by the same rules as
  // the visible field.
  ztk::TextField parser;
  parser.set_string_value(*text);
  // A negative number wraps to a huge unsigned one here and therefore ends at max_v, not min_v.
  uint64_t v = static_cast<uint64_t>(parser.integer_value());
  if (v < min_v) v = min_v;
  if (v > max_v) v = max_v;
  return v;
}

// Clamps on its own and does not rely on update_chunks_entry having run, so "99" still in the
// field gives 64. The comparison is signed, so negative numbers give 1.
int32_t Zelvo_HAP_Mov_Video_Out_Controller::get_chunk_count() const {
  if (valChunkCount->string_value().empty()) return 1;
  const long long v = valChunkCount->integer_value();
  if (v <= 0) return 1;
  if (v > 64) return 64;
  return static_cast<int32_t>(v);
}

// ---- speed/quality ----

void Zelvo_HAP_Mov_Video_Out_Controller::set_lossy_quality(int32_t q) {
  // Anything but 1, 2 or 3 falls back to 2, shown as "Normal". The text is refreshed explicitly
  // below, as it is after a slider move.
  if (q >= 1 && q <= 3) {
    sliderQuality->set_integer_value(q);
  } else {
    ztk::log("Lossy Quality inconnu %d, overwrite normal", q);
    sliderQuality->set_integer_value(2);
  }
  update_result_quality();
}

void Zelvo_HAP_Mov_Video_Out_Controller::act_slider_quality() { update_result_quality(); }

void Zelvo_HAP_Mov_Video_Out_Controller::update_result_quality() {
  const int v = static_cast<int>(sliderQuality->integer_value());
  switch (v) {
    case 1: resultQuality->set_string_value("Fast"); break;
    case 2: resultQuality->set_string_value("Normal"); break;
    case 3: resultQuality->set_string_value("Slow"); break;
    default:
      ztk::log("Invalid quality val : %d", v);
      resultQuality->set_string_value("");
      break;
  }
}

int32_t Zelvo_HAP_Mov_Video_Out_Controller::get_lossy_quality() const {
  const int v = static_cast<int>(sliderQuality->integer_value());
  if (v >= 1 && v <= 3) return v;
  ztk::log("Lossy Quality inconnu %d, overwrite normal", v);
  return 2;
}

// ---- frame threading ----

void Zelvo_HAP_Mov_Video_Out_Controller::set_frame_threading_mode(int32_t mode) {
  // Auto and Enabled both show ticked; only Disabled shows unticked.
  checkboxFrameThreading->set_state(mode != 2 ? ztk::kStateOn : ztk::kStateOff);
}

// Returns only 1 or 2, so a record that came in with Auto leaves as Enabled after Ok even if the
// box was never touched.
int32_t Zelvo_HAP_Mov_Video_Out_Controller::get_frame_threading_mode() const {
  return checkboxFrameThreading->state() == ztk::kStateOn ? 1 : 2;
}

// ---- the modal run ----

namespace {
// Ends the modal session however the run is left, so that an event source gets its terminal back.
class ModalSessionGuard {
 public:
  explicit ModalSessionGuard(ztk::Window* w)
      : session_(ztk::Application::shared().begin_modal_session_for_window(w)) {}
  ~ModalSessionGuard() { ztk::Application::shared().end_modal_session(session_); }
  // A copy would end the same session a second time in its destructor.
  ModalSessionGuard(const ModalSessionGuard&) = delete;
  ModalSessionGuard& operator=(const ModalSessionGuard&) = delete;
  ztk::ModalSession* get() const { return session_; }

 private:
  ztk::ModalSession* session_;
};
}  // namespace

int Zelvo_HAP_AEIO_Video_Out_Dialog(DialogCodec* codec, bool* use_snappy, int* chunks_count,
                                    int* lossy_quality, int* frame_threading_mode) {
  // A missing pointer returns 0, as does a controller that could not be built; callers cannot tell
  // either from Cancel.
  if (!codec || !use_snappy || !chunks_count || !lossy_quality || !frame_threading_mode) return 0;
  auto controller = Zelvo_HAP_Mov_Video_Out_Controller::create(
      *codec, *use_snappy, *chunks_count, *lossy_quality, *frame_threading_mode);
  if (!controller) return 0;

  ztk::Application& app = ztk::Application::shared();
  long response = ztk::kModalResponseContinue;
  int32_t result = 0;
  {
    // This block ends the session before the controls are read and the window is closed; the
    // controller outlives it, so the final values are still available.
    ModalSessionGuard session(controller->get_window());
    do {
      response = app.run_modal_session(session.get());
      // Read after every poll, even one that ended the session, so that a click handled in that
      // last poll still decides the outcome.
      result = controller->get_result();
    } while (result == 0 && response == ztk::kModalResponseContinue);
  }

  int written = 0;
  // A stopped session confirms like Ok, unless the user pressed Cancel in that same poll.
  if (result == 1 || (result == 0 && response == ztk::kModalResponseStop)) {
    *codec = static_cast<DialogCodec>(controller->get_codec());
    *use_snappy = controller->get_use_snappy();
    *chunks_count = controller->get_chunk_count();
    *lossy_quality = controller->get_lossy_quality();
    *frame_threading_mode = controller->get_frame_threading_mode();
    written = 1;
  }
  // Reached on confirmation and on cancel alike; the controller and its window are destroyed on
  // return.
  controller->close_window();
  return written;
}

A_Err My_UserOptionsDialog(AEIO_InData* basic_dataP, AEIO_OutSpecH outH,
                           const PF_EffectWorld* /*sample0*/, A_Boolean* user_interacted0) {
  // Whatever is thrown below becomes A_Err_GENERIC, so no exception travels into the host that
  // made the call.
  try {
    AEGP_SuiteHandler suites(basic_dataP->pica_basicP);
    const AEGP_MemorySuite1* memory = suites.MemorySuite1();
    void* optionsPV = nullptr;
    A_Err err = suites.IOOutSuite4()->AEGP_GetOutSpecOptionsHandle(outH, &optionsPV);
    ZHE_HandleLock live(memory);
    // Without an options handle nothing is locked, no dialog appears, and the status of the query
    // above is returned.
    if (optionsPV) err = live.lock(static_cast<AEGP_MemHandle>(optionsPV));
    if (err == A_Err_NONE && live.locked()) {
      if (ZHE_FlatFileOutputOptions* options = ZHE_CheckedOptions(memory, live)) {
        // The dialog writes straight into the locked record, so the lock has to be held for the
        // whole modal run.
        int written = Zelvo_HAP_AEIO_Video_Out_Dialog(
            &options->codec, &options->use_snappy, &options->chunks_count,
            &options->lossy_quality, &options->frame_threading_mode);
        // Set only after a dialog was run on a usable record; otherwise the caller's value stays
        // as it was.
        if (user_interacted0) *user_interacted0 = written == 1;
      }
      // Unlocked even when the handle held no usable record, so no lock is left behind.
      err = live.unlock();
    }
    return err;
  } catch (...) {
    return A_Err_GENERIC;
  }
}
