// Runs the settings dialog on the terminal, for a host program without a window system.
#pragma once

struct ZHE_FlatFileOutputOptions;

// Shows the dialog on standard output and reads keys from standard input (a terminal is put in
// raw mode for the while) on the record's five settings. Returns 1 when the user pressed Ok (the
// record then holds the choice), 0 when the dialog was cancelled or aborted (Esc, Ctrl-C, end
// of input; the record is untouched), -1 when `options` is not an options record.
int zelvo_run_dialog_interactive(ZHE_FlatFileOutputOptions* options);
