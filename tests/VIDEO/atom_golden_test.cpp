// Golden bytes of the fixed and small atoms, the size rule and header forms, and the writers'
// refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "VIDEO/header_atoms.h"
#include "VIDEO/media_atoms.h"
#include "VIDEO/sample_descriptions.h"
#include "VIDEO/sample_table_atoms.h"
#include "VIDEO/track_atoms.h"
#include "atom_test_util.h"
#include "tests/excerpt.h"

namespace {

// Frame rates as numerator and denominator. The writers use the numerator as time scale and count
// each frame as den units, so 300 frames at 30000/1001 last 300300 units.
const ZRational k25 = {25, 1};
const ZRational k2997 = {30000, 1001};
const ZRational k2398 = {24000, 1001};
const ZRational k5994 = {60000, 1001};

// One row of the table. The atom is built inside the function, so an exception from a writer
// surfaces in the running test and not while the table is set up. The expected bytes mix hex pairs
// with quoted characters, which G turns into plain bytes.
struct Golden {
  const char* name;
  std::function<std::vector<unsigned char>()> make;
  const char* bytes;
};

// A matrix row of the identity in the layout of mvhd and tkhd.
#define IDENTITY                                                                       \
  "00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 " \
  "00 00 00 00 00 40 00 00 00"

// Each row is a whole atom: a 4-byte big-endian size that counts itself, the type, then the
// content. Some values are derived: mvhd ends with the next free track number, 3 + 1 = 4; 24-bit
// stereo gives a sample size of 6 bytes; a timecode at 24000/1001 is written as 2997 over 125,
// which is 23.976, with 24 frames per second. Chunk offsets switch the whole table from stco to
// co64 as soon as one of them reaches 0xFFFFFFFF.
const Golden k_golden[] = {
    {"ftyp", [] { return atom_bytes(FTYP_Writer()); },
     "00 00 00 20 'ftyp' 'qt  ' 20 05 03 00 'qt  ' 00 00 00 00 00 00 00 00 00 00 00 00"},
    {"mvhd 250@25", [] { return atom_bytes(MVHD_Writer(7, 250, &k25, 3)); },
     "00 00 00 6C 'mvhd' 00 00 00 00 00 00 00 07 00 00 00 07 00 00 00 19 00 00 00 FA "
     "00 01 00 00 01 00 00 00 00 00 00 00 00 00 00 00 " IDENTITY
     " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 04"},
    {"tkhd video 1920x1080", [] { return atom_bytes(TKHD_Writer(7, 300, &k2997, 1, 1920, 1080, false)); },
     "00 00 00 5C 'tkhd' 00 00 00 0F 00 00 00 07 00 00 00 07 00 00 00 01 00 00 00 00 "
     "00 04 95 0C 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 " IDENTITY
     " 07 80 00 00 04 38 00 00"},
    {"tkhd audio", [] { return atom_bytes(TKHD_Audio_Writer(0, 250, &k25, 2)); },
     "00 00 00 5C 'tkhd' 00 00 00 0F 00 00 00 00 00 00 00 00 00 00 00 02 00 00 00 00 "
     "00 00 00 FA 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 " IDENTITY
     " 00 00 00 00 00 00 00 00"},
    {"tkhd timecode", [] { return atom_bytes(TKHD_TC_Writer(0, 250, &k25, 3)); },
     "00 00 00 5C 'tkhd' 00 00 00 0F 00 00 00 00 00 00 00 00 00 00 00 03 00 00 00 00 "
     "00 00 00 FA 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 " IDENTITY
     " 00 00 00 00 00 00 00 00"},
    {"edts", [] { return atom_bytes(EDTS_Writer(250, &k25)); },
     "00 00 00 24 'edts' 00 00 00 1C 'elst' 00 00 00 00 00 00 00 01 00 00 00 FA 00 00 00 00 "
     "00 01 00 00"},
    {"load", [] { return atom_bytes(LOAD_Writer()); },
     "00 00 00 18 'load' 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00"},
    {"clef", [] { return atom_bytes(CLEF_Writer(1920, 1080)); },
     "00 00 00 14 'clef' 00 00 00 00 07 80 00 00 04 38 00 00"},
    {"mdhd 250@25", [] { return atom_bytes(MDHD_Writer(1, 250, &k25)); },
     "00 00 00 20 'mdhd' 00 00 00 00 00 00 00 01 00 00 00 01 00 00 00 19 00 00 00 FA 00 00 00 00"},
    {"mdhd audio", [] { return atom_bytes(MDHD_Audio_Writer(1, 0xFFFFFFFFu, 48000)); },
     "00 00 00 20 'mdhd' 00 00 00 00 00 00 00 01 00 00 00 01 00 00 BB 80 FF FF FF FF 00 00 00 00"},
    {"hdlr video", [] { return atom_bytes(HDLR_Video_Writer()); },
     "00 00 00 38 'hdlr' 00 00 00 00 'mhlr' 'vide' 'appl' 00 00 00 00 00 01 00 23 17 "
     "'Module de gestion video'"},
    {"hdlr timecode", [] { return atom_bytes(HDLR_TC_Writer()); },
     "00 00 00 3B 'hdlr' 00 00 00 00 'mhlr' 'tmcd' 'appl' 00 00 00 01 00 01 01 28 1A "
     "'Gestionnaire code temporel'"},
    {"hdlr sound", [] { return atom_bytes(HDLR_Audio_Writer()); },
     "00 00 00 39 'hdlr' 00 00 00 00 'mhlr' 'soun' 'appl' 10 00 00 00 00 01 02 55 18 "
     "'Module de gestion sonore'"},
    {"hdlr data", [] { return atom_bytes(HDLR_Media_Writer()); },
     "00 00 00 3B 'hdlr' 00 00 00 00 'dhlr' 'alis' 'appl' 00 00 00 01 00 01 00 2E 1A "
     "'Gestionnaire d' 92 'alias Apple'"},
    {"vmhd", [] { return atom_bytes(VMHD_Writer()); },
     "00 00 00 14 'vmhd' 00 00 00 01 00 40 80 00 80 00 80 00"},
    {"smhd", [] { return atom_bytes(SMHD_Writer()); }, "00 00 00 10 'smhd' 00 00 00 00 00 00 00 00"},
    {"gmhd", [] { return atom_bytes(GMHD_Writer()); },
     "00 00 00 4F 'gmhd' 00 00 00 18 'gmin' 00 00 00 00 00 40 80 00 80 00 80 00 00 00 00 00 "
     "00 00 00 2F 'tmcd' 00 00 00 27 'tcmi' 00 00 00 00 00 00 00 00 00 0C 00 00 "
     "00 00 00 00 00 00 FF FF FF FF FF FF 06 'System'"},
    {"dinf", [] { return atom_bytes(DINF_Writer()); },
     "00 00 00 24 'dinf' 00 00 00 1C 'dref' 00 00 00 00 00 00 00 01 00 00 00 0C 'alis' 00 00 00 01"},
    {"stts video 300@29.97", [] { return atom_bytes(STTS_Writer(300, &k2997, MOV_TYPE_TRAK_VIDEO)); },
     "00 00 00 18 'stts' 00 00 00 00 00 00 00 01 00 00 01 2C 00 00 03 E9"},
    {"stts timecode", [] { return atom_bytes(STTS_Writer(300, &k2997, MOV_TYPE_TRAK_TC)); },
     "00 00 00 18 'stts' 00 00 00 00 00 00 00 01 00 00 00 01 00 04 95 0C"},
    {"stts audio", [] { return atom_bytes(STTS_Audio_Writer(96000)); },
     "00 00 00 18 'stts' 00 00 00 00 00 00 00 01 00 01 77 00 00 00 00 01"},
    {"stsc", [] { return atom_bytes(STSC_Writer()); },
     "00 00 00 1C 'stsc' 00 00 00 00 00 00 00 01 00 00 00 01 00 00 00 01 00 00 00 01"},
    {"stsz", [] { return atom_bytes(STSZ_Writer({100, 200})); },
     "00 00 00 1C 'stsz' 00 00 00 00 00 00 00 00 00 00 00 02 00 00 00 64 00 00 00 C8"},
    {"stsz audio", [] { return atom_bytes(STSZ_Audio_Writer(480000, 24, 2)); },
     "00 00 00 14 'stsz' 00 00 00 00 00 00 00 06 00 07 53 00"},
    {"stco", [] { return atom_bytes(CO_Writer({48, 0xFFFFFFFEull})); },
     "00 00 00 18 'stco' 00 00 00 00 00 00 00 02 00 00 00 30 FF FF FF FE"},
    {"co64", [] { return atom_bytes(CO_Writer({48, 0xFFFFFFFFull})); },
     "00 00 00 20 'co64' 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 30 00 00 00 00 FF FF FF FF"},
    {"stco empty", [] { return atom_bytes(CO_Writer({})); }, "00 00 00 10 'stco' 00 00 00 00 00 00 00 00"},
    {"sdtp", [] { return atom_bytes(SDTP_Writer(3)); }, "00 00 00 0F 'sdtp' 00 00 00 00 28 28 28"},
    {"gama", [] { return atom_bytes(GAMA_Writer(2, 0x3333)); }, "00 00 00 0C 'gama' 00 02 33 33"},
    {"pasp", [] { return atom_bytes(PASP_Writer(1, 1)); },
     "00 00 00 10 'pasp' 00 00 00 01 00 00 00 01"},
    {"tref", [] { return atom_bytes(TREF_Writer(3)); },
     "00 00 00 14 'tref' 00 00 00 0C 'tmcd' 00 00 00 03"},
    {"tapt 720x576 shown 788", [] { return atom_bytes(TAPT_Writer(720, 576, 788)); },
     "00 00 00 44 'tapt' 00 00 00 14 'clef' 00 00 00 00 03 14 00 00 02 40 00 00 "
     "00 00 00 14 'prof' 00 00 00 00 03 14 00 00 02 40 00 00 "
     "00 00 00 14 'enof' 00 00 00 00 02 D0 00 00 02 40 00 00"},
    {"mdat timecode", [] { return atom_bytes(MDAT_TC_Writer(0)); }, "00 00 00 0C 'mdat' 00 00 00 00"},
    {"tmcd 25", [] { return atom_bytes(SampleDescription_Timecode(&k25, false)); },
     "00 00 00 22 'tmcd' 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 19 00 00 00 01 19 00"},
    {"tmcd 23.976", [] { return atom_bytes(SampleDescription_Timecode(&k2398, false)); },
     "00 00 00 22 'tmcd' 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 0B B5 00 00 00 7D 18 00"},
    {"tmcd 29.97 drop", [] { return atom_bytes(SampleDescription_Timecode(&k2997, true)); },
     "00 00 00 22 'tmcd' 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 01 00 00 0B B5 00 00 00 64 1E 00"},
    {"tmcd 59.94", [] { return atom_bytes(SampleDescription_Timecode(&k5994, false)); },
     "00 00 00 22 'tmcd' 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 0B B5 00 00 00 32 3C 00"},
    {"sowt stereo 48k", [] { return atom_bytes(SampleDescription_Audio(16, 48000, 2, false, ZAUDIO_MAPPING_DEFAULT)); },
     "00 00 00 34 'sowt' 00 00 00 00 00 00 00 01 00 01 00 00 00 00 00 00 00 02 00 10 FF FF 00 00 "
     "BB 80 00 00 00 00 00 01 00 00 00 02 00 00 00 04 00 00 00 02"},
    {"in24 stereo 44.1k", [] { return atom_bytes(SampleDescription_Audio(24, 44100, 2, false, ZAUDIO_MAPPING_DEFAULT)); },
     "00 00 00 5A 'in24' 00 00 00 00 00 00 00 01 00 01 00 00 00 00 00 00 00 02 00 10 FF FF 00 00 "
     "AC 44 00 00 00 00 00 01 00 00 00 03 00 00 00 06 00 00 00 02 "
     "00 00 00 26 'wave' 00 00 00 0C 'frma' 'in24' 00 00 00 0A 'enda' 00 01 00 00 00 08 00 00 00 00"},
    {"raw mono 8-bit", [] { return atom_bytes(SampleDescription_Audio(8, 22050, 1, true, ZAUDIO_MAPPING_DEFAULT)); },
     "00 00 00 34 'raw ' 00 00 00 00 00 00 00 01 00 01 00 00 00 00 00 00 00 01 00 08 FF FF 00 00 "
     "56 22 00 00 00 00 00 01 00 00 00 01 00 00 00 01 00 00 00 01"},
    // Eight-bit samples are stored unsigned (silence 0x80): flags = packed only.
    {"lpcm mono 8-bit 96k", [] { return atom_bytes(SampleDescription_Audio(8, 96000, 1, false, ZAUDIO_MAPPING_DEFAULT)); },
     "00 00 00 74 'lpcm' 00 00 00 00 00 00 00 01 00 02 00 00 00 00 00 00 00 03 00 10 FF FE 00 00 "
     "00 01 00 00 00 00 00 48 40 F7 70 00 00 00 00 00 00 00 00 01 7F 00 00 00 00 00 00 08 "
     "00 00 00 08 00 00 00 01 00 00 00 01 "
     "00 00 00 2C 'chan' 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 "
     "00 00 00 2A 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
    {"lpcm stereo 16-bit 96k", [] { return atom_bytes(SampleDescription_Audio(16, 96000, 2, false, ZAUDIO_MAPPING_DEFAULT)); },
     "00 00 00 88 'lpcm' 00 00 00 00 00 00 00 01 00 02 00 00 00 00 00 00 00 03 00 10 FF FE 00 00 "
     "00 01 00 00 00 00 00 48 40 F7 70 00 00 00 00 00 00 00 00 02 7F 00 00 00 00 00 00 10 "
     "00 00 00 0C 00 00 00 04 00 00 00 01 "
     "00 00 00 40 'chan' 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 02 "
     "00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
     "00 00 00 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
};

}  // namespace

// Both sides are compared as hex text, so a failure prints readable bytes, and the trace names the
// row.
TEST(AtomGolden, FixedAtomsMatchTheirLayout) {
  for (const Golden& g : k_golden) {
    SCOPED_TRACE(g.name);
    const std::vector<unsigned char> got = g.make();
    EXPECT_EQ(hex(got), hex(G(g.bytes)));
  }
}

// Pins the point where an atom changes from the 8-byte to the 16-byte header. The size written
// always includes the header.
TEST(AtomBase, SizeRuleAndHeaderForms) {
  Atom_Writer empty("free");
  EXPECT_EQ(hex(atom_bytes(empty)), hex(G("00 00 00 08 'free'")));

  Atom_Writer hundred("skip");
  hundred.add_data(std::vector<unsigned char>(100, 0x5A));
  const std::vector<unsigned char> b = atom_bytes(hundred);
  ASSERT_EQ(b.size(), 108u);
  // 100 bytes of content plus 8 of header is 108, or 0x6C.
  EXPECT_EQ(hex({b.begin(), b.begin() + 8}), hex(G("00 00 00 6C 'skip'")));

  // Starts as true so that the first call has to write false for the check to pass.
  bool is64 = true;
  // 4294967286 + 8 is 0xFFFFFFFE, the largest size that keeps the short header.
  EXPECT_EQ(empty.len_data_to_atom_size(&is64, 4294967286ull), 0xFFFFFFFEull);
  EXPECT_FALSE(is64);
  // One byte more would give 0xFFFFFFFF, which already counts as too large, so 16 bytes are added
  // instead of 8: 4294967287 + 16 = 4294967303.
  EXPECT_EQ(empty.len_data_to_atom_size(&is64, 4294967287ull), 4294967303ull);
  EXPECT_TRUE(is64);
}

// A container whose declared content is past the 32-bit limit, to see the 16-byte header
// without allocating 4 GiB.
namespace {
// The header writer asks the virtual get_atom_size for the size, so overriding that one method is
// enough to make the atom look huge while its payload stays empty.
class Huge_Writer : public Atom_Writer {
 public:
  Huge_Writer() : Atom_Writer("mdat") {}
  unsigned long long get_atom_size(bool* is64) const override {
    // The smallest content length that needs the long header.
    return len_data_to_atom_size(is64, 4294967287ull);
  }
};
}  // namespace

TEST(AtomBase, SixtyFourBitHeader) {
  Huge_Writer w;
  // Room for the long form, the larger of the two headers.
  unsigned char h[16];
  ASSERT_EQ(w.write_header_atom_in_buffer(h), 16u);
  // A 1 in the 32-bit size field says that the real size follows the type as eight bytes. Here
  // that is 4294967303, or 0x1 00000007.
  EXPECT_EQ(hex({h, h + 16}), hex(G("00 00 00 01 'mdat' 00 00 00 01 00 00 00 07")));
}

// Covers the byte order of each append method and shows that they pack values one after another
// without padding. It also checks that an atom survives being copied into the base type.
TEST(AtomBase, BuildersAndCopies) {
  Atom_Writer w("test");
  w.add_uint16(0x0102);
  w.add_uint32(1);
  w.add_uint64(1);
  // 48000.0 as a double is 40 E7 70 followed by five zero bytes, so the two byte orders are easy
  // to tell apart in the result.
  w.add_double_be(48000.0);
  w.add_double_le(48000.0);
  w.add_float_be(1.0f);
  w.add_float_le(1.0f);
  w.add_uint8(0xAB);
  // The zero in the middle shows that the given length decides how much is copied, not a
  // terminator.
  const unsigned char raw[3] = {'a', 0, 'b'};
  w.add_data_from_c_string(raw, 3);
  EXPECT_EQ(hex(w.payload()), hex(G("01 02 00 00 00 01 00 00 00 00 00 00 00 01 "
                                    "40 E7 70 00 00 00 00 00 00 00 00 00 00 70 E7 40 "
                                    "3F 80 00 00 00 00 80 3F AB 61 00 62")));
  const SampleDescription_Audio leaf(16, 48000, 2, false, ZAUDIO_MAPPING_DEFAULT);
  // Copying into the base type drops the derived part. The bytes still match because a writer's
  // content lives in the base, and lists of Atom_Writer rely on this.
  const Atom_Writer copy(leaf);
  EXPECT_EQ(atom_bytes(copy), atom_bytes(leaf));
  // An atom can also be created without a type and named later, as long as that happens before it
  // is written.
  Atom_Writer typed;
  typed.set_type('a', 'b', 'c', 'd');
  EXPECT_EQ(hex(atom_bytes(typed)), hex(G("00 00 00 08 'abcd'")));
}

// Durations are frames times the denominator and must fit 32 bits, and the next track number must
// fit too. The test takes the last value that fits and then the first that does not, for every
// writer that does this arithmetic.
TEST(AtomHeaders, DurationLimitsAndTrackCount) {
  // Not a reduced fraction on purpose: a denominator of 5 divides 0xFFFFFFFF exactly, so the limit
  // itself can be reached.
  const ZRational den5 = {25, 5};
  // 858,993,459 x 5 = 0xFFFFFFFF still fits.
  const std::vector<unsigned char> ok = atom_bytes(MVHD_Writer(0, 858993459u, &den5, 1));
  // The duration follows 8 bytes of header, 4 of version and flags, two 4-byte times and the
  // 4-byte time scale, so it starts at 24.
  EXPECT_EQ(hex({ok.begin() + 24, ok.begin() + 28}), hex(G("FF FF FF FF")));
  const std::vector<unsigned char> next = atom_bytes(MVHD_Writer(0, 1, &k25, 0xFFFFFFFDu));
  // The last field is the track count plus one, so 0xFFFFFFFD is accepted and 0xFFFFFFFE is
  // refused below.
  EXPECT_EQ(hex({next.end() - 4, next.end()}), hex(G("FF FF FF FE")));

  struct Case {
    const char* message;
    std::function<void()> make;
  };
  // Some rows break two rules at once to fix the order of the checks: mvhd reports the duration
  // before the track count, and the sound description reports zero channels before a zero
  // frequency. For the timecode table, 4290677 x 1001 = 4294967677 is the first product past the
  // limit.
  const Case cases[] = {
      {"mvhd duration overflow", [&] { MVHD_Writer(0, 858993460u, &den5, 1); }},
      {"mvhd duration overflow", [&] { MVHD_Writer(0, 858993460u, &den5, 0xFFFFFFFEu); }},
      {"mvhd track count overflow", [&] { MVHD_Writer(0, 1, &k25, 0xFFFFFFFEu); }},
      {"tkhd duration overflow", [&] { TKHD_Writer(0, 858993460u, &den5, 1, 1, 1, false); }},
      {"tkhd duration overflow", [&] { TKHD_Audio_Writer(0, 858993460u, &den5, 2); }},
      {"edts duration overflow", [&] { EDTS_Writer(858993460u, &den5); }},
      {"MDHD duration overflow", [&] { MDHD_Writer(0, 858993460u, &den5); }},
      {"STTS TC duration overflow", [&] { STTS_Writer(4290677u, &k2997, MOV_TYPE_TRAK_TC); }},
      {"Type trak unknown STTS", [&] { STTS_Writer(1, &k25, static_cast<MOV_TYPE_TRAK>(2)); }},
      {"STSC zero frequency", [&] { STSC_Audio_Writer(96000, 0); }},
      {"TREF without valid value", [&] { TREF_Writer(-1); }},
      {"Tref TC Entry invalid track index", [&] { TREF_TC_Entry_Writer(-1); }},
      {"Sample description, codec unsupported",
       [&] { SampleDescription_Video(16, 16, 24, "Hap9", {}); }},
      {"nb channnel audio 0 invalid",
       [&] { SampleDescription_Audio(16, 0, 0, false, ZAUDIO_MAPPING_DEFAULT); }},
      {"frequency audio 0 invalid",
       [&] { SampleDescription_Audio(16, 0, 2, false, ZAUDIO_MAPPING_DEFAULT); }},
      {"Quantif audio inconnue STSD",
       [&] { SampleDescription_Audio(64, 48000, 2, false, ZAUDIO_MAPPING_DEFAULT); }},
      {"Quantif audio inconnue STSD Integer",
       [&] { SampleDescription_Audio(12, 96000, 2, false, ZAUDIO_MAPPING_DEFAULT); }},
      {"Quantif audio inconnue STSD Float",
       [&] { SampleDescription_Audio(16, 48000, 6, true, ZAUDIO_MAPPING_DEFAULT); }},
      {"FPS not supported for TC sample description",
       [&] { const ZRational r = {256, 1}; SampleDescription_Timecode(&r, false); }},
  };
  for (const Case& c : cases) {
    // The constructor itself must throw; no row gets as far as writing bytes. An exception of
    // another type is not caught here and fails the test.
    try {
      c.make();
      ADD_FAILURE() << "no failure, expected " << c.message;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // One frame less gives 4290676 x 1001 = 4294966676, which still fits.
  EXPECT_NO_THROW(STTS_Writer(4290676u, &k2997, MOV_TYPE_TRAK_TC));
}

// The chunk table stores runs: first chunk, samples per chunk and description number. Full chunks
// share one entry, and a shorter last chunk needs a second.
TEST(AtomSampleTables, AudioChunkRuns) {
  struct Case {
    unsigned int count, per_chunk;
    const char* entries;
  };
  // 100000 samples make two chunks of 48000 and a rest of 4000 (0x0FA0), so the second entry
  // starts at chunk 3. With 30000 samples the only chunk is the short one, and a single entry is
  // enough. With none, one entry with the full chunk size is still written.
  const Case cases[] = {
      {96000, 48000, "00 00 00 01 00 00 00 01 00 00 BB 80 00 00 00 01"},
      {100000, 48000, "00 00 00 02 00 00 00 01 00 00 BB 80 00 00 00 01 00 00 00 03 00 00 0F A0 00 00 00 01"},
      {30000, 48000, "00 00 00 01 00 00 00 01 00 00 75 30 00 00 00 01"},
      {0, 48000, "00 00 00 01 00 00 00 01 00 00 BB 80 00 00 00 01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    const std::vector<unsigned char> b = atom_bytes(STSC_Audio_Writer(c.count, c.per_chunk));
    // Skips the size, type, version and flags, so the comparison begins at the entry count.
    EXPECT_EQ(hex({b.begin() + 12, b.end()}), hex(G(c.entries)));
  }
  // Byte 15 is the low byte of the sample size. Twelve bits in one channel are 1.5 bytes, which is
  // rounded down to 1.
  EXPECT_EQ(atom_bytes(STSZ_Audio_Writer(1, 12, 1))[15], 1);
}

// Checks the video entry field by field, because the name and depth depend on the codec while the
// rest stays fixed.
TEST(AtomSampleDescriptions, VideoCodecs) {
  struct Case {
    const char* fourcc;
    unsigned char depth_arg;
    const char* name;
    unsigned short depth;
  };
  // The names start with their length, as in \x09 for "Hap Alpha". The escape ends at the H
  // because that is not a hex digit; a name starting with A to F would be swallowed by it. The
  // depth follows from the codec and overrides the argument, except for Hap7, where the argument
  // decides.
  const Case cases[] = {
      {"Hap1", 32, "\x03Hap", 24},         {"Hap5", 24, "\x09Hap Alpha", 32},
      {"HapY", 32, "\x05Hap Q", 24},       {"HapM", 24, "\x0BHap Q Alpha", 32},
      {"HapA", 32, "\x0EHap Alpha-Only", 24}, {"Hap7", 32, "\x05Hap R", 32},
      {"Hap7", 24, "\x05Hap R", 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fourcc);
    // The extensions are stored as plain Atom_Writer values, so only the type and content of each
    // survive the copy.
    std::vector<Atom_Writer> ext = {GAMA_Writer(2, 0x3333), PASP_Writer(1920, 1920)};
    const std::vector<unsigned char> d =
        atom_bytes(SampleDescription_Video(1920, 1080, c.depth_arg, c.fourcc, ext));
    // 86 bytes of fixed fields, 12 for gama, 16 for pasp and 4 closing zero bytes.
    ASSERT_EQ(d.size(), 118u);
    EXPECT_EQ(std::string(d.begin() + 4, d.begin() + 8), c.fourcc);
    // The name field is 32 bytes long whatever the name, with zeros after it.
    std::vector<unsigned char> name(32, 0);
    std::copy(c.name, c.name + std::strlen(c.name), name.begin());
    EXPECT_EQ(hex({d.begin() + 50, d.begin() + 82}), hex(name));
    // The depth is a big-endian 16-bit value right after the name.
    EXPECT_EQ(d[82] * 256 + d[83], c.depth);
    EXPECT_EQ(hex({d.begin() + 16, d.begin() + 50}),
              hex(G("00 01 00 01 'DOVI' 00 00 00 00 00 00 04 00 07 80 04 38 00 48 00 00 "
                    "00 48 00 00 00 00 00 00 00 01")));
    // The extensions must keep the order of the vector, and four zero bytes end the list.
    EXPECT_EQ(hex({d.begin() + 84, d.end()}),
              hex(G("FF FF 00 00 00 0C 'gama' 00 02 33 33 00 00 00 10 'pasp' 00 00 07 80 "
                    "00 00 07 80 00 00 00 00")));
    // The explicit Atom_Writer copy hands the list the base type, as for the extensions above.
    const std::vector<unsigned char> list = atom_bytes(STSD_Writer(Atom_Writer(
        SampleDescription_Video(1920, 1080, c.depth_arg, c.fourcc, ext))));
    // The list adds 16 bytes before the entry: size, type, version and flags, and an entry count
    // of 1. The entry itself follows unchanged.
    ASSERT_EQ(list.size(), 134u);
    EXPECT_EQ(hex({list.begin(), list.begin() + 16}),
              hex(G("00 00 00 86 'stsd' 00 00 00 00 00 00 00 01")));
    EXPECT_EQ(hex({list.begin() + 16, list.end()}), hex(d));
  }
  // Without extensions only the fixed 86 bytes and the 4 closing zeros remain.
  EXPECT_EQ(atom_bytes(SampleDescription_Video(8, 8, 24, "Hap1", {})).size(), 90u);
}

// Shows when a sound description moves from version 1 to version 2, the lpcm form with a channel
// layout. In these rows that happens above 48000 Hz or with more than two channels.
TEST(AtomSampleDescriptions, SoundVersionsAndChannelLabels) {
  struct Case {
    unsigned short bits;
    unsigned int rate;
    unsigned short channels;
    bool is_float;
    ZAudioMapping mapping;
    const char* type;
    size_t size;
    std::vector<unsigned int> labels;  // empty for version 1
  };
  // An lpcm entry is 96 bytes plus 20 for each channel, so six channels give 216. The labels come
  // out in the order of the mapping: with L R Ls Rs C LFE the centre, label 3, moves to fifth
  // place. A six-channel mapping used with four channels gives the unknown label 0xFFFFFFFF for
  // each of them.
  const Case cases[] = {
      {16, 48000, 1, false, ZAUDIO_MAPPING_DEFAULT, "sowt", 52, {}},
      {16, 48001, 1, false, ZAUDIO_MAPPING_DEFAULT, "lpcm", 116, {42}},
      {16, 96000, 2, false, ZAUDIO_MAPPING_DEFAULT, "lpcm", 136, {1, 2}},
      {32, 48000, 2, false, ZAUDIO_MAPPING_DEFAULT, "in32", 90, {}},
      {32, 48000, 2, true, ZAUDIO_MAPPING_DEFAULT, "fl32", 90, {}},
      {64, 48000, 2, true, ZAUDIO_MAPPING_DEFAULT, "fl64", 90, {}},
      {24, 48000, 6, false, ZAUDIO_MAPPING_DEFAULT, "lpcm", 216, {1, 2, 3, 4, 5, 6}},
      {24, 48000, 6, false, ZAUDIO_MAPPING_L_R_LS_RS_C_LFE, "lpcm", 216, {1, 2, 5, 6, 3, 4}},
      {24, 48000, 6, false, ZAUDIO_MAPPING_L_C_R_LS_RS_LFE, "lpcm", 216, {1, 3, 2, 5, 6, 4}},
      {32, 48000, 4, true, ZAUDIO_MAPPING_L_C_R_LS_RS_LFE, "lpcm", 176,
       {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " ch " + std::to_string(c.channels));
    const std::vector<unsigned char> d =
        atom_bytes(SampleDescription_Audio(c.bits, c.rate, c.channels, c.is_float, c.mapping));
    EXPECT_EQ(std::string(d.begin() + 4, d.begin() + 8), c.type);
    EXPECT_EQ(d.size(), c.size);
    // Version 1 entries have no flags and no channel layout, so the reads below would hit other
    // fields.
    if (c.labels.empty()) continue;
    const unsigned int flags = (d[60] << 24) | (d[61] << 16) | (d[62] << 8) | d[63];
    // 8 means packed; 1 is added for float samples and 4 for signed integers.
    EXPECT_EQ(flags, c.is_float ? 9u : 12u);
    for (size_t i = 0; i < c.labels.size(); ++i) {
      // The labels start at 96, after 72 bytes of description and 24 of layout header, and each
      // channel record takes 20 bytes.
      const unsigned char* p = d.data() + 96 + 20 * i;
      EXPECT_EQ(unsigned((p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3]), c.labels[i]);
    }
  }
}

// A timecode rate is supported when it is a whole number over 1 or one of the listed 1001 rates.
TEST(AtomTrackHelpers, TimecodeRatesAndWholeRates) {
  for (ZRational r : {ZRational{1, 1}, ZRational{25, 1}, ZRational{255, 1}, k2398, k2997, k5994})
    EXPECT_TRUE(is_supported_tc(&r)) << r.num << "/" << r.den;
  // 256 no longer fits the one-byte frame count of the timecode entry. 50/2 equals 25 but is
  // refused because fractions are not reduced first.
  for (ZRational r : {ZRational{256, 1}, ZRational{50, 2}, ZRational{25000, 1001},
                      ZRational{48000, 1001}})
    EXPECT_FALSE(is_supported_tc(&r)) << r.num << "/" << r.den;
  EXPECT_TRUE(is_fix_fps(25.0f));
  EXPECT_TRUE(is_fix_fps(1.0f));
  // Zero and negative rates are refused even when whole. A float as large as 1e30 has no fraction,
  // so it has to be refused for its range, and NaN needs care because every ordered comparison
  // with it is false.
  for (float f : {0.0f, -25.0f, 29.97f, std::numeric_limits<float>::quiet_NaN(), 1e30f})
    EXPECT_FALSE(is_fix_fps(f)) << f;
}

// Asking for drop frame at 25 fps is not an error: the entry is still written, after a warning.
TEST(AtomGolden, DropFrameAtARateWithoutItWarnsAndWritesFlagZero) {
  // Capturing has to start before the description is built, or the warning would go to the real
  // output.
  testing::internal::CaptureStdout();
  const std::vector<unsigned char> bytes = atom_bytes(SampleDescription_Timecode(&k25, true));
  EXPECT_EQ(ztest::excerpt(testing::internal::GetCapturedStdout()),
            "WARNING : Timecode drop frame with fps unsupported (flag drop frame ignored) : 25/1\n");
  // The four bytes before the time scale 0x19 are the flags. They stay 0 here, where the 29.97
  // drop row of the table has 1.
  EXPECT_EQ(hex(bytes), hex(G("00 00 00 22 'tmcd' 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 "
                              "00 00 00 19 00 00 00 01 19 00")));
}
