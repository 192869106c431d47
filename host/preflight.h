// Checks the host makes before any file exists, so a render that cannot succeed is refused
// instead of leaving a broken movie behind.
#pragma once

#include <stdint.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace zhost {

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool valid_utf8(const std::string& text);

// The movie is finished by seeking back to patch its sizes: the output must be a file that can
// seek. False with *error set for a directory, a FIFO, a socket, a terminal or a pipe.
bool check_output(const std::string& path, std::string* error);

// stat() of an input's path, "-" being standard input: 0, or -1 with errno set.
int stat_input(const std::string& path, struct stat* st);

// A file or standard input of raw frames: false with *error set for a directory, an empty file or
// a regular file shorter than one frame of `frame_bytes`.
bool check_input(const std::string& path, uint64_t frame_bytes, const char* what,
                 std::string* error);

// The format the first bytes of a regular file show (known_format), read without moving the
// file's position; "-" is standard input. "" for raw-looking data, a pipe or an unreadable file.
std::string regular_file_format(const std::string& path);

// What a regular file of raw frames holds: "the input NAME holds 225 frames of 1280x720 at
// depth 32"; when it is not a whole number of frames (*whole false), also the bytes per pixel and
// what to check.
std::string input_frames_note(const std::string& name, uint64_t file_bytes, int width, int height,
                              int depth, bool* whole);

// Reads a saved options record: exactly 48 bytes beginning with the magic "ZEL!".
bool read_options_record(const std::string& path, std::vector<unsigned char>* bytes,
                         std::string* error);

// What a render of this size needs in memory: the host's frame buffers and, per frame encoder,
// the copy of the frame, its texture blocks and the worst-case Hap frame.
uint64_t render_memory_needed(int width, int height, bool deep, bool input, bool threading);

// Memory this process can still have: the free memory and swap of the machine, held to its
// address-space and data limits. UINT64_MAX when nothing can be read.
uint64_t memory_available();

// "3.4 GiB", "512 MiB".
std::string byte_size_text(uint64_t bytes);

}  // namespace zhost
