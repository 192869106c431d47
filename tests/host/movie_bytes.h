// A real movie of zelvo-render's read, edited in place and written back, for the tests that make a
// damaged or sparse movie out of one; zelvo-decode run on it through a shell.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/time_limit.h"

namespace zmovie {

inline std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void spit(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline uint32_t be32_at(const std::string& b, size_t at) {
  const auto u = [&](size_t i) { return uint32_t(static_cast<unsigned char>(b[at + i])); };
  return u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3);
}

inline void put_be32(std::string* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

inline std::string le32(uint32_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
}

// Where the payload of the first atom of `type` starts (after its 8-byte header); our movies
// hold each of the table atoms once, and no sample bytes that spell their types by chance in the
// small movies the tests make. npos when there is none.
inline size_t payload(const std::string& movie, const char* type) {
  const size_t at = movie.find(type);
  return at == std::string::npos || at < 4 ? std::string::npos : at + 4;
}

// The video track's first frame of a movie of ours: its offset (stco) and size (stsz).
inline size_t first_frame_offset(const std::string& movie) { return be32_at(movie, payload(movie, "stco") + 8); }
inline size_t first_frame_size(const std::string& movie) {
  const size_t stsz = payload(movie, "stsz");
  const uint32_t common = be32_at(movie, stsz + 4);
  return common ? common : be32_at(movie, stsz + 12);
}

struct Outcome {
  int status;  // exit status, -1 when ended by a signal
  std::string out, err;
};

// Runs `sh -c` in `dir` with $R and $D naming zelvo-render and zelvo-decode; stdout and stderr
// apart.
inline Outcome run(const std::string& dir, const std::string& script) {
  const std::string out = dir + "/stdout.txt", err = dir + "/stderr.txt";
  const int st = system(ztest::time_limited("cd '" + dir + "' && R='" ZELVO_RENDER_PROGRAM "' D='" ZELVO_DECODE_PROGRAM
                                            "'; export R D; ( " + script + " ) >'" + out + "' 2>'" +
                                            err + "'").c_str());
  Outcome o{WIFEXITED(st) ? WEXITSTATUS(st) : -1, slurp(out), slurp(err)};
  unlink(out.c_str());
  unlink(err.c_str());
  return o;
}

// The largest memory (KB) that GNU time wrote to `path` with -f 'largest %M KB', -1 when unknown.
inline long largest_kb(const std::string& path) {
  const std::string said = slurp(path);  // after "Command exited with ..." on a failure
  long kb = -1;
  const size_t at = said.find("largest ");
  if (at == std::string::npos || sscanf(said.c_str() + at, "largest %ld KB", &kb) != 1) return -1;
  return kb;
}

}  // namespace zmovie
