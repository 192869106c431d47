// The host's description of an options record: what the movie holds, by the plug-in's rules for
// values out of range, and one warning for each such value.
#include "host/options_description.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "ae/output_options.h"
#include "tests/host/program_runner.h"

namespace {

// Builds options records field by field and checks how they are described, first directly and then
// through the rendering program. Both tests pass a Fields value to record(), which lays it out as
// the 48 bytes a stored record has. The first test hands those bytes to describe_options with a
// depth and compares text and warnings; the second saves them to disk, renders with them and
// inspects the movie itself. The defaults describe a record that gives no warning, so a case needs
// to change only what it is about.
struct Fields {
  int32_t codec = 0;
  int32_t chunks = 8;
  int32_t quality = 2;
  unsigned char snappy = 1;
  int32_t threading = 0;
};

// Fields are placed by offsetof, so the bytes follow the struct's layout, and memcpy avoids
// writing an int32_t through a byte pointer. Values go in unclamped, because out-of-range ones are
// what the tests need. Bytes not set here stay zero.
std::vector<unsigned char> record(const Fields& f) {
  std::vector<unsigned char> r(48, 0);
  memcpy(r.data(), "ZEL!", 4);
  r[12] = r[13] = 1;
  memcpy(&r[offsetof(ZHE_FlatFileOutputOptions, codec)], &f.codec, 4);
  r[offsetof(ZHE_FlatFileOutputOptions, use_snappy)] = f.snappy;
  memcpy(&r[offsetof(ZHE_FlatFileOutputOptions, chunks_count)], &f.chunks, 4);
  memcpy(&r[offsetof(ZHE_FlatFileOutputOptions, lossy_quality)], &f.quality, 4);
  memcpy(&r[offsetof(ZHE_FlatFileOutputOptions, frame_threading_mode)], &f.threading, 4);
  return r;
}

// The chunk rows fit a count cut to its low 16 bits and then clamped to 1 to 64: 65536 leaves 0
// and gives 1, 65540 leaves 4, and -1 leaves 65535 and gives 64. The Snappy rows fit a test of the
// lowest bit: 2 reads as off, 3 as on.
TEST(OptionsDescription, RecordTable) {
  struct Case {
    Fields fields;
    // Changes the expected text only where codec is 6: depth 48 gives HAP and depth 32 gives HAPA.
    int depth;
    const char* text;
    std::vector<const char*> warnings;  // a part of each, in order
  } cases[] = {
      {{}, 24, "Mov HAP ; Normal ; 8 chunks", {}},
      {{2, 8, 2, 0, 0}, 24, "Mov HAPQ ; No Snappy", {}},
      {{5, 64, 3, 1, 2}, 32, "Mov HAP R ; Slow ; 64 chunks", {}},
      {{1, 1, 1, 1, 1}, 64, "Mov HAPA ; Fast ; 1 chunk", {}},
      {{6, 8, 2, 1, 0}, 48, "Mov HAP ; Normal ; 8 chunks", {}},   // codec from the depth
      {{6, 8, 2, 1, 0}, 32, "Mov HAPA ; Normal ; 8 chunks", {}},
      {{255, 8, 2, 1, 0}, 24, "Mov HAP ; Normal ; 8 chunks", {"codec 255 is not one of 0 to 6: the movie holds Hap"}},
      {{-1, 8, 2, 1, 0}, 24, "Mov HAP ; Normal ; 8 chunks", {"codec -1"}},
      {{0, 0, 2, 1, 0}, 24, "Mov HAP ; Normal ; 1 chunk",
       {"chunk count 0 is not one of 1 to 64: 1 chunk per texture (unchunked frames) is used"}},
      {{0, 65, 2, 1, 0}, 24, "Mov HAP ; Normal ; 64 chunks", {"chunk count 65 is not one of 1 to 64: 64 chunks"}},
      {{0, 65536, 2, 1, 0}, 24, "Mov HAP ; Normal ; 1 chunk", {"chunk count 65536 is not one of 1 to 64: 1 chunk"}},
      {{0, 65540, 2, 1, 0}, 24, "Mov HAP ; Normal ; 4 chunks", {"chunk count 65540 is not one of 1 to 64: 4 chunks"}},
      {{0, -1, 2, 1, 0}, 24, "Mov HAP ; Normal ; 64 chunks", {"chunk count -1"}},
      {{0, 65536, 2, 0, 0}, 24, "Mov HAP ; Normal ; No Snappy", {"chunk count 65536 is not one of 1 to 64: not used, Snappy is off"}},
      {{0, 8, 0, 1, 0}, 24, "Mov HAP ; Fast ; 8 chunks", {"quality 0 is not one of 1 (Fast) to 3 (Slow): Fast is used"}},
      {{0, 8, 255, 1, 0}, 24, "Mov HAP ; Slow ; 8 chunks", {"quality 255 is not one of 1 (Fast) to 3 (Slow): Slow is used"}},
      {{2, 8, 255, 1, 0}, 24, "Mov HAPQ ; 8 chunks", {"quality 255 is not one of 1 (Fast) to 3 (Slow): it has no effect on Mov HAPQ"}},
      {{0, 8, 2, 2, 0}, 24, "Mov HAP ; Normal ; No Snappy", {"Snappy flag is 2: read as off"}},
      {{0, 8, 2, 3, 0}, 24, "Mov HAP ; Normal ; 8 chunks", {"Snappy flag is 3: read as on"}},
      {{0, 8, 2, 1, 7}, 24, "Mov HAP ; Normal ; 8 chunks", {"frame threading 7 is not one of 0 to 2: Auto is used"}},
      {{255, 0, 0, 1, 0}, 24, "Mov HAP ; Fast ; 1 chunk", {"codec 255", "quality 0", "chunk count 0"}},
  };
  for (const Case& c : cases) {
    const std::vector<unsigned char> r = record(c.fields);
    const zhost::OptionsDescription d = zhost::describe_options(r.data(), c.depth);
    EXPECT_EQ(d.text, c.text) << c.text;
    // An assertion, not an expectation: with fewer warnings than expected, the loop below would
    // index past the end of d.warnings.
    ASSERT_EQ(d.warnings.size(), c.warnings.size()) << c.text;
    for (size_t i = 0; i < c.warnings.size(); ++i)
      EXPECT_NE(d.warnings[i].find(c.warnings[i]), std::string::npos) << d.warnings[i];
  }
}

// A stored record with codec 255, chunk count 65536 and quality 0 (or 255): the program names
// what the movie holds, and the movie holds it: Hap, unchunked Snappy frames, the clamped
// quality (the same pictures as a render at that quality).
TEST(OptionsDescription, ProgramDescribesWhatTheMovieHolds) {
  ztest::ScratchDir dir;
  // The trailing space matters, since the options that follow are appended directly.
  const std::string common = "--size 128x128 --frames 2 ";
  const struct {
    int32_t quality;
    const char* same_as;
    const char* description;
  } cases[] = {{0, "fast", "Mov HAP ; Fast ; 1 chunk"}, {255, "slow", "Mov HAP ; Slow ; 1 chunk"}};
  for (const auto& c : cases) {
    // Snappy keeps its default of 1, so the count of 65536 takes effect as one chunk instead of
    // being reported as not used.
    Fields f;
    f.codec = 255;
    f.chunks = 65536;
    f.quality = c.quality;
    const std::vector<unsigned char> r = record(f);
    const std::string rec = dir / "record.bin", movie = dir / "odd.mov", plain = dir / "plain.mov";
    FILE* file = fopen(rec.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fwrite(r.data(), 1, r.size(), file);
    // Closing flushes the record to disk before the program opens it.
    fclose(file);
    ztest::Run run = ztest::run_render(common + "--options '" + rec + "' '" + movie + "'");
    ASSERT_EQ(run.status, 0) << ztest::excerpt(run.out);
    // The newline is part of the match, so nothing may follow the description on its line.
    EXPECT_NE(run.out.find(movie + ": " + c.description + "\n"), std::string::npos)
        << ztest::excerpt(run.out);
    for (const char* w : {"codec 255", "chunk count 65536", "quality"})
      EXPECT_NE(run.out.find(std::string("zelvo-render: warning: the options record's ") + w),
                std::string::npos)
          << w << "\n" << ztest::excerpt(run.out);
    EXPECT_EQ(ztest::probe(movie, "v", "stream=codec_tag_string"), "Hap1");
    // The first frame follows the 48-byte file header: a Snappy section of DXT1 blocks (0xBB),
    // not the chunked form (0xCB).
    const std::string bytes = ztest::shell_output("od -An -tx1 -j51 -N1 '" + movie + "'");
    // Offset 51 is the 48-byte header plus the section's three length bytes, which puts the type
    // byte next; od prints a space before it.
    EXPECT_EQ(bytes, " bb\n");
    run = ztest::run_render(common + "--quality " + c.same_as + " '" + plain + "'");
    ASSERT_EQ(run.status, 0) << ztest::excerpt(run.out);
    // Compares hashes of the decoded pictures, not of the files, so differences in how the two
    // movies are packed do not count.
    EXPECT_EQ(ztest::shell_output("ffmpeg -v error -i '" + movie + "' -f md5 -"),
              ztest::shell_output("ffmpeg -v error -i '" + plain + "' -f md5 -"))
        << c.same_as;
  }
}

}  // namespace
