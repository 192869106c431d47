// The settings dialog on the terminal event source.
#include "ae/settings_dialog_interactive.h"

#include <unistd.h>

#include "ae/output_options.h"
#include "ae/settings_dialog_controller.h"
#include "platform/toolkit/ztk_terminal.h"

// Rejects a null or unrecognised record, then runs the shared dialog with a terminal as its event
// source. The dialog returns 0 for Cancel and for giving up alike, so the terminal, declared first
// to outlive its registration, is asked which it was.
int zelvo_run_dialog_interactive(ZHE_FlatFileOutputOptions* options) {
  if (!options || !ZHE_IsOptionsRecord(options, sizeof *options)) return -2;
  ztk::TerminalEventSource terminal(STDIN_FILENO, STDOUT_FILENO);
  ztk::ScopedEventSource use_terminal(&terminal);
  int written = Zelvo_HAP_AEIO_Video_Out_Dialog(&options->codec, &options->use_snappy,
                                                &options->chunks_count, &options->lossy_quality,
                                                &options->frame_threading_mode);
  if (written == 0 && terminal.gave_up()) return -1;
  return written;
}
