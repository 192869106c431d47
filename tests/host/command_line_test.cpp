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
#include "tests/host/program_runner.h"

namespace {

// Puts the program name in front, since the parser takes an argv. The vector is a copy, so the
// caller's list stays as it was. The help flag and any warnings are dropped; tests that need those
// call parse_command_line themselves.
bool parse(std::vector<const char*> args, zhost::RenderSettings* s, std::string* error) {
  args.insert(args.begin(), "zelvo-render");
  bool help = false;
  return zhost::parse_command_line(static_cast<int>(args.size()), args.data(), s, error, &help);
}

// Everything the parser sets, in one line, so two command lines can be compared whole.
std::string settings_text(const zhost::RenderSettings& s) {
  // The numbers have a bounded width and fit this buffer. File names can be of any length, so they
  // are appended as strings below and not cut by snprintf.
  char text[512];
  // An exclamation mark after a value means that it was given on the command line. Two settings
  // with equal numbers still differ in text if just one of them was typed.
  snprintf(text, sizeof text,
           "codec %d quality %d chunks %d snappy %d threading %d size %dx%d fps %u/%u frames %d%s "
           "depth %d aspect %d:%u audio %d%s rate %d%s sample %d/%d%s dialog %d",
           s.codec, s.quality, s.chunks, s.snappy, s.threading, s.width, s.height, s.fps_num,
           s.fps_den, s.frames, s.frames_given ? "!" : "", s.depth,
           static_cast<int>(s.pixel_aspect.num), static_cast<unsigned>(s.pixel_aspect.den),
           s.audio_channels, s.audio_given ? "!" : "", s.sample_rate,
           s.sample_rate_given ? "!" : "", s.sample_size, s.sound_encoding,
           s.sample_format_given ? "!" : "", s.dialog ? 1 : 0);
  return std::string(text) + " input [" + s.input + "] audio-input [" + s.audio_input +
         "] options [" + s.options_in + "] save [" + s.options_out + "] output [" + s.output + "]";
}

// Sets many options in one call and reads each field back, so an option that overwrites another's
// field is caught. Two rules shape the line: standard input can serve the frames or the sound but
// not both, hence a.raw, and --chunks beside --no-snappy brings a warning, not a refusal.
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
  // Names become numbers: hap-q-alpha is 3, slow is 3 and off is 2. These are the values the rest
  // of the host works with.
  EXPECT_EQ(s.codec, 3);
  EXPECT_EQ(s.quality, 3);
  EXPECT_EQ(s.chunks, 12);
  EXPECT_EQ(s.snappy, 0);
  EXPECT_EQ(s.threading, 2);
  EXPECT_EQ(s.width, 640);
  EXPECT_EQ(s.height, 360);
  // 29.97 is taken as the broadcast rate 30000/1001, not as 2997/100.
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
  // The size is in bytes per sample, so u8 gives 1 and, in the next test, s16 gives 2 and f32
  // gives 4.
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
  // The settings are built afresh for each name, so a value left from the previous format cannot
  // satisfy the check.
  for (const auto& c : cases) {
    zhost::RenderSettings s;
    std::string error;
    ASSERT_TRUE(parse({"--sample-format", c.name, "o.mov"}, &s, &error)) << error;
    EXPECT_EQ(s.sample_size, c.size) << c.name;
    EXPECT_EQ(s.sound_encoding, c.encoding) << c.name;
  }
}

TEST(CommandLine, ChunksWithoutSnappyIsNotedAsUnused) {
  // Both orders are tried, because the conflict is known only once both options have been read. A
  // check made while reading just one of them would miss one of the two rows.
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
  // The counterpart: with snappy left on, the same --chunks 4 must bring no warning.
  const char* a[] = {"zelvo-render", "--chunks", "4", "o.mov"};
  bool help = false;
  ASSERT_TRUE(zhost::parse_command_line(4, a, &s, &error, &help, &warnings));
  EXPECT_TRUE(warnings.empty());
}

