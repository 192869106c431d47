// zelvo-render's command line, and the program's exits and messages.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>

#include <numeric>
#include <string>
#include <vector>

#include "host/command_line.h"
#include "host/render_job.h"
#include "platform/toolkit/ztk_script.h"
#include "tests/ae/module_fixture.h"

namespace {

bool parse(std::vector<const char*> args, zhost::RenderSettings* s, std::string* error) {
  args.insert(args.begin(), "zelvo-render");
  bool help = false;
  return zhost::parse_command_line(static_cast<int>(args.size()), args.data(), s, error, &help);
}

TEST(CommandLine, ReadsEveryOption) {
  zhost::RenderSettings s;
  std::string error;
  ASSERT_TRUE(parse({"--codec", "hap-q-alpha", "--quality", "slow", "--chunks", "12", "--no-snappy",
                     "--threading", "off", "--size", "640x360", "--fps", "29.97", "--frames", "7",
                     "--depth", "64", "--input", "-", "--audio", "mono", "--audio-input", "a.raw",
                     "--sample-rate", "44100", "--options", "o.bin", "--save-options", "p.bin",
                     "--sample-format", "u8", "--pixel-aspect", "10:11", "out.mov"},
                    &s, &error))
      << error;
  EXPECT_EQ(s.codec, 3);
  EXPECT_EQ(s.quality, 3);
  EXPECT_EQ(s.chunks, 12);
  EXPECT_EQ(s.snappy, 0);
  EXPECT_EQ(s.threading, 2);
  EXPECT_EQ(s.width, 640);
  EXPECT_EQ(s.height, 360);
  EXPECT_EQ(s.fps_num, 30000u);
  EXPECT_EQ(s.fps_den, 1001u);
  EXPECT_EQ(s.frames, 7);
  EXPECT_TRUE(s.frames_given);
  EXPECT_EQ(s.depth, 64);
  EXPECT_EQ(s.input, "-");
  EXPECT_EQ(s.audio_channels, 1);
  EXPECT_EQ(s.audio_input, "a.raw");
  EXPECT_EQ(s.sample_rate, 44100);
  EXPECT_EQ(s.options_in, "o.bin");
  EXPECT_EQ(s.options_out, "p.bin");
  EXPECT_EQ(s.sample_size, 1);
  EXPECT_EQ(s.sound_encoding, AEIO_E_UNSIGNED_PCM);
  EXPECT_EQ(s.pixel_aspect.num, 10);
  EXPECT_EQ(s.pixel_aspect.den, 11u);
  EXPECT_EQ(s.output, "out.mov");
}

TEST(CommandLine, SampleFormatsAreThoseThePlugInStores) {
  const struct {
    const char* name;
    int size, encoding;
  } cases[] = {{"u8", 1, AEIO_E_UNSIGNED_PCM}, {"s16", 2, AEIO_E_SIGNED_PCM},
               {"f32", 4, AEIO_E_SIGNED_FLOAT}};
  for (const auto& c : cases) {
    zhost::RenderSettings s;
    std::string error;
    ASSERT_TRUE(parse({"--sample-format", c.name, "o.mov"}, &s, &error)) << error;
    EXPECT_EQ(s.sample_size, c.size) << c.name;
    EXPECT_EQ(s.sound_encoding, c.encoding) << c.name;
  }
}

TEST(CommandLine, ChunksWithoutSnappyIsNotedAsUnused) {
  for (const auto& args : std::vector<std::vector<const char*>>{
           {"--no-snappy", "--chunks", "4", "o.mov"}, {"--chunks", "4", "--no-snappy", "o.mov"}}) {
    zhost::RenderSettings s;
    std::string error;
    std::vector<std::string> warnings;
    std::vector<const char*> a = args;
    a.insert(a.begin(), "zelvo-render");
    bool help = false;
    ASSERT_TRUE(zhost::parse_command_line(static_cast<int>(a.size()), a.data(), &s, &error, &help,
                                          &warnings));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("--chunks is not used with --no-snappy"), std::string::npos);
  }
  zhost::RenderSettings s;
  std::string error;
  std::vector<std::string> warnings;
  const char* a[] = {"zelvo-render", "--chunks", "4", "o.mov"};
  bool help = false;
  ASSERT_TRUE(zhost::parse_command_line(4, a, &s, &error, &help, &warnings));
  EXPECT_TRUE(warnings.empty());
}

