// Names of the files a program writes: where a name leads through its links, and the hidden
// temporary name made beside it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace zfiles {

// The folder part and the last part of a path ("." for a bare name, "/" for the root).
std::string dir_of(const std::string& path);
std::string base_of(const std::string& path);

// The file a name stands for: symlinks followed to their last link, even a dangling one (its
// target is then the file to make). False with *error (ELOOP for a loop).
// With `planted` given, a link that another user may have put in the way is not followed: one in
// a folder that others than its owner may write (group- or world-writable) that belongs neither
// to the user running the program nor to the folder's owner (the rule the kernel's
// protected_symlinks applies in sticky world-writable folders). Every link of the chain is
// checked; links among the folders of a name are the kernel's to follow. False with *error
// EACCES and *planted the sentence that says which link and whose it is.
bool follow_links(const std::string& path, std::string* out, int* error,
                  std::string* planted = nullptr);

// A user's name for messages, or their number.
std::string user_name(uid_t uid);

// The longest start of `name` within `bytes` that does not cut a UTF-8 sequence.
std::string cut_utf8(const std::string& name, size_t bytes);

// The start of the hidden temporary name process `pid` makes for `final_name` in a folder whose
// names hold `name_max` bytes: "." NAME MARK, to be followed by "PID-N.tmp" (N below 10000).
// NAME is cut to leave room for the rest, so where it is cut depends on the length of the pid
// alone, and a name left by a killed process can be recognised; a cut NAME is followed by "~"
// and a hash of the whole name, so two long names that begin alike never share a stem.
std::string temp_stem(const std::string& final_name, const char* mark, long name_max, pid_t pid);

// The umask, read without changing it (other threads may be making files).
mode_t current_umask();

// Descriptors 0 to 2 that are closed at start are opened on /dev/null, so no file the program
// opens later takes their place (and no message or frame lands in a file where standard error or
// output should be). Sets closed[fd] for those that were. Ends the program (exit 2) if one cannot
// be.
void open_closed_standard_descriptors(bool closed[3]);

}  // namespace zfiles