// Typed rate -> the host's rate, what the movie stores, and whether the user is told. 0/0: refused
// before any file.
TEST(CommandLine, FrameRates) {
  // A row with num 0 must be refused. The others are accepted, and two rates are checked: the one
  // the host renders at and the one the movie stores. 12.3456 is 7716/625 for the host but 12.346,
  // or 6173/500, in the movie, so it is rendered with a warning. 1/17 is about 0.0588 and would be
  // stored as 0.059, some 0.3 % off, so it is refused.
  struct Case {
    const char* text;
    uint32_t num, den;              // the host's rate
    // Typed 59.94 and typed 60000/1001 give the same host rate and the same stored 2997/50. Only
    // the second is warned about, since 2997/50 is exactly what the first user typed. 30000/1001
    // and 24000/1001 are stored as they are.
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
      {"32767999/1000", 32767999, 1000, 32767999, 1000, false},
      {"3000000000/1000000000", 3, 1, 3, 1, false},
      {"4294967295/4294967295", 1, 1, 1, 1, false},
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
      {"0/5", 0, 0, 0, 0, false},
      {"5/0", 0, 0, 0, 0, false},
      {"/5", 0, 0, 0, 0, false},
      {"5/", 0, 0, 0, 0, false},
      {"4294967296/4294967296", 0, 0, 0, 0, false},
      {"4294967295/1", 0, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    zhost::RenderSettings s;
    std::string error;
    std::vector<std::string> warnings;
    const char* a[] = {"zelvo-render", "--fps", c.text, "x.mov"};
    bool help = false;
    const bool ok = zhost::parse_command_line(4, a, &s, &error, &help, &warnings);
    // The loop moves on after a refusal, because the rate left in the settings has no expected
    // value.
    if (c.num == 0) {
      EXPECT_FALSE(ok) << c.text;
      EXPECT_NE(error.find("from 0.001 to 32767.999"), std::string::npos) << c.text << ": " << error;
      continue;
    }
    ASSERT_TRUE(ok) << c.text << ": " << error;
    EXPECT_EQ(s.fps_num, c.num) << c.text;
    EXPECT_EQ(s.fps_den, c.den) << c.text;
    ZRational movie = zhost::movie_frame_rate(s.fps_num, s.fps_den);
    // The stored rate need not come back in lowest terms, so it is reduced before the comparison:
    // 25000/1000 and 25/1 would both match 25/1.
    const uint32_t g = std::gcd(movie.num, movie.den);
    EXPECT_EQ(movie.num / g, c.movie_num) << c.text;
    EXPECT_EQ(movie.den / g, c.movie_den) << c.text;
    EXPECT_EQ(warnings.size(), c.warned ? 1u : 0u) << c.text;
    if (c.warned && !warnings.empty()) {
      // The closing bracket is part of the search text, so that 2997/50 cannot be found inside a
      // longer number such as 2997/500.
      const std::string stored =
          std::to_string(c.movie_num) + "/" + std::to_string(c.movie_den) + ")";
      EXPECT_NE(warnings[0].find(stored), std::string::npos) << warnings[0];
    }
  }
}

// The movie's time base holds frames x the rate's denominator in 32 bits.
TEST(CommandLine, FramesTheTimeBaseHolds) {
  // The limit is 4294967295. At 29.97, 4290676 x 1001 = 4294966676 fits and one frame more gives
  // 4294967677. At 12.5 the edge lies at a denominator of 1000, not at the reduced 2: 4294967 x
  // 1000 fits and 4294968 x 1000 does not. A whole rate such as 25 has no such edge here: with
  // 1000, ten million frames would not fit.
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
  // Some rows are less plain than they look. 0x10 is a width of zero by 10, not a hexadecimal
  // number. In the output names, 0xff cannot occur in UTF-8, and 0xc3 opens a two-byte sequence
  // that the following dot does not continue. A lone - asks for standard output. Sound from a file
  // contradicts --audio none, and the final --codec has no value after it.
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
    // A refusal without a message would leave the user with a bare exit status, so the text is
    // required here; its wording is checked in RefusedValuesSayWhatIsValid.
    EXPECT_FALSE(error.empty());
  }
}

