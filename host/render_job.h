// One render of an output through the plug-in, in the host's order of callbacks.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "host/ae_host.h"

namespace ztk {
class EventSource;
}

namespace zhost {

struct RenderSettings {
  std::string output;  // the movie to write (UTF-8)

  // Options record fields; negative means "keep what the record holds".
  int codec = -1;      // DialogCodec
  int quality = -1;    // 1 fast, 2 normal, 3 slow
  int chunks = -1;
  int snappy = -1;     // 0 off, 1 on
  int threading = -1;  // 0 auto, 1 on, 2 off

  int width = 1920;
  int height = 1080;
  uint32_t fps_num = 25;
  uint32_t fps_den = 1;
  int frames = 100;
  bool frames_given = false;  // with an input: render all its frames unless given
  int depth = 0;              // 0: the first depth the codec offers
  A_Ratio pixel_aspect = {1, 1};

  std::string input;          // raw ARGB frames; "-" standard input; empty: built-in composition
  int audio_channels = 0;     // 0 none, 1 mono, 2 stereo
  std::string audio_input;    // raw interleaved samples, little-endian; "-" standard input;
                              // empty: a tone
  int sample_rate = 48000;
  int sample_size = 2;        // bytes per sample: 1 unsigned, 2 signed, 4 float
  int sound_encoding = AEIO_E_SIGNED_PCM;
  // Given on the command line: a WAV input must agree with these; the others it sets.
  bool audio_given = false;
  bool sample_rate_given = false;
  bool sample_format_given = false;

  std::string options_in;     // a flat options record to restore
  std::string options_out;    // where to save the flat options record

  // Progress on standard error: none, one line redrawn with \r (a terminal), or a plain line
  // every few seconds (a log).
  enum class Progress { None, Terminal, Log };
  Progress progress = Progress::None;

  // A descriptor that turns readable when the render is to stop (the byte read is the signal's
  // number): no more frames are taken and the movie is finished with the frames done. -1: none.
  int stop_fd = -1;

  // Descriptors 0 to 2 that were closed when the program started (they are /dev/null since):
  // nothing can be read from or written to them.
  bool closed_at_start[3] = {false, false, false};

  // --dialog: the plug-in's settings dialog edits the output's options before the render. Ok goes
  // on to render; Cancel, or a session the user gave up, renders nothing.
  bool dialog = false;
  // Where the dialog's user events come from; null: the terminal.
  ztk::EventSource* dialog_events = nullptr;
};

struct RenderResult {
  bool ok = false;
  bool refused = false;       // refused before any file was made
  int stopped_by = 0;         // the signal that stopped the render, 0 when none did
  A_Err error = A_Err_NONE;   // the failing callback's status
  std::string message;        // what went wrong, for the user
  int frames = 0;             // frames handed to the plug-in
  double seconds = 0;
  uint64_t file_size = 0;
  bool file_size_known = true;  // false for a device (/dev/null): it keeps no count
  std::string description;    // the plug-in's one-line description of the output
  std::vector<std::string> diagnostics;  // the plug-in's console lines during the render
  std::vector<std::string> warnings;     // the host's own notes on what it changed or assumed
  std::vector<std::string> notes;        // what the host found, for the user (frames in the input)
  std::string outcome;        // what became of the file after a failure or a stop
  bool replaced = false;      // the movie replaced a file of the output's name
  bool kept = false;          // a failed or stopped render left a playable movie of `frames`
  bool record_failed = false; // the movie is in place, but the options record could not be
  bool output_was_stdout = false;  // the movie or the record went to the host's standard output
};

// 16.16 frame rate as the host reports it: rates over 1001 are rounded to three decimals first,
// as the host shows them (29.97, 23.976).
A_Fixed host_fixed_fps(uint32_t num, uint32_t den);

// Sample frames of audio that go with video frame `index`.
uint64_t audio_samples_for_frame(uint64_t index, uint32_t sample_rate, uint32_t fps_num,
                                 uint32_t fps_den);

std::u16string utf8_to_utf16(const std::string& s);

// Runs the whole render with the plug-in loaded in `host`.
RenderResult run_render(AeHost& host, const RenderSettings& settings);

}  // namespace zhost
