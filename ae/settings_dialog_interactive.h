// Runs the settings dialog on the terminal, for a host program without a window system.
#pragma once

struct ZHE_FlatFileOutputOptions;

// Shows the dialog on standard output and reads keys from standard input (a terminal is put in
// raw mode for the while) on the record's five settings. Returns 1 when the user pressed Ok (the
// record then holds the choice), 0 for Cancel, -1 when the user gave up (Esc, Ctrl-C, end of
// input) and -2 when `options` is not an options record; the record is untouched but on Ok.
int zelvo_run_dialog_interactive(ZHE_FlatFileOutputOptions* options);