// --name=value and values with spaces around them mean what --name value does.
TEST(CommandLine, ValueFormsMeanTheSame) {
  // The left list is the plain form and the right one must mean the same. The name ends at the
  // first equals sign, so --input=a=b.raw names the file a=b.raw. Spaces and tabs are dropped
  // around numbers and keywords; file names keep theirs, as the next test shows.
  const struct {
    std::vector<const char*> plain, other;
  } cases[] = {
      {{"--codec", "hap-q"}, {"--codec=hap-q"}},
      {{"--codec", "hap-q"}, {"--codec", " hap-q\t"}},
      {{"--quality", "slow"}, {"--quality= slow "}},
      {{"--chunks", "12"}, {"--chunks=12"}},
      {{"--chunks", "12"}, {"--chunks", "\t12 "}},
      {{"--threading", "off"}, {"--threading", " off"}},
      {{"--size", "64x48"}, {"--size=64x48"}},
      {{"--size", "64x48"}, {"--size", " 64x48"}},
      {{"--fps", "25"}, {"--fps", " 25"}},
      {{"--fps", "30000/1001"}, {"--fps=30000/1001 "}},
      {{"--frames", "10"}, {"--frames=10"}},
      {{"--frames", "10"}, {"--frames", "10 "}},
      {{"--depth", "48"}, {"--depth= 48"}},
      {{"--pixel-aspect", "10:11"}, {"--pixel-aspect=\t10:11"}},
      {{"--audio", "mono"}, {"--audio", " mono "}},
      {{"--sample-format", "f32"}, {"--sample-format=f32"}},
      {{"--sample-rate", "44100"}, {"--sample-rate", " 44100"}},
      {{"--input", "-"}, {"--input=-"}},
      {{"--input", "a=b.raw"}, {"--input=a=b.raw"}},
      {{"--audio-input", "a.wav"}, {"--audio-input=a.wav"}},
      {{"--options", "o.bin"}, {"--options=o.bin"}},
      {{"--save-options", "p.bin"}, {"--save-options=p.bin"}},
      // The settings dialog reads the terminal, so frames may come from standard input.
      {{"--input", "-", "--dialog"}, {"--dialog", "--input", "-"}},
  };
  for (const auto& c : cases) {
    std::vector<const char*> plain = c.plain, other = c.other;
    // The output name is added to both lists because the parser refuses a command line without
    // one.
    plain.push_back("o.mov");
    other.push_back("o.mov");
    zhost::RenderSettings a, b;
    std::string error;
    ASSERT_TRUE(parse(plain, &a, &error)) << plain[0] << ": " << error;
    ASSERT_TRUE(parse(other, &b, &error)) << other[0] << ": " << error;
    // The whole settings are compared, not just the option in question, so a form that also
    // changed another field would fail.
    EXPECT_EQ(settings_text(a), settings_text(b)) << other[0];
  }
}

// File names are taken exactly as typed, and after -- every argument is the output.
TEST(CommandLine, FileNamesAndOperandsAsTyped) {
  // The \t in these rows is a tab at the start of the name, and it must survive. After -- even -h,
  // a second -- and --codec=x.mov are plain output names.
  const struct {
    std::vector<const char*> args;
    std::string input, audio_input, options_in, options_out, output;
  } cases[] = {
      {{"--input", " a.raw", "o.mov"}, " a.raw", "", "", "", "o.mov"},
      {{"--audio-input=b.wav ", "o.mov"}, "", "b.wav ", "", "", "o.mov"},
      {{"--options", "\to.bin", "--save-options= p.bin", "o.mov"}, "", "", "\to.bin", " p.bin",
       "o.mov"},
      {{" o.mov "}, "", "", "", "", " o.mov "},
      {{"--", "-out.mov"}, "", "", "", "", "-out.mov"},
      {{"--", "-h"}, "", "", "", "", "-h"},
      {{"--", "--"}, "", "", "", "", "--"},
      {{"--input", "a.raw", "--", "--codec=x.mov"}, "a.raw", "", "", "", "--codec=x.mov"},
  };
  for (const auto& c : cases) {
    zhost::RenderSettings s;
    std::string error;
    // Starts as true, so the check below also proves that the parser clears the flag when no help
    // was asked for, as with -h after --.
    bool help = true;
    std::vector<const char*> args = c.args;
    args.insert(args.begin(), "zelvo-render");
    ASSERT_TRUE(zhost::parse_command_line(static_cast<int>(args.size()), args.data(), &s, &error,
                                          &help))
        << args[1] << ": " << error;
    EXPECT_FALSE(help) << args[1];
    EXPECT_EQ(s.input, c.input);
    EXPECT_EQ(s.audio_input, c.audio_input);
    EXPECT_EQ(s.options_in, c.options_in);
    EXPECT_EQ(s.options_out, c.options_out);
    EXPECT_EQ(s.output, c.output);
    // The codec must still be the default, which shows that --codec=x.mov after -- was not also
    // read as an option.
    EXPECT_EQ(s.codec, zhost::RenderSettings().codec) << args[1];
  }
}

