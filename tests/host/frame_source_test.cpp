// zelvo-render's input frames: read from a file or a pipe into padded or packed rows, cut short,
// failing, and 16-bit values above the host's white; ffmpeg decodes the movies.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "host/composition.h"
#include "host/frame_source.h"
#include "tests/host/program_runner.h"

namespace {

struct Outcome {
  int status = -1;
  std::string err;
};

using Folder = ztest::ScratchDir;
using ztest::shell_output;

// Runs `sh -c` with the program's name as $R; its standard error is kept.
Outcome run_shell(const std::string& script) {
  Outcome r;
  r.err = shell_output("R='" ZELVO_RENDER_PROGRAM "'; export R; ( " + script + " ) 2>&1 >/dev/null",
                    &r.status);
  return r;
}

// The movie's frames as ffmpeg decodes them, all in one string of RGBA bytes.
std::string decoded(const std::string& movie) {
  return shell_output("ffmpeg -v error -i '" + movie + "' -f rawvideo -pix_fmt rgba -");
}

std::vector<unsigned char> composition_frames(int width, int height, bool deep, int frames) {
  const size_t frame = static_cast<size_t>(width) * height * (deep ? 8 : 4);
  std::vector<unsigned char> bytes(frame * frames);
  for (int f = 0; f < frames; ++f)
    zhost::render_composition(f, width, height, deep, bytes.data() + frame * f,
                              width * (deep ? 8 : 4));
  return bytes;
}

void write_file(const std::string& path, const void* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  if (size) {
    ASSERT_EQ(fwrite(data, 1, size, f), size);
  }
  fclose(f);
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The built-in composition's frames given as input, from a file or a pipe, decode exactly as the
// composition rendered by the host itself. Widths of 160 pixels are packed rows the input is read
// straight into; 150 pixels need padded rows (and a frame larger than a pipe's buffer).
TEST(InputFrames, DecodeAsTheCompositionRenderedDirectly) {
  if (system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
  const struct Case {
    int depth, width;
    bool pipe;
    int asked;  // --frames; 0: the whole input
  } cases[] = {
      {24, 160, false, 0}, {24, 150, false, 0}, {24, 150, true, 0}, {24, 160, true, 2},
      {48, 160, false, 3}, {48, 150, true, 0},  {48, 150, false, 2}, {48, 160, true, 0},
  };
  const int height = 118, given = 4;
  Folder dir;
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.depth) + "-bit " + std::to_string(c.width) +
                             (c.pipe ? " pipe" : " file") + " frames " + std::to_string(c.asked);
    const bool deep = c.depth == 48;
    const std::vector<unsigned char> frames = composition_frames(c.width, height, deep, given);
    const std::string raw = dir.path() + "/in.raw", out = dir.path() + "/in.mov",
                      ref = dir.path() + "/ref.mov";
    write_file(raw, frames.data(), frames.size());
    const int rendered = c.asked ? c.asked : given;
    const std::string common = "--quality fast --size " + std::to_string(c.width) + "x" +
                               std::to_string(height) + " --depth " + std::to_string(c.depth);
    const std::string asked = c.asked ? " --frames " + std::to_string(c.asked) : "";
    const Outcome r = run_shell(
        c.pipe ? "cat '" + raw + "' | \"$R\" " + common + asked + " --input - '" + out + "'"
               : "\"$R\" " + common + asked + " --input '" + raw + "' '" + out + "'");
    ASSERT_EQ(r.status, 0) << name << "\n" << ztest::excerpt(r.err);
    const Outcome direct =
        run_shell("\"$R\" " + common + " --frames " + std::to_string(rendered) + " '" + ref + "'");
    ASSERT_EQ(direct.status, 0) << direct.err;
    const std::string want = decoded(ref), got = decoded(out);
    EXPECT_EQ(want.size(), static_cast<size_t>(c.width) * height * 4 * rendered) << name;
    EXPECT_TRUE(got == want) << name << ": the frames differ";
  }
}

// An input of exactly one frame, from a file or a pipe, is a movie of that one frame: packed
// rows, padded rows, and a frame smaller than the bytes read ahead to look for a signature.
TEST(InputFrames, OneFrameInputIsAOneFrameMovie) {
  if (system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
  const struct Case {
    int width, height, depth;
  } sizes[] = {{16, 16, 24}, {5, 3, 24}, {1, 1, 24}, {6, 2, 48}};
  Folder dir;
  for (const Case& c : sizes) {
    const bool deep = c.depth == 48;
    const std::vector<unsigned char> frame = composition_frames(c.width, c.height, deep, 1);
    const std::string raw = dir.path() + "/one.raw", ref = dir.path() + "/ref.mov";
    write_file(raw, frame.data(), frame.size());
    const std::string common = "--quality fast --size " + std::to_string(c.width) + "x" +
                               std::to_string(c.height) + " --depth " + std::to_string(c.depth);
    const Outcome direct = run_shell("\"$R\" " + common + " --frames 1 '" + ref + "'");
    ASSERT_EQ(direct.status, 0) << direct.err;
    for (bool pipe : {false, true}) {
      const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + " at " +
                               std::to_string(c.depth) + (pipe ? ", piped" : ", file");
      const std::string out = dir.path() + "/one.mov";
      unlink(out.c_str());
      const Outcome r = run_shell(pipe ? "cat '" + raw + "' | \"$R\" " + common + " --input - '" + out + "'"
                                       : "\"$R\" " + common + " --input '" + raw + "' '" + out + "'");
      ASSERT_EQ(r.status, 0) << name << "\n" << ztest::excerpt(r.err);
      EXPECT_FALSE(contains(r.err, "warning")) << name << "\n" << ztest::excerpt(r.err);
      const std::string got = decoded(out);
      EXPECT_EQ(got.size(), static_cast<size_t>(c.width) * c.height * 4) << name;
      EXPECT_TRUE(got == decoded(ref)) << name << ": the frame differs";
    }
  }
}

// An input that ends early keeps the frames done; a read that fails gives the system's reason.
TEST(InputFrames, ShortOrUnreadableInputSaysWhere) {
  Folder dir;
  const std::vector<unsigned char> frames = composition_frames(150, 20, true, 3);
  const size_t frame = 150 * 20 * 8;
  write_file(dir.path() + "/in.raw", frames.data(), frames.size());
  const std::string in = "'" + dir.path() + "/in.raw'";
  const std::string out = dir.path() + "/out.mov";
  const struct Case {
    std::string script;
    std::string message;
    int kept;    // frames in the movie kept; 0: nothing kept
    int status;  // the exit status
  } cases[] = {
      // A pipe's frame count shows only as it ends: the hint comes with it.
      {"head -c " + std::to_string(2 * frame + 10) + " " + in + " | \"$R\" --input -",
       "the input ends inside frame 2 (10 of its 24000 bytes): check --size and the pixel format "
       "(ffmpeg's -pix_fmt argb",
       2, 3},
      {"head -c 10 " + in + " | \"$R\" --input -",
       "the input ends inside frame 0 (10 of its 24000 bytes): no movie was made; check --size "
       "and the pixel format",
       0, 2},
      // A file's was told before the render, with the hint; the end says only where.
      {"head -c " + std::to_string(2 * frame + 10) + " " + in + " > '" + dir.path() +
           "/part.raw'; \"$R\" --input '" + dir.path() + "/part.raw'",
       "the input ends inside frame 2 (10 of its 24000 bytes)\n", 2, 3},
      {"\"$R\" --frames 5 --input " + in, "the input holds only 3 frames (5 asked)", 3, 3},
      {"cat " + in + " | \"$R\" --frames 5 --input -", "the input holds only 3 frames (5 asked)",
       3, 3},
      // An empty pipe is refused as an empty file is.
      {"head -c 0 " + in + " | \"$R\" --input -", "the input - holds no frame", 0, 2},
      // Standard input open for writing only: every read fails.
      {"\"$R\" --input - 0>>" + in, "cannot read frame 0 of the input -: Bad file descriptor", 0,
       1},
  };
  for (const Case& c : cases) {
    unlink(out.c_str());
    const Outcome r =
        run_shell(c.script + " --quality fast --size 150x20 --depth 48 '" + out + "'");
    EXPECT_EQ(r.status, c.status) << c.script << "\n" << ztest::excerpt(r.err);
    EXPECT_TRUE(contains(r.err, c.message)) << c.script << "\n" << ztest::excerpt(r.err);
    if (c.kept) {
      EXPECT_TRUE(contains(r.err, "a playable movie of " + std::to_string(c.kept) + " frames"))
          << ztest::excerpt(r.err);
      EXPECT_EQ(decoded(out).size(), static_cast<size_t>(150) * 20 * 4 * c.kept) << c.script;
    } else {
      // The first frame is read before the movie's file is made: there is nothing to remove.
      EXPECT_FALSE(contains(r.err, "unfinished movie")) << ztest::excerpt(r.err);
      EXPECT_FALSE(ztest::exists(out));
    }
  }
}

// 16-bit values above 32768 are clamped as read: the movie equals that of the clamped frames,
// and one warning names the first frame that had any.
TEST(InputFrames, DeepValuesAboveWhiteAreClampedWithOneWarning) {
  if (system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
  const int width = 40, height = 24, given = 4;
  Folder dir;
  for (int first : {0, 2, -1}) {
    std::vector<unsigned char> bytes = composition_frames(width, height, true, given);
    std::vector<uint16_t> samples(bytes.size() / 2);
    memcpy(samples.data(), bytes.data(), bytes.size());
    std::vector<uint16_t> clamped = samples;
    if (first >= 0) {
      // From the first such frame on, a patch of the colour that came out wrong (A, R, G, B).
      const uint16_t over[4] = {32768, 40000, 20000, 65535};
      for (int f = first; f < given; ++f)
        for (int y = 4; y < 12; ++y)
          for (int x = 8 + f; x < 20 + f; ++x)
            for (int k = 0; k < 4; ++k) {
              const size_t i = ((static_cast<size_t>(f) * height + y) * width + x) * 4 + k;
              samples[i] = over[k];
              clamped[i] = std::min<uint16_t>(over[k], 32768);
            }
    }
    const std::string raw = dir.path() + "/over.raw", raw_clamped = dir.path() + "/clamped.raw";
    write_file(raw, samples.data(), samples.size() * 2);
    write_file(raw_clamped, clamped.data(), clamped.size() * 2);
    const std::string common = " --codec hap-q --size 40x24 --depth 48 --input ";
    const Outcome r =
        run_shell("\"$R\"" + common + "'" + raw + "' '" + dir.path() + "/over.mov'");
    ASSERT_EQ(r.status, 0) << ztest::excerpt(r.err);
    const Outcome ref =
        run_shell("\"$R\"" + common + "'" + raw_clamped + "' '" + dir.path() + "/clamped.mov'");
    ASSERT_EQ(ref.status, 0) << ref.err;
    EXPECT_FALSE(contains(ref.err, "warning")) << ref.err;
    EXPECT_TRUE(decoded(dir.path() + "/over.mov") == decoded(dir.path() + "/clamped.mov"))
        << "first frame above white: " << first;
    EXPECT_EQ(count_of(r.err, "above 32768"), first >= 0 ? 1u : 0u) << ztest::excerpt(r.err);
    if (first >= 0) {
      EXPECT_TRUE(contains(r.err, "zelvo-render: warning: the input has 16-bit values above 32768 "
                                  "(the host's white), first in frame " +
                                  std::to_string(first) + ";"))
          << ztest::excerpt(r.err);
    }
  }
}

// The first frame tells what its bytes are before anything touches them: gathered across padded
// rows, before 16-bit values are clamped (a JPEG's first words are above 32768), and from a frame
// the input ends inside. Later frames and raw frames are not looked at.
TEST(InputFrames, FirstFrameNamesItsFormat) {
  if (system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
  Folder dir;
  const std::string jpeg = dir.path() + "/still.jpg", raw = dir.path() + "/frames.raw";
  int status = -1;
  const std::string out = shell_output("timeout -k 5 60 ffmpeg -v error -nostdin -f lavfi -i "
                                       "testsrc=size=64x48 -frames:v 1 '" + jpeg + "' 2>&1",
                                       &status);
  ASSERT_EQ(status, 0) << ztest::excerpt(out);
  const std::vector<unsigned char> frames = composition_frames(16, 4, false, 2);
  write_file(raw, frames.data(), frames.size());
  // A raw frame, then a JPEG's bytes as the second frame: only the first is looked at.
  const std::string raw_then_jpeg = dir.path() + "/raw-then-jpeg";
  ASSERT_EQ(system(("cat '" + raw + "' '" + jpeg + "' > '" + raw_then_jpeg + "'").c_str()), 0);
  const struct Case {
    const std::string* path;
    int width, height;
    bool deep;
    zhost::FrameSource::Status first;
    const char* format;
  } cases[] = {
      {&jpeg, 1, 16, false, zhost::FrameSource::Status::Frame, "JPEG image"},  // 4-byte rows
      {&jpeg, 3, 8, false, zhost::FrameSource::Status::Frame, "JPEG image"},   // 12-byte rows
      {&jpeg, 5, 4, true, zhost::FrameSource::Status::Frame, "JPEG image"},   // 40-byte rows
      {&jpeg, 16, 1, false, zhost::FrameSource::Status::Frame, "JPEG image"},  // packed
      {&jpeg, 500, 500, false, zhost::FrameSource::Status::Short, "JPEG image"},
      {&raw, 16, 4, false, zhost::FrameSource::Status::Frame, ""},
      {&raw_then_jpeg, 16, 8, false, zhost::FrameSource::Status::Frame, ""},
  };
  for (const Case& c : cases) {
    const std::string name = *c.path + " as " + std::to_string(c.width) + "x" +
                             std::to_string(c.height) + (c.deep ? " deep" : "");
    zhost::FrameSource source;
    ASSERT_TRUE(source.open(*c.path)) << name;
    ASSERT_TRUE(source.allocate(c.width, c.height, c.deep)) << name;
    ASSERT_TRUE(source.start(2, -1)) << name;
    const zhost::FrameSource::Next first = source.next();
    EXPECT_EQ(first.status, c.first) << name;
    EXPECT_EQ(first.format, c.format) << name;
    if (first.status == zhost::FrameSource::Status::Frame) {
      const zhost::FrameSource::Next second = source.next();
      EXPECT_EQ(second.status, zhost::FrameSource::Status::Frame) << name;
      EXPECT_EQ(second.format, "") << name;
    }
  }
}

}  // namespace
