// Shared pieces of the movie file tests: deterministic frames and sound, temporary paths, and
// a check of a finished file through the independent walker.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "mov_walker.h"

namespace movie_test {

// A fresh folder of this process's own (mkdtemp), made on first use and removed with its files
// when the test program ends.
inline const std::filesystem::path& temp_dir() {
  struct Dir {
    std::filesystem::path path;
    Dir() {
      std::string pattern = (std::filesystem::temp_directory_path() / "zelvo_video_XXXXXX").string();
      if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
      path = pattern;
    }
    ~Dir() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const Dir dir;
  return dir.path;
}

inline std::string temp_path(const std::string& name) { return (temp_dir() / name).string(); }

// Bytes of frame i: a size that varies from frame to frame and content seeded by i.
inline std::vector<unsigned char> frame_bytes(uint64_t i, uint32_t base_size = 1000) {
  std::vector<unsigned char> f(base_size + (i * 37) % 500);
  uint32_t x = static_cast<uint32_t>(i) * 2654435761u + 12345u;
  for (unsigned char& b : f) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<unsigned char>(x >> 24);
  }
  return f;
}

inline std::vector<unsigned char> sound_bytes(size_t n, uint32_t seed) {
  std::vector<unsigned char> s(n);
  uint32_t x = seed;
  for (unsigned char& b : s) {
    x = x * 1103515245u + 12345u;
    b = static_cast<unsigned char>(x >> 16);
  }
  return s;
}

struct Expect {
  uint64_t frames = 0;
  std::function<std::vector<unsigned char>(uint64_t)> frame;  // frame i as handed in
  uint32_t timescale = 0, frame_duration = 0;
  // Sound of track 0 (empty without sound): what was handed in, then silence up to `samples`.
  std::vector<unsigned char> sound;
  uint64_t samples = 0;
  uint32_t bytes_per_frame = 0;
  unsigned char silence = 0;
  uint32_t sample_rate = 0;
  bool timecode = false;
  uint32_t tc_start = 0;
};

// Checks the whole file: top-level tiling, the mdat size, every frame read back through the
// sample tables, and the sound stream read back through its chunks.
inline void verify_movie(const std::string& path, const Expect& e) {
  mov_walk::File f(path);
  ASSERT_GE(f.top.size(), 3u);
  EXPECT_EQ(f.top[0].type, "ftyp");
  EXPECT_EQ(f.top[0].size, 32u);
  EXPECT_EQ(f.top[1].type, "mdat");
  EXPECT_EQ(f.top[1].offset, 32u);
  EXPECT_EQ(f.top[1].header, 16u);  // always the 64-bit form
  size_t next = 2;
  if (e.timecode) {
    ASSERT_EQ(f.top[2].type, "mdat");
    ASSERT_EQ(f.top[2].size, 12u);
    EXPECT_EQ(mov_walk::be32(f.read(f.top[2].offset + 8, 4).data()), e.tc_start);
    next = 3;
  }
  ASSERT_EQ(f.top.size(), next + 1);
  ASSERT_EQ(f.top[next].type, "moov");
  const uint64_t mdat_end = f.top[1].offset + f.top[1].size;

  const std::vector<mov_walk::Track> tracks = mov_walk::read_tracks(f.moov());
  ASSERT_FALSE(tracks.empty());
  const mov_walk::Track& v = tracks[0];
  EXPECT_EQ(v.handler, "vide");
  EXPECT_EQ(v.media_timescale, e.timescale);
  ASSERT_EQ(v.samples.size(), e.frames);
  ASSERT_EQ(v.stts.size(), 1u);
  EXPECT_EQ(v.stts[0].first, e.frames);
  EXPECT_EQ(v.stts[0].second, e.frame_duration);
  EXPECT_EQ(v.co64, v.chunk_offsets.back() >= 0xFFFFFFFFull);
  for (uint64_t i = 0; i < e.frames; ++i) {
    const std::vector<unsigned char> want = e.frame(i);
    ASSERT_EQ(v.samples[i].second, want.size()) << "frame " << i;
    ASSERT_LE(v.samples[i].first + want.size(), mdat_end) << "frame " << i;
    ASSERT_TRUE(f.read(v.samples[i].first, want.size()) == want) << "frame " << i;
  }

  if (e.sound.empty() && e.samples == 0) return;
  ASSERT_GE(tracks.size(), 2u);
  const mov_walk::Track& a = tracks[1];
  EXPECT_EQ(a.handler, "soun");
  EXPECT_EQ(a.media_timescale, e.sample_rate);
  EXPECT_EQ(a.media_duration, e.samples);
  ASSERT_EQ(a.sample_sizes.size(), e.samples);
  std::vector<unsigned char> stream;
  for (size_t c = 0; c < a.chunks.size(); ++c) {
    ASSERT_LE(a.chunks[c].first + a.chunks[c].second, mdat_end);
    if (c + 1 < a.chunks.size()) {
      EXPECT_EQ(a.chunks[c].second, uint64_t(e.sample_rate) * e.bytes_per_frame) << "chunk " << c;
    }
    const std::vector<unsigned char> bytes = f.read(a.chunks[c].first, a.chunks[c].second);
    stream.insert(stream.end(), bytes.begin(), bytes.end());
  }
  std::vector<unsigned char> want(e.samples * e.bytes_per_frame, e.silence);
  std::copy(e.sound.begin(),
            e.sound.begin() + std::min<size_t>(e.sound.size(), want.size()), want.begin());
  ASSERT_EQ(stream.size(), want.size());
  size_t first_bad = 0;
  while (first_bad < want.size() && stream[first_bad] == want[first_bad]) ++first_bad;
  EXPECT_EQ(first_bad, want.size()) << "sound differs from byte " << first_bad;
}

}  // namespace movie_test
