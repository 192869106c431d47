// Names of the files a program writes: the hidden temporary name made beside one, and the words
// messages use for names, users and the umask.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace zfiles {

// The folder part and the last part of a path ("." for a bare name, "/" for the root).
std::string dir_of(const std::string& path);
std::string base_of(const std::string& path);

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

// Writes the `size` bytes at the start of `fd`, all of them. 0, or the errno of the failure.
int write_at_start(int fd, const void* data, size_t size);

// The umask, read without changing it (other threads may be making files).
mode_t current_umask();

// Descriptors 0 to 2 that are closed at start are opened on /dev/null, so no file the program
// opens later takes their place (and no message or frame lands in a file where standard error or
// output should be). Sets closed[fd] for those that were. Ends the program (exit 2) if one cannot
// be.
void open_closed_standard_descriptors(bool closed[3]);

}  // namespace zfiles
