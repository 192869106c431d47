// Frame and sample rates at both ends of their ranges, through zelvo-render and read back by
// ffprobe; just past either end the render is refused before any file.
#include <gtest/gtest.h>

#include <string>

#include "tests/host/program_runner.h"

namespace {

TEST(RateProgram, BothEndsOfEachRange) {
  const struct {
    const char* args;
    const char* stream;  // "v" or "a"
    const char* entry;
    const char* read;    // what ffprobe reads; empty: refused (exit 2, no file)
  } cases[] = {
      {"--fps 0.001 --frames 2", "v", "stream=r_frame_rate", "1/1000"},
      {"--fps 1/1000 --frames 2", "v", "stream=r_frame_rate", "1/1000"},
      {"--fps 32767.999 --frames 2", "v", "stream=r_frame_rate", "32767999/1000"},
      {"--fps 29.97 --frames 2", "v", "stream=r_frame_rate", "30000/1001"},
      {"--fps 59.94 --frames 2", "v", "stream=r_frame_rate", "2997/50"},
      {"--fps 1.001 --frames 2", "v", "stream=r_frame_rate", "1001/1000"},
      {"--fps 29.98 --frames 2", "v", "stream=r_frame_rate", "1499/50"},
      {"--fps 0.0009 --frames 2", "v", "", ""},
      {"--fps 1/2000 --frames 2", "v", "", ""},
      {"--fps 32768 --frames 2", "v", "", ""},
      // 13 frames at 25 fps last 0.52 s: one sample at 1 Hz.
      {"--audio mono --sample-rate 1 --frames 13", "a", "stream=sample_rate,duration_ts", "1,1"},
      {"--audio stereo --sample-rate 768000 --frames 2", "a", "stream=sample_rate,duration_ts",
       "768000,61440"},
      {"--audio mono --sample-rate 1 --frames 12", "a", "", ""},
  };
  for (const auto& c : cases) {
    ztest::ScratchDir dir;
    const std::string movie = dir / "out.mov";
    const ztest::Run r = ztest::run_render(std::string("--size 16x16 ") + c.args + " '" + movie + "'");
    if (!*c.read) {
      EXPECT_EQ(r.status, 2) << c.args << "\n" << ztest::excerpt(r.out);
      EXPECT_FALSE(ztest::exists(movie)) << c.args;
      continue;
    }
    ASSERT_EQ(r.status, 0) << c.args << "\n" << ztest::excerpt(r.out);
    EXPECT_EQ(ztest::probe(movie, c.stream, c.entry), c.read) << c.args;
  }
}

}  // namespace