// Each refusal of a value says what is valid, in one sentence.
TEST(CommandLine, RefusedValuesSayWhatIsValid) {
  // Messages quote the value as typed, spaces included: ' 65' is trimmed to read the number but
  // shown untrimmed. The 23-digit frame count does not fit in 64 bits and must be refused, not
  // wrapped into the valid range.
  const struct {
    std::vector<const char*> args;
    const char* message;
  } cases[] = {
      {{"--codec", "hapq"},
       "invalid value for --codec: 'hapq' (one of hap, hap-alpha, hap-q, hap-q-alpha, "
       "hap-alpha-only, hap-r)"},
      {{"--codec="},
       "invalid value for --codec: '' (one of hap, hap-alpha, hap-q, hap-q-alpha, "
       "hap-alpha-only, hap-r)"},
      {{"--quality=best"}, "invalid value for --quality: 'best' (one of fast, normal, slow)"},
      {{"--threading", "yes"}, "invalid value for --threading: 'yes' (one of auto, on, off)"},
      {{"--audio", "5.1"}, "invalid value for --audio: '5.1' (one of none, mono, stereo)"},
      {{"--sample-format", "s24"},
       "invalid value for --sample-format: 's24' (one of u8, s16, f32)"},
      {{"--chunks", "0"}, "invalid value for --chunks: '0' (a whole number from 1 to 64)"},
      {{"--chunks", " 65"}, "invalid value for --chunks: ' 65' (a whole number from 1 to 64)"},
      {{"--chunks", "+5"}, "invalid value for --chunks: '+5' (a whole number from 1 to 64)"},
      {{"--frames=-1"}, "invalid value for --frames: '-1' (a whole number from 1 to 10000000)"},
      {{"--frames", "10000001"},
       "invalid value for --frames: '10000001' (a whole number from 1 to 10000000)"},
      {{"--frames", "99999999999999999999999"},
       "invalid value for --frames: '99999999999999999999999' (a whole number from 1 to "
       "10000000)"},
      {{"--sample-rate", "768001"},
       "invalid value for --sample-rate: '768001' (a whole number from 1 to 768000)"},
      {{"--depth", "16"}, "invalid value for --depth: '16' (24, 32, 48 or 64)"},
      {{"--depth", "40"}, "invalid value for --depth: '40' (24, 32, 48 or 64)"},
      {{"--size", "0x10"}, "invalid value for --size: '0x10' (WIDTHxHEIGHT, each from 1 to 30000)"},
      {{"--size", "640"}, "invalid value for --size: '640' (WIDTHxHEIGHT, each from 1 to 30000)"},
      {{"--size", "64x 64"},
       "invalid value for --size: '64x 64' (WIDTHxHEIGHT, each from 1 to 30000)"},
      {{"--size=64x30001"},
       "invalid value for --size: '64x30001' (WIDTHxHEIGHT, each from 1 to 30000)"},
      {{"--pixel-aspect", "0:1"},
       "invalid value for --pixel-aspect: '0:1' (N:D or N/D, each from 1 to 2147483647)"},
      {{"--pixel-aspect", "4"},
       "invalid value for --pixel-aspect: '4' (N:D or N/D, each from 1 to 2147483647)"},
      {{"--fps", "abc"},
       "invalid value for --fps: 'abc' (rates from 0.001 to 32767.999 frames per second, kept to "
       "three decimals, as a decimal or a fraction N/D)"},
      {{"--input="}, "invalid value for --input: '' (a file name, or - for standard input)"},
      {{"--audio-input", ""},
       "invalid value for --audio-input: '' (a file name, or - for standard input)"},
      // An empty name (an unset variable) is never taken as "not given".
      {{"--options", ""}, "invalid value for --options: '' (a file name)"},
      {{"--save-options="}, "invalid value for --save-options: '' (a file name)"},
      {{""}, "the output name is empty"},
      {{"--", "a.mov", ""}, "the output name is empty"},
      // Options that take no value.
      {{"--dialog=yes"}, "--dialog takes no value"},
      {{"--dialog="}, "--dialog takes no value"},
      {{"--no-snappy=1"}, "--no-snappy takes no value"},
      {{"--help=x"}, "--help takes no value"},
      {{"--bogus=1"}, "unknown option --bogus"},
      {{"--codec"}, "--codec needs a value"},
      // After -- a lone - is still standard output, and two names are still two outputs.
      {{"--", "-"},
       "a movie cannot go to standard output: it is finished by seeking back into the file; give "
       "a file name"},
      {{"--", "a.mov", "b.mov"}, "more than one output file: a.mov and b.mov"},
  };
  for (const auto& c : cases) {
    std::vector<const char*> args = c.args;
    const std::string first = args[0];
    // Rows that start with a bare --codec get no output name: for the row without a value, o.mov
    // would become the value. Rows that start with -- get none because it would count as one more
    // output and change the message. --codec= is a different string, so it does get one.
    if (first != "--codec" && first != "--") args.push_back("o.mov");
    zhost::RenderSettings s;
    std::string error;
    EXPECT_FALSE(parse(args, &s, &error)) << args[0];
    // The full text is compared, so changing a range or a list of names in the parser means
    // changing it here too.
    EXPECT_EQ(error, c.message);
  }
}

