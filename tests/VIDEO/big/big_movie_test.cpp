// A movie past 4 GiB: 64-bit mdat size, co64 chunk offsets for video, sound and timecode, every
// frame and the sound read back, and ffprobe's packet positions beyond 2^32.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "../movie_fixture.h"
#include "VIDEO/mov_writer_hl.h"
#include "tests/excerpt.h"
#include "tests/time_limit.h"

namespace {

constexpr uint32_t k_frame_base = 48u << 20;  // 48 MiB
constexpr uint64_t k_frames = 90;             // one frame a second: about 4.5 GB in all

// Cheap but distinct content: the frame number spread over a pattern, and its own size.
std::vector<unsigned char> big_frame(uint64_t i) {
  std::vector<unsigned char> f(k_frame_base + i * 17);
  for (size_t k = 0; k < f.size(); k += 4096) f[k] = static_cast<unsigned char>(i * 7 + k / 4096);
  std::memcpy(f.data() + 1, &i, sizeof i);
  f.back() = static_cast<unsigned char>(i);
  return f;
}

// Reading the whole movie may take a while on a slow disk.
std::string run(const std::string& cmd) { return ztest::run_limited(cmd, 900).out; }

}  // namespace

TEST(BigMovie, PastFourGibibytes) {
  const std::string path = movie_test::temp_path("big.mov");
  // The movie is about 4.5 GB: a machine without room for it cannot run this test.
  const auto room = std::filesystem::space(std::filesystem::path(path).parent_path()).available;
  if (room < (6ull << 30)) GTEST_SKIP() << "needs 6 GiB free beside " << path;
  const unsigned int rate = 48000, bpf = 4;
  const uint64_t expected = k_frames * rate;
  const std::vector<unsigned char> sound = movie_test::sound_bytes((expected - 1000) * bpf, 9);
  {
    Mov_Writer_Video w(path.c_str(), 1024, 768, 24, ZRational{1, 1}, "Hap1", 0, 1.0f, true, 0,
                       false);
    w.set_audio_tracks_properties(1, rate, 16, 2, false, ZAUDIO_MAPPING_DEFAULT);
    for (uint64_t i = 0; i < k_frames; ++i) {
      const std::vector<unsigned char> f = big_frame(i);
      w.add_video_chunk(f.data(), static_cast<unsigned int>(f.size()));
      w.add_audio_interleaved_for_track(sound.data() + i * rate * bpf,
                                        std::min<uint64_t>(rate, sound.size() / bpf - i * rate), 0);
    }
    w.close();
  }
  ASSERT_GT(std::filesystem::file_size(path), 0x100000000ull);

  movie_test::Expect e;
  e.frames = k_frames;
  e.frame = big_frame;
  e.timescale = 1;
  e.frame_duration = 1;
  e.sound = sound;
  e.samples = expected;
  e.bytes_per_frame = bpf;
  e.sample_rate = rate;
  e.timecode = true;
  movie_test::verify_movie(path, e);
  {
    mov_walk::File f(path);
    EXPECT_GT(f.top[1].size, 0x100000000ull);
    const std::vector<mov_walk::Track> t = mov_walk::read_tracks(f.moov());
    ASSERT_EQ(t.size(), 3u);
    for (const mov_walk::Track& track : t) EXPECT_TRUE(track.co64) << track.handler;
  }

  // A real client finds the packets where they are, past 2^32 too.
  const std::string packets = run("ffprobe -v error -select_streams v:0 -show_entries packet=pos "
                                  "-of csv=p=0 '" + path + "'");
  mov_walk::File f(path);
  const mov_walk::Track v = mov_walk::read_tracks(f.moov())[0];
  std::ostringstream want;
  for (const auto& s : v.samples) want << s.first << "\n";
  EXPECT_EQ(ztest::first_difference(packets, want.str()), "");
  const std::string decode =
      run("ffmpeg -nostdin -v error -xerror -i '" + path + "' -map 0:a -f null - 2>&1; echo $?");
  EXPECT_EQ(ztest::excerpt(decode), "0\n");
  std::filesystem::remove(path);
}
