// The options record as a stored format, and the plug-in's small text helpers.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "ae/output_options.h"
#include "ae/render_callbacks.h"
#include "tests/excerpt.h"

namespace {

// Checks the options record byte by byte by calling the plug-in's functions directly, without a
// host, and then the helpers for names, report text and UTF-16 paths. The default record is
// spelled out here instead of being built with InitOptions, so a moved field or a changed default
// shows as a difference. Comparisons cover all 48 bytes, reserved and zero ones included.
const unsigned char kDefaultRecord[48] = {
    'Z', 'E', 'L', '!', 0, 0, 0, 0,  // magic, flattened, zero
    0, 0, 0, 0,                      // codec Hap
    1, 1, 1, 0,                      // reserved flags, use_snappy, zero
    8, 0, 0, 0,                      // chunks
    2, 0, 0, 0,                      // quality Normal
    0, 0, 0, 0,                      // frame threading Auto
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

TEST(OptionsRecord, DefaultsHaveTheStoredBytes) {
  ZHE_FlatFileOutputOptions o;
  // Filled with a value the defaults do not contain, so a byte that InitOptions leaves unset is
  // noticed.
  memset(&o, 0xAB, sizeof o);
  InitOptions(&o);
  EXPECT_EQ(0, memcmp(&o, kDefaultRecord, 48));
  FlattenOptions(&o);
  EXPECT_EQ(reinterpret_cast<unsigned char*>(&o)[4], 1);
  // Flattening changed only byte 4, and inflating has to bring the record back to the defaults
  // exactly.
  InflateOptions(&o);
  EXPECT_EQ(0, memcmp(&o, kDefaultRecord, 48));
}

TEST(OptionsRecord, CopyCarriesEveryFieldAndBooleansAsTheirLowestBit) {
  unsigned char src[48];
  // Gives each byte its own value, from 0x40 to 0x6F, so a field copied to the wrong place cannot
  // match by chance.
  for (int i = 0; i < 48; ++i) src[i] = static_cast<unsigned char>(0x40 + i);
  memcpy(src, "ZEL!", 4);
  src[4] = 3;   // flattened, lowest bit 1
  src[12] = 2;  // lowest bit 0
  src[13] = 0xFF;
  src[14] = 0xFE;
  src[32] = 5;
  ZHE_FlatFileOutputOptions dst;
  InitOptions(&dst);
  CopyOptions(&dst, reinterpret_cast<const ZHE_FlatFileOutputOptions*>(src));
  unsigned char want[48];
  // The expectation starts as the source, and the bytes the copy does not carry over as they are
  // get replaced: 3, 0xFF and 5 become 1, while 2 and 0xFE become 0.
  memcpy(want, src, 48);
  want[4] = 1;
  want[12] = 0;
  want[13] = 1;
  want[14] = 0;
  want[32] = 1;
  // The magic and zero bytes of the destination are its own.
  for (int zero : {5, 6, 7, 15, 33, 34, 35}) want[zero] = 0;
  EXPECT_EQ(0, memcmp(&dst, want, 48));
}

TEST(OptionsRecord, CopyRefusesARecordWithoutTheMagic) {
  unsigned char src[48] = {'Z', 'E', 'L', '?'};
  // A codec that would show in the destination if anything were copied.
  src[8] = 5;
  ZHE_FlatFileOutputOptions dst;
  InitOptions(&dst);
  testing::internal::CaptureStdout();
  CopyOptions(&dst, reinterpret_cast<const ZHE_FlatFileOutputOptions*>(src));
  fflush(stdout);
  EXPECT_EQ(ztest::excerpt(testing::internal::GetCapturedStdout()), "ERR Not ZHE Options\n");
  EXPECT_EQ(0, memcmp(&dst, kDefaultRecord, 48));
  EXPECT_FALSE(ZHE_IsOptionsRecord(src, 48));
  // One byte short is refused although the magic is right, so the size counts too.
  EXPECT_FALSE(ZHE_IsOptionsRecord(kDefaultRecord, 47));
  EXPECT_TRUE(ZHE_IsOptionsRecord(kDefaultRecord, 48));
}

TEST(OptionsRecord, NamesAndDepthsByCodec) {
  struct Case {
    int codec;
    const char* name;
    AEIO_SupportedDepthFlags depths;
  } cases[] = {{0, "Mov HAP", 0x840},          {1, "Mov HAPA", 0x1080},
               {2, "Mov HAPQ", 0x840},         {3, "Mov HAPQA", 0x1080},
               {4, "Mov HAPAlpha Only", 0x840}, {5, "Mov HAP R", 0x18C0},
               {6, "Invalid codec", 0x840},    {-1, "Invalid codec", 0x840}};
  for (const Case& c : cases) {
    EXPECT_STREQ(codec_enum_to_str_ui(static_cast<DialogCodec>(c.codec)), c.name) << c.codec;
    EXPECT_EQ(ZHE_DepthFlagsForCodec(static_cast<DialogCodec>(c.codec)), c.depths) << c.codec;
  }
  EXPECT_STREQ(lossy_qual_to_str_ui(1), "Fast");
  EXPECT_STREQ(lossy_qual_to_str_ui(2), "Normal");
  EXPECT_STREQ(lossy_qual_to_str_ui(3), "Slow");
  // Values just outside 1 to 3 give an empty string, not null.
  EXPECT_STREQ(lossy_qual_to_str_ui(0), "");
  EXPECT_STREQ(lossy_qual_to_str_ui(4), "");
}

TEST(ReportText, IsABoundedPlainCopy) {
  char buffer[256];
  memset(buffer, 'x', sizeof buffer);
  // The percent signs must come through unchanged, so the text cannot be used as a format string.
  ZHE_CopyReportText(buffer, sizeof buffer, "100% %s %n done");
  EXPECT_STREQ(buffer, "100% %s %n done");

  const std::string long_text(1000, 'a');
  char guarded[260];
  memset(guarded, 0x5A, sizeof guarded);
  ZHE_CopyReportText(guarded, 256, long_text.c_str());
  // The size includes the terminator: 256 bytes hold 255 characters.
  EXPECT_EQ(strlen(guarded), 255u);
  for (int i = 256; i < 260; ++i) EXPECT_EQ(guarded[i], 0x5A) << "written past the buffer";

  // A two-byte character that would straddle the end is left out whole.
  std::string text(254, 'b');
  // The 254 letters fill bytes 0 to 253 and the terminator needs byte 255, which leaves one byte
  // for a character of two. The copy ends at 254 letters, and the tail is dropped as well.
  text += "\xC3\xA9tail";
  ZHE_CopyReportText(buffer, sizeof buffer, text.c_str());
  EXPECT_EQ(std::string(buffer), std::string(254, 'b'));
}

TEST(Utf16Path, ConvertsToUtf8) {
  // The pair 0xD83C, 0xDFAC joins to 0x1F3AC, four bytes in UTF-8. An unpaired half becomes one
  // question mark and uses up only itself, so the x after it is kept.
  struct Case {
    std::vector<A_UTF16Char> units;
    const char* utf8;
  } cases[] = {
      {{'/', 't', 'm', 'p', '/', 'a', '.', 'm', 'o', 'v'}, "/tmp/a.mov"},
      {{'/', 0xE9, 't', 0xE9}, "/\xC3\xA9t\xC3\xA9"},                   // Latin-1
      {{'/', 0x65E5, 0x672C}, "/\xE6\x97\xA5\xE6\x9C\xAC"},              // outside Latin-1
      {{'/', 0xD83C, 0xDFAC, '.'}, "/\xF0\x9F\x8E\xAC."},                // a surrogate pair
      {{'/', 0xD83C, 'x'}, "/?x"},                                       // unpaired high
      {{'/', 0xDC00}, "/?"},                                             // unpaired low
      {{}, ""},
  };
  for (const Case& c : cases) {
    std::vector<A_UTF16Char> z = c.units;
    // The converter gets no length, so the units must end in zero.
    z.push_back(0);
    char* s = utf16_path_to_c_str(z.data());
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, c.utf8);
    // The caller owns the result, which comes from new[].
    delete[] s;
  }
  EXPECT_EQ(utf16_path_to_c_str(nullptr), nullptr);
}

}  // namespace
