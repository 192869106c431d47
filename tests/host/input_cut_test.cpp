// An input file that another program cuts during the render ends as an input that ended early
// does: exit 3, the frames read kept as a playable movie, and a message that says the file was
// cut; never a whole render.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/host/program_fixture.h"

namespace {

using zprog::contains;
using ztest::excerpt;

const int kFrameBytes = 16 * 16 * 4;  // --size 16x16

// 200 frames in a file. The render takes its sound from a pipe (1000 Hz mono s16: 80 bytes a
// frame) that is fed 5 frames' worth and then held, so it waits at frame 5, with at most a few
// frames read ahead, while the file is cut to 31 frames (or 31 and a bit); then the sound ends
// and the render goes on to where the file now ends. With or without --frames the movie holds
// the 31 frames and the program says the file was cut (exit 3).
TEST(InputCutDuringRender, EndsAsAnInputThatEndedEarly) {
  const struct {
    const char* what;
    std::vector<std::string> frames;
    off_t cut_to;
  } cases[] = {
      {"all frames", {}, 31 * kFrameBytes},
      {"--frames 200", {"--frames", "200"}, 31 * kFrameBytes},
      {"cut inside a frame", {}, 31 * kFrameBytes + 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ztest::ScratchDir scratch;
    const std::string dir = scratch.path(), input = dir + "/in.raw", err = dir + "/err.txt";
    zprog::write_bytes(input, 200 * kFrameBytes);
    std::vector<std::string> args = {"--quality", "fast", "--size", "16x16", "--input", input,
                                     "--audio", "mono", "--sample-rate", "1000", "--audio-input", "-"};
    args.insert(args.end(), c.frames.begin(), c.frames.end());
    args.push_back("out.mov");
    int status = -1;
    {
      ztest::Child render(zprog::render_args(args), dir, err);
      const std::vector<unsigned char> sound(5 * 80, 0);
      ASSERT_EQ(write(render.feed, sound.data(), sound.size()), static_cast<ssize_t>(sound.size()));
      ztest::wait_drained(render.feed);
      ASSERT_EQ(truncate(input.c_str(), c.cut_to), 0);
      render.close_feed();
      status = render.wait(ztest::kChildSeconds);
    }
    const std::string text = zprog::slurp(err);
    EXPECT_EQ(status, 3) << excerpt(text);
    EXPECT_TRUE(contains(text, "the input " + input + " holds 200 frames")) << excerpt(text);
    EXPECT_TRUE(contains(text, "the input " + input + " was cut short while it was read (it held " +
                                   std::to_string(200 * kFrameBytes) + " bytes, now " +
                                   std::to_string(c.cut_to) + ")"))
        << excerpt(text);
    EXPECT_TRUE(contains(text, "kept out.mov: a playable movie of 31 frames")) << excerpt(text);
    EXPECT_EQ(zprog::frames_in(dir + "/out.mov"), "31");
  }
}

}  // namespace
