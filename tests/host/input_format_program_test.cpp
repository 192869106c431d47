// zelvo-render refuses, by name and before any file is made, an input that is a container or a
// compressed file rather than raw data, whether it comes as a file or through a pipe.
#include <gtest/gtest.h>

#include <string>

#include "tests/host/program_fixture.h"
#include "tests/host/program_runner.h"

namespace {

using zprog::contains;

TEST(InputFormatProgram, EachInputRefusesWhatIsNotRaw) {
  if (system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
  ztest::ScratchDir dir;
  const std::string sound = "-f lavfi -i sine=duration=0.2 ";
  const std::string video = "-f lavfi -i testsrc=size=64x48:rate=25:duration=0.2 ";
  const struct Row {
    const char* file;
    std::string make;  // a shell command run in the folder
    const char* format;
  } rows[] = {
      {"a.flac", "ffmpeg " + sound + "a.flac", "a FLAC audio file"},
      {"a.mp3", "ffmpeg " + sound + "-id3v2_version 3 a.mp3", "an MP3 audio file (ID3 tag)"},
      {"a.ogg", "ffmpeg " + sound + "-c:a libvorbis a.ogg", "an Ogg"},
      {"a.avi", "ffmpeg " + video + "a.avi", "an AVI movie (RIFF)"},
      {"a.mp4", "ffmpeg " + video + "a.mp4", "a QuickTime/MP4 movie"},
      {"a.mkv", "ffmpeg " + video + "a.mkv", "a Matroska file"},
      {"a.webm", "ffmpeg " + video + "-c:v libvpx a.webm", "a WebM file"},
      {"a.png", "ffmpeg " + video + "-frames:v 1 a.png", "a PNG image"},
      {"a.jpg", "ffmpeg " + video + "-frames:v 1 a.jpg", "a JPEG image"},
      {"a.gif", "ffmpeg " + video + "-frames:v 1 a.gif", "a GIF image"},
      {"own.mov", "\"$R\" --size 64x48 --frames 2 own.mov", "a QuickTime/MP4 movie"},
  };
  for (const Row& row : rows) {
    const std::string make = contains(row.make, "$R") ? row.make
                                                       : "ffmpeg -v error -y " + row.make.substr(7);
    const zprog::Outcome made = zprog::run_shell(dir.path(), make);
    if (made.status != 0 || !ztest::exists(dir / row.file)) {
      ADD_FAILURE() << "could not make " << row.file << ": " << ztest::excerpt(made.err);
      continue;
    }
    const std::string f = std::string("'") + row.file + "'";
    const struct Use {
      std::string script;
      std::string name;  // how the message names the input
      bool sound;
    } uses[] = {
        {"\"$R\" --size 16x16 --input " + f + " out.mov", row.file, false},
        {"cat " + f + " | \"$R\" --size 16x16 --input - out.mov", "- (standard input)", false},
        // Frames smaller than a signature: the first bytes are looked at across frames.
        {"cat " + f + " | \"$R\" --size 1x1 --input - out.mov", "- (standard input)", false},
        {"\"$R\" --audio-input " + f + " out.mov", row.file, true},
        {"cat " + f + " | \"$R\" --audio-input - out.mov", "- (standard input)", true},
    };
    for (const Use& use : uses) {
      const zprog::Outcome r = zprog::run_shell(dir.path(), "timeout -k 5 60 " + use.script);
      const std::string expected = std::string(use.sound ? "the audio input " : "the input ") +
                                   use.name + " is " + row.format;
      EXPECT_EQ(r.status, 2) << use.script << "\n" << ztest::excerpt(r.err);
      EXPECT_TRUE(contains(r.err, expected)) << use.script << "\n" << ztest::excerpt(r.err);
      EXPECT_TRUE(contains(r.err, use.sound ? "not raw sound" : "not raw frames"))
          << ztest::excerpt(r.err);
      EXPECT_FALSE(ztest::exists(dir / "out.mov")) << use.script;
    }
  }
  // A 4-byte "RIFF" is the start of a WAV cut short, not raw sound.
  const zprog::Outcome r =
      zprog::run_shell(dir.path(), "printf RIFF > short.wav; timeout -k 5 60 \"$R\" "
                                   "--audio-input short.wav out.mov");
  EXPECT_EQ(r.status, 2) << ztest::excerpt(r.err);
  EXPECT_TRUE(contains(r.err, "ends inside its RIFF header")) << ztest::excerpt(r.err);
}

// An input of 16 bytes whose first atom's 64-bit size is 2^64 - 8: a movie, as each input reads
// it (under AddressSanitizer, no byte before the input is read).
TEST(InputFormatProgram, AtomOfSizeNear2To64IsAMovie) {
  ztest::ScratchDir dir;
  const zprog::Outcome made = zprog::run_shell(
      dir.path(), "printf '\\000\\000\\000\\001mdat\\377\\377\\377\\377\\377\\377\\377\\370' > atom");
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_EQ(zprog::slurp(dir / "atom").size(), 16u);
  const struct {
    const char* script;
    const char* message;
  } uses[] = {
      {"\"$R\" --size 2x2 --input atom out.mov", "the input atom is a QuickTime/MP4 movie"},
      {"cat atom | \"$R\" --size 2x2 --input - out.mov",
       "the input - (standard input) is a QuickTime/MP4 movie"},
      {"\"$R\" --audio-input atom out.mov", "the audio input atom is a QuickTime/MP4 movie"},
      {"cat atom | \"$R\" --audio-input - out.mov",
       "the audio input - (standard input) is a QuickTime/MP4 movie"},
  };
  for (const auto& use : uses) {
    const zprog::Outcome r = zprog::run_shell(dir.path(), use.script);
    EXPECT_EQ(r.status, 2) << use.script << "\n" << ztest::excerpt(r.err);
    EXPECT_TRUE(contains(r.err, use.message)) << use.script << "\n" << ztest::excerpt(r.err);
    EXPECT_FALSE(ztest::exists(dir / "out.mov")) << use.script;
  }
}

}  // namespace}  // namespace