// A rate gives the same outcome typed as a decimal or as a fraction, at both ends of the range
// and past them.
TEST(CommandLine, DecimalAndFractionRatesAgree) {
  // Pairs need not be equal when both lie outside the range: 4294967295/131071 is about 32768.25,
  // paired with 32768, and both are refused. Inside the range they are the same number, as with
  // 32767.998 and 16383999/500.
  const struct {
    const char* decimal;
    const char* fraction;
  } cases[] = {
      {"32767.999", "32767999/1000"}, {"0.001", "1/1000"},
      {"32767.998", "16383999/500"},  {"12.5", "25/2"},
      {"3", "3000000000/1000000000"}, {"1", "4294967295/4294967295"},
      {"32767.9995", "65535999/2000"}, {"0.0015", "3/2000"},
      {"0.0009", "9/10000"},          {"32768", "32768/1"},
      {"32768", "4294967295/131071"}, {"0.000000001", "1/1000000000"},
  };
  for (const auto& c : cases) {
    zhost::RenderSettings a, b;
    std::string ea, eb;
    std::vector<std::string> wa, wb;
    const char* args_a[] = {"zelvo-render", "--fps", c.decimal, "x.mov"};
    const char* args_b[] = {"zelvo-render", "--fps", c.fraction, "x.mov"};
    bool help = false;
    const bool ok_a = zhost::parse_command_line(4, args_a, &a, &ea, &help, &wa);
    const bool ok_b = zhost::parse_command_line(4, args_b, &b, &eb, &help, &wb);
    EXPECT_EQ(ok_a, ok_b) << c.decimal << " (" << ea << ") vs " << c.fraction << " (" << eb << ")";
    if (ok_a && ok_b) {
      // Cross multiplication compares the ratios without reducing them. The 64-bit factor is
      // needed: 32767999 x 1000 is already past 32 bits.
      EXPECT_EQ(a.fps_num * uint64_t{b.fps_den}, b.fps_num * uint64_t{a.fps_den})
          << c.decimal << " vs " << c.fraction;
      // Just the number of warnings is compared, not their text.
      EXPECT_EQ(wa.size(), wb.size()) << c.decimal << " vs " << c.fraction;
    }
  }
}