// Typed rate -> the host's rate, what the movie stores, and whether the user is told. 0/0: refused
// before any file.
TEST(CommandLine, FrameRates) {
  struct Case {
    const char* text;
    uint32_t num, den;              // the host's rate
    uint32_t movie_num, movie_den;  // what the plug-in stores, reduced
    bool warned;
  } cases[] = {
      {"25", 25, 1, 25, 1, false},
      {"12.5", 25, 2, 25, 2, false},
      {"29.97", 30000, 1001, 30000, 1001, false},
      {"23.976", 24000, 1001, 24000, 1001, false},
      {"59.94", 60000, 1001, 2997, 50, false},
      {"119.88", 120000, 1001, 2997, 25, false},
      {"47.952", 48000, 1001, 5994, 125, false},
      {"30000/1001", 30000, 1001, 30000, 1001, false},
      // Near the family but not its spelling: kept as typed.
      {"1.001", 1001, 1000, 1001, 1000, false},
      {"2.002", 1001, 500, 1001, 500, false},
      {"29.98", 1499, 50, 1499, 50, false},
      {"59.95", 1199, 20, 1199, 20, false},
      {"23.98", 1199, 50, 1199, 50, false},
      {"59.9", 599, 10, 599, 10, false},
      // Stored within 0.1 %: rendered with a warning.
      {"60000/1001", 60000, 1001, 2997, 50, true},
      {"12.3456", 7716, 625, 6173, 500, true},
      {"1/3", 1, 3, 333, 1000, true},
      // Both ends.
      {"0.001", 1, 1000, 1, 1000, false},
      {"1/1000", 1, 1000, 1, 1000, false},
      {"32767.999", 32767999, 1000, 32767999, 1000, false},
      {"32767", 32767, 1, 32767, 1, false},
      // Refused: not carried, or stored more than 0.1 % off.
      {"0.0009", 0, 0, 0, 0, false},
      {"0.0015", 0, 0, 0, 0, false},
      {"1/2000", 0, 0, 0, 0, false},
      {"1/17", 0, 0, 0, 0, false},
      {"1/65536", 0, 0, 0, 0, false},
      {"32768", 0, 0, 0, 0, false},
      {"0", 0, 0, 0, 0, false},
      {"abc", 0, 0, 0, 0, false},
      {"1.", 0, 0, 0, 0, false},
      {".5", 0, 0, 0, 0, false},
      {"-25", 0, 0, 0, 0, false},
      {"1e3", 0, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    zhost::RenderSettings s;
    std::string error;
    std::vector<std::string> warnings;
    const char* a[] = {"zelvo-render", "--fps", c.text, "x.mov"};
    bool help = false;
    const bool ok = zhost::parse_command_line(4, a, &s, &error, &help, &warnings);
    if (c.num == 0) {
      EXPECT_FALSE(ok) << c.text;
      EXPECT_NE(error.find("from 0.001 to 32767.999"), std::string::npos) << c.text << ": " << error;
      continue;
    }
    ASSERT_TRUE(ok) << c.text << ": " << error;
    EXPECT_EQ(s.fps_num, c.num) << c.text;
    EXPECT_EQ(s.fps_den, c.den) << c.text;
    ZRational movie = zhost::movie_frame_rate(s.fps_num, s.fps_den);
    const uint32_t g = std::gcd(movie.num, movie.den);
    EXPECT_EQ(movie.num / g, c.movie_num) << c.text;
    EXPECT_EQ(movie.den / g, c.movie_den) << c.text;
    EXPECT_EQ(warnings.size(), c.warned ? 1u : 0u) << c.text;
    if (c.warned && !warnings.empty()) {
      const std::string stored =
          std::to_string(c.movie_num) + "/" + std::to_string(c.movie_den) + ")";
      EXPECT_NE(warnings[0].find(stored), std::string::npos) << warnings[0];
    }
  }
}

// The movie's time base holds frames x the rate's denominator in 32 bits.
TEST(CommandLine, FramesTheTimeBaseHolds) {
  const struct {
    const char* fps;
    const char* frames;
    bool ok;
  } cases[] = {{"29.97", "4290676", true}, {"29.97", "4290677", false},
               {"12.5", "4294967", true},  {"12.5", "4294968", false},
               {"25", "10000000", true}};
  for (const auto& c : cases) {
    zhost::RenderSettings s;
    std::string error;
    EXPECT_EQ(parse({"--fps", c.fps, "--frames", c.frames, "x.mov"}, &s, &error), c.ok)
        << c.fps << " " << c.frames << ": " << error;
  }
}

TEST(CommandLine, RefusesBadInput) {
  const std::vector<std::vector<const char*>> bad = {
      {},
      {"--codec", "hap-x", "o.mov"},
      {"--quality", "best", "o.mov"},
      {"--chunks", "0", "o.mov"},
      {"--chunks", "65", "o.mov"},
      {"--size", "0x10", "o.mov"},
      {"--size", "640", "o.mov"},
      {"--fps", "0", "o.mov"},
      {"--fps", "abc", "o.mov"},
      {"--fps", "32768", "o.mov"},
      {"--fps", "1/70000", "o.mov"},
      {"--fps", "0.0001", "o.mov"},
      {"--pixel-aspect", "0:1", "o.mov"},
      {"--pixel-aspect", "4", "o.mov"},
      {"--sample-format", "s24", "o.mov"},
      {"-"},
      {"\xff\xfe.mov"},
      {"caf\xc3.mov"},
      {"\xed\xa0\x80.mov"},  // a surrogate
      {"--input", "-", "--audio-input", "-", "o.mov"},
      {"--frames", "-1", "o.mov"},
      {"--depth", "16", "o.mov"},
      {"--audio", "5.1", "o.mov"},
      {"--audio", "none", "--audio-input", "a.raw", "o.mov"},
      {"--bogus", "o.mov"},
      {"a.mov", "b.mov"},
      {"--codec"},
  };
  for (const auto& args : bad) {
    zhost::RenderSettings s;
    std::string error;
    EXPECT_FALSE(parse(args, &s, &error)) << (args.empty() ? "(none)" : args[0]);
    EXPECT_FALSE(error.empty());
  }
}

std::string run_program(const std::string& args, int* status) {
  const std::string cmd = std::string(ZELVO_RENDER_PROGRAM) + " " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = pclose(p);
  *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

TEST(Program, ExitsWithAClearMessageOnFailure) {
  const std::string dir = ztest::scratch_dir("program");
  struct Case {
    std::string args;
    std::string message;
  } cases[] = {
      {"--codec nope " + dir + "/a.mov", "invalid value for --codec: 'nope'"},
      {"--quality fast " + dir + "/no/folder/a.mov",
       "cannot write the movie to " + dir + "/no/folder/a.mov: cannot make a temporary file in " +
           dir + "/no/folder: No such file or directory"},
      {"--codec hap --depth 32 " + dir + "/a.mov",
       "the chosen codec does not take depth 32 (it takes 24, 48)"},
      {"--quality fast --size 16x16 --input " + dir + "/missing.raw " + dir + "/a.mov",
       "cannot read the input"},
      {"--options " + dir + "/missing.bin " + dir + "/a.mov", "cannot read the options file"},
  };
  for (const Case& c : cases) {
    int status = 0;
    const std::string out = run_program(c.args, &status);
    EXPECT_NE(status, 0) << c.args;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.args << "\n" << out;
  }
}

TEST(Program, SavedOptionsRestoreTheSameRecord) {
  const std::string dir = ztest::scratch_dir("program_options");
  const std::string saved = dir + "/opts.bin", again = dir + "/opts2.bin";
  int status = 0;
  std::string out = run_program("--codec hap-q --no-snappy --chunks 5 --threading off --size 32x32 "
                                "--frames 2 --save-options " + saved + " " + dir + "/a.mov",
                                &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("Mov HAPQ ; No Snappy"), std::string::npos) << out;
  EXPECT_NE(out.find("Rendered 2 frames in "), std::string::npos) << out;
  FILE* f = fopen(saved.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  unsigned char rec[64];
  ASSERT_EQ(fread(rec, 1, sizeof rec, f), 48u);
  fclose(f);
  const unsigned char golden[48] = {'Z', 'E', 'L', '!', 1, 0, 0, 0, 2, 0, 0, 0, 1, 1, 0, 0,
                                    5,   0,   0,   0,   2, 0, 0, 0, 2, 0, 0, 0};
  EXPECT_EQ(0, memcmp(rec, golden, 48));

  out = run_program("--options " + saved + " --size 32x32 --frames 2 --save-options " + again +
                        " " + dir + "/b.mov",
                    &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("Mov HAPQ ; No Snappy"), std::string::npos) << out;
  f = fopen(again.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  unsigned char rec2[64];
  ASSERT_EQ(fread(rec2, 1, sizeof rec2, f), 48u);
  fclose(f);
  EXPECT_EQ(0, memcmp(rec, rec2, 48));
}

// --dialog shows the plug-in's own dialog (its options callback, inside the loaded module) with
// the host's event source: Ok renders the choice; Cancel and giving up render nothing.
TEST(Program, DialogRunsThePluginsOwnCallback) {
  const std::string dir = ztest::scratch_dir("program_dialog");
  struct Case {
    const char* what;
    void (*script)(ztk::ScriptedEventSource&);
    bool rendered;
    const char* description;
  } cases[] = {
      {"ok", [](ztk::ScriptedEventSource& s) { s.select("HAPQ").click("Use snappy compression").click("Ok"); },
       true, "Mov HAPQ ; No Snappy"},
      {"cancel", [](ztk::ScriptedEventSource& s) { s.select("HAPQ").click("Cancel"); }, false,
       nullptr},
      {"abort", [](ztk::ScriptedEventSource& s) { s.select("HAPQ").abort(); }, false, nullptr},
  };
  for (const Case& c : cases) {
    zhost::AeHost host;
    std::string error;
    ASSERT_EQ(host.load_plugin(ztest::plugin_path(), &error), A_Err_NONE) << error;
    ztk::ScriptedEventSource script;
    c.script(script);
    zhost::RenderSettings s;
    s.output = dir + "/" + c.what + ".mov";
    s.width = 32;
    s.height = 32;
    s.frames = 2;
    s.quality = 1;
    s.dialog = true;
    s.dialog_events = &script;
    remove(s.output.c_str());
    zhost::RenderResult r = zhost::run_render(host, s);
    EXPECT_TRUE(script.misses().empty()) << c.what;
    EXPECT_EQ(script.remaining(), 0u) << c.what;
    EXPECT_EQ(r.ok, c.rendered) << c.what << ": " << r.message;
    EXPECT_EQ(ztest::file_exists(s.output), c.rendered) << c.what;
    if (c.rendered) {
      EXPECT_EQ(r.description, c.description) << c.what;
    } else {
      EXPECT_EQ(r.message, std::string(c.what) == "cancel"
                               ? "the settings dialog was cancelled; nothing rendered"
                               : "the settings dialog was closed without a choice; nothing rendered");
    }
    EXPECT_EQ(host.locks_held(), 0) << c.what;
    EXPECT_EQ(host.suites_held(), 0) << c.what;
  }
}

}  // namespace
