// The settings dialog's window and controller, and the modal dialog run on an options record's
// five settings (codec, Snappy, chunk count, speed/quality, frame threading).
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "ae/output_options.h"
#include "platform/toolkit/ztk.h"

// Shown in the dialog's title.
extern const char* const kZHE_DialogVersionText;

class Zelvo_HAP_Mov_Video_Out_Controller : public ztk::TextFieldDelegate {
 public:
  // Builds the window with the given values; null when it cannot be built.
  static std::unique_ptr<Zelvo_HAP_Mov_Video_Out_Controller> create(
      int32_t codec, bool use_snappy, int32_t chunks_count, int32_t lossy_quality,
      int32_t frame_threading_mode);
  ~Zelvo_HAP_Mov_Video_Out_Controller() override;

  void init_array_name_codec();
  void create_ui();
  void create_main_window_with_rect(const ztk::Rect& rect);
  ztk::TextField* create_label_at_rect(const ztk::Rect& rect, const std::string& initial_text);

  void clicked_ok();
  void clicked_cancel();
  void clicked_codec();
  void clicked_snappy();
  void act_stepper_chunks();
  void act_slider_quality();

  ztk::Window* get_window() const { return theWindow.get(); }
  void close_window();
  int32_t get_result() const { return theResult; }

  void set_codec(int32_t codec);
  int32_t get_codec() const;
  void set_use_snappy(bool use_snappy);
  bool get_use_snappy() const;
  void set_chunk_count(int32_t chunks_count);
  int32_t get_chunk_count() const;
  void set_lossy_quality(int32_t lossy_quality);
  int32_t get_lossy_quality() const;
  void set_frame_threading_mode(int32_t mode);
  int32_t get_frame_threading_mode() const;

  void update_ui_chunk();
  void update_ui_lossy_quality();
  void update_result_quality();

  uint64_t get_chunks_count_intern() const;
  void update_chunks_entry();
  // Null or empty text gives `default_v`; otherwise its integer value, taken as unsigned and
  // brought within [min_v, max_v].
  static uint64_t str_to_nsuinteger(const std::string* text, uint64_t min_v, uint64_t max_v,
                                    uint64_t default_v);

  void controlTextDidChange(const ztk::Notification& notification) override;
  void controlTextDidEndEditing(const ztk::Notification& notification) override;

  // The controls, for scripted sessions and their checks.
  std::unique_ptr<ztk::Window> theWindow;
  ztk::Button* cancelButton = nullptr;
  ztk::Button* okButton = nullptr;
  ztk::PopUpButton* codecMenu = nullptr;
  ztk::Button* checkboxSnappy = nullptr;
  ztk::TextField* nameCodec = nullptr;
  ztk::TextField* nameChunkCount = nullptr;
  ztk::TextField* valChunkCount = nullptr;
  ztk::Stepper* stepperChunks = nullptr;
  ztk::TextField* nameQuality = nullptr;
  ztk::Slider* sliderQuality = nullptr;
  ztk::TextField* resultQuality = nullptr;
  ztk::Button* checkboxFrameThreading = nullptr;
  int32_t theResult = 0;  // 0 while open, 1 after Ok, 2 after Cancel
  std::vector<std::string> arrayNameCodec;

 private:
  Zelvo_HAP_Mov_Video_Out_Controller() = default;
  void init(int32_t codec, bool use_snappy, int32_t chunks_count, int32_t lossy_quality,
            int32_t frame_threading_mode);
};

// Tags of the chunk-count controls.
constexpr int kZHE_TagChunkStepper = 1;
constexpr int kZHE_TagChunkField = 2;

// Shows the dialog as a modal session on the application's event source. On Ok (or a stopped
// session) writes the five values back and returns 1; on Cancel or an aborted session writes
// nothing and returns 0.
int Zelvo_HAP_AEIO_Video_Out_Dialog(DialogCodec* codec, bool* use_snappy, int* chunks_count,
                                    int* lossy_quality, int* frame_threading_mode);