// args is shell text, so quotes in it work as a user would type them. Error output is joined to
// normal output, so messages are found whichever stream they go to.
std::string run_program(const std::string& args, int* status) {
  return ztest::shell_output(std::string(ZELVO_RENDER_PROGRAM) + " " + args + " 2>&1", status);
}

TEST(Program, ExitsWithAClearMessageOnFailure) {
  const ztest::ScratchDir scratch;
  const std::string& dir = scratch.path();
  // Each row breaks at a different stage: reading the command line, making the output, matching
  // the codec with the depth, opening the input and reading the saved options. The second row also
  // shows that the movie begins as a temporary file in the folder of the output, so that folder
  // must exist.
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
    // The message is searched for, not compared whole, because the program may print other lines
    // around it.
    EXPECT_NE(out.find(c.message), std::string::npos) << c.args << "\n" << ztest::excerpt(out);
  }
}

TEST(Program, SavedOptionsRestoreTheSameRecord) {
  const ztest::ScratchDir scratch;
  const std::string& dir = scratch.path();
  const std::string saved = dir + "/opts.bin", again = dir + "/opts2.bin";
  int status = 0;
  // The saved choices are ones a second run would not be given again: that run names neither
  // codec, snappy, chunks nor threading, so its description and record can come out the same only
  // through the file.
  std::string out = run_program("--codec hap-q --no-snappy --chunks 5 --threading off --size 32x32 "
                                "--frames 2 --save-options " + saved + " " + dir + "/a.mov",
                                &status);
  ASSERT_EQ(status, 0) << ztest::excerpt(out);
  EXPECT_NE(out.find("Mov HAPQ ; No Snappy"), std::string::npos) << ztest::excerpt(out);
  EXPECT_NE(out.find("Rendered 2 frames in "), std::string::npos) << ztest::excerpt(out);
  FILE* f = fopen(saved.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  unsigned char rec[64];
  // The buffer is larger than the record on purpose: a file longer than 48 bytes would give a
  // higher count and fail here.
  ASSERT_EQ(fread(rec, 1, sizeof rec, f), 48u);
  fclose(f);
  // Gives 28 bytes; the language fills the other 20 with zeros, and the comparison covers those as
  // well. This fixes the byte layout of saved files, so a change that breaks old ones is noticed.
  const unsigned char golden[48] = {'Z', 'E', 'L', '!', 1, 0, 0, 0, 2, 0, 0, 0, 1, 1, 0, 0,
                                    5,   0,   0,   0,   2, 0, 0, 0, 2, 0, 0, 0};
  EXPECT_EQ(0, memcmp(rec, golden, 48));

  out = run_program("--options " + saved + " --size 32x32 --frames 2 --save-options " + again +
                        " " + dir + "/b.mov",
                    &status);
  ASSERT_EQ(status, 0) << ztest::excerpt(out);
  EXPECT_NE(out.find("Mov HAPQ ; No Snappy"), std::string::npos) << ztest::excerpt(out);
  f = fopen(again.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  unsigned char rec2[64];
  ASSERT_EQ(fread(rec2, 1, sizeof rec2, f), 48u);
  fclose(f);
  // Loading and saving again must give the same 48 bytes, so nothing is lost or altered on the way
  // through the second run.
  EXPECT_EQ(0, memcmp(rec, rec2, 48));
}

// The forms users type, end to end: --name=value, spaced values, and -- before an output that
// begins with -. ffprobe reads back what was asked for.
TEST(Program, TakesTheFormsUsersType) {
  const ztest::ScratchDir dir;
  const std::string args =
      "--size=32x16 --frames=' 3' --codec ' hap-q' --fps=' 30000/1001' -- -out.mov";
  // The program runs inside the scratch folder because the output must begin with a dash; with a
  // folder in front it would not. The time limit is 60 seconds, with a forced kill 5 seconds later
  // if needed.
  const ztest::Run r = ztest::run_render(args, "cd '" + dir.path() + "' && timeout -k 5 60");
  ASSERT_EQ(r.status, 0) << args << "\n" << ztest::excerpt(r.out);
  // The reader gets the full path, so the name is not taken for an option there.
  const std::string movie = dir / "-out.mov";
  // HapY is the codec tag of Hap Q. One line confirms that the size, fraction, count and codec,
  // all typed in the less usual forms, took effect.
  EXPECT_EQ(ztest::probe(movie, "v", "stream=codec_tag_string,width,height,r_frame_rate,nb_frames"),
            "HapY,32,16,30000/1001,3");
}

// --quality with a codec that has no quality setting is named once; with one that has, it is not.
TEST(Program, QualityTheCodecIgnoresIsNamed) {
  const ztest::ScratchDir dir;
  const struct {
    const char* codec;
    bool ignored;
  } cases[] = {{"hap-q", true}, {"hap-q-alpha", true}, {"hap-alpha-only", true},
               {"hap", false},  {"hap-alpha", false},  {"hap-r", false}};
  // Each pass writes the same out.mov, so from the second codec on the program also has to replace
  // an existing movie.
  for (const auto& c : cases) {
    const std::string args = std::string("--codec ") + c.codec + " --quality fast --size 16x16 "
                             "--frames 1 out.mov";
    const ztest::Run r = ztest::run_render(args, "cd '" + dir.path() + "' && timeout -k 5 60");
    ASSERT_EQ(r.status, 0) << args << "\n" << ztest::excerpt(r.out);
    const std::string warning = "warning: --quality is not used by this codec";
    const size_t at = r.out.find(warning);
    EXPECT_EQ(at != std::string::npos, c.ignored) << args << "\n" << ztest::excerpt(r.out);
    if (at != std::string::npos) {
      // Searches again from one byte past the first hit; finding nothing there proves that the
      // warning was printed once.
      EXPECT_EQ(r.out.find(warning, at + 1), std::string::npos) << args;
    }
  }
}

// --dialog shows the plug-in's own dialog (its options callback, inside the loaded module) with
// the host's event source: Ok renders the choice; Cancel and giving up render nothing.
TEST(Program, DialogRunsThePluginsOwnCallback) {
  const ztest::ScratchDir scratch;
  const std::string& dir = scratch.path();
  struct Case {
    const char* what;
    // Captureless lambdas convert to this pointer type. Each one queues its steps before the
    // render starts, and the dialog takes them as its events. In the first, one click on the
    // snappy box has to turn it off, so the box must begin ticked.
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
    // A new host with a newly loaded module for each case, so choices made in one dialog cannot
    // carry over to the next.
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
    // The settings hold a bare pointer to the script, which therefore has to live until run_render
    // returns.
    s.dialog_events = &script;
    // Clears away any earlier file, so that its presence afterwards can be due to this render
    // alone.
    remove(s.output.c_str());
    zhost::RenderResult r = zhost::run_render(host, s);
    // Both checks show that the dialog really ran the whole script. Without them, cancel and abort
    // would also pass if the render had failed before any dialog appeared.
    EXPECT_TRUE(script.misses().empty()) << c.what;
    EXPECT_EQ(script.remaining(), 0u) << c.what;
    EXPECT_EQ(r.ok, c.rendered) << c.what << ": " << r.message;
    EXPECT_EQ(ztest::file_exists(s.output), c.rendered) << c.what;
    if (c.rendered) {
      EXPECT_EQ(r.description, c.description) << c.what;
    } else {
      // The name is wrapped in a string because comparing two char pointers would compare
      // addresses. Cancelling and giving up must give different messages.
      EXPECT_EQ(r.message, std::string(c.what) == "cancel"
                               ? "the settings dialog was cancelled; nothing rendered"
                               : "the settings dialog was closed without a choice; nothing rendered");
    }
    // Locks and suites must be given back on all three ways out, not just after a finished render.
    EXPECT_EQ(host.locks_held(), 0) << c.what;
    EXPECT_EQ(host.suites_held(), 0) << c.what;
  }
}

}  // namespace
