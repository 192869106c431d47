// What each field of the options record, and each host setting the record works with, does to the
// rendered movie: read back from the file's own atoms and Hap sections, never from the text the
// module shows.
#include <string.h>
#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "ae/output_options.h"
#include "host/render_job.h"
#include "tests/ae/module_fixture.h"
#include "tests/encoder/encoder_test_support.h"

namespace {

using enc_test::Atom;
using enc_test::children;
using enc_test::find;

// The sample-description entry (offset of its size field) of the first track with `handler`.
size_t sample_entry(const std::vector<unsigned char>& f, const std::string& handler) {
  const auto top = children(f, 0, f.size());
  const Atom* moov = find(top, "moov");
  if (!moov) return 0;
  for (const Atom& trak : children(f, moov->payload, moov->end)) {
    if (trak.type != "trak") continue;
    const auto tk = children(f, trak.payload, trak.end);
    const Atom* mdia = find(tk, "mdia");
    if (!mdia) continue;
    const auto md = children(f, mdia->payload, mdia->end);
    const Atom* hdlr = find(md, "hdlr");
    if (!hdlr || std::string(reinterpret_cast<const char*>(&f[hdlr->payload + 8]), 4) != handler)
      continue;
    const Atom* minf = find(md, "minf");
    const auto mi = children(f, minf->payload, minf->end);
    const Atom* stbl = find(mi, "stbl");
    const auto st = children(f, stbl->payload, stbl->end);
    const Atom* stsd = find(st, "stsd");
    return stsd->payload + 8;  // version and flags, entry count, then the first entry
  }
  return 0;
}

std::string entry_type(const std::vector<unsigned char>& f, size_t entry) {
  return std::string(reinterpret_cast<const char*>(&f[entry + 4]), 4);
}

uint32_t le24(const unsigned char* p) { return p[0] | (p[1] << 8) | (uint32_t(p[2]) << 16); }

// The top-level section of one Hap frame: its type byte and, for a chunked section, the number of
// entries of its chunk compressor table (1 for a simple section).
struct Hap_Top {
  unsigned type = 0;
  unsigned chunks = 0;
};

Hap_Top hap_top(const unsigned char* frame, size_t size) {
  Hap_Top t;
  if (size < 4) return t;
  size_t header = 4;
  if (le24(frame) == 0) header = 8;
  t.type = frame[3];
  t.chunks = 1;
  if ((t.type >> 4) != 0xC) return t;
  // Decode instructions container, then its tables.
  const unsigned char* dic = frame + header;
  if (dic[3] != 0x01) return Hap_Top{};
  const size_t dic_size = le24(dic);
  for (size_t pos = 4; pos + 4 <= 4 + dic_size;) {
    const unsigned char* s = dic + pos;
    const size_t n = le24(s);
    if (s[3] == 0x02) t.chunks = static_cast<unsigned>(n);
    pos += 4 + n;
  }
  return t;
}

// One rendered movie: the file and its video samples.
struct Movie {
  std::vector<unsigned char> file;
  enc_test::Track_Samples video;
  std::vector<unsigned char> sample(size_t k) const {
    return std::vector<unsigned char>(file.begin() + video.offsets[k],
                                      file.begin() + video.offsets[k] + video.sizes[k]);
  }
};

class RenderMovie : public ztest::ModuleTest {
 protected:
  static const int kW = 64, kH = 48;

  // 8-bit ARGB: the top half noise (which the qualities treat differently), the bottom half one
  // flat colour (which Snappy shrinks).
  static std::vector<unsigned char> picture(unsigned seed) {
    std::vector<unsigned char> px(kW * kH * 4);
    std::mt19937 rng(seed);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        unsigned char* p = &px[(y * kW + x) * 4];
        p[0] = 255;
        for (int c = 1; c < 4; ++c)
          p[c] = y < kH / 2 ? static_cast<unsigned char>(rng()) : static_cast<unsigned char>(40 * c);
      }
    return px;
  }

  AEIO_OutSpecH output(const std::string& path) {
    AEIO_OutSpecH outH = new_output_with_options();
    options(outH).lossy_quality = 1;
    zhost::OutputSpec& s = host->spec(outH);
    s.path = zhost::utf8_to_utf16(path);
    s.width = kW;
    s.height = kH;
    s.depth = 32;
    s.fps = 25 << 16;
    s.channels = 0;
    return outH;
  }

  ZHE_FlatFileOutputOptions& options(AEIO_OutSpecH outH) {
    return *reinterpret_cast<ZHE_FlatFileOutputOptions*>(record_bytes(outH).data());
  }

  A_Err add(AEIO_OutSpecH outH, std::vector<unsigned char>& px) {
    PF_EffectWorld w;
    memset(&w, 0, sizeof w);
    w.data = px.data();
    w.rowbytes = kW * 4;
    w.width = kW;
    w.height = kH;
    return cb->AEIO_AddFrame(in, outH, 0, 1, &w, nullptr, false, nullptr);
  }

  // Renders `frames` pictures with the options `edit` sets and reads the movie back.
  template <typename Edit>
  Movie render(const std::string& name, Edit edit, unsigned frames = 2) {
    const std::string path = dir + "/" + name + ".mov";
    unlink(path.c_str());
    AEIO_OutSpecH outH = output(path);
    edit(options(outH), host->spec(outH));
    Movie m;
    EXPECT_EQ(cb->AEIO_StartAdding(in, outH, 0), A_Err_NONE) << name;
    for (unsigned k = 0; k < frames; ++k) {
      std::vector<unsigned char> px = picture(k);
      EXPECT_EQ(add(outH, px), A_Err_NONE) << name;
    }
    EXPECT_EQ(cb->AEIO_EndAdding(in, outH, 0), A_Err_NONE) << name;
    host->delete_output(outH);
    m.file = enc_test::read_file(path);
    m.video = enc_test::read_track(m.file, "vide");
    EXPECT_TRUE(m.video.found) << name;
    EXPECT_EQ(m.video.sample_count, frames) << name;
    if (m.video.offsets.size() != frames || m.video.sizes.size() != frames) {
      m.video.offsets.clear();  // nothing to read frame by frame
      m.video.sizes.clear();
    }
    remove(path.c_str());
    return m;
  }

  std::string dir = ztest::scratch_dir(
      ::testing::UnitTest::GetInstance()->current_test_info()->name());
};

TEST_F(RenderMovie, SnappyFlagAndChunkCountShapeEveryFrame) {
  struct Case {
    const char* what;
    bool snappy;
    int32_t chunks;
    unsigned type, section_chunks;
  } cases[] = {
      {"snappy off, 8 chunks stored", false, 8, 0xAB, 1},
      {"snappy on, 1 chunk", true, 1, 0xBB, 1},
      {"snappy on, 0 chunks stored", true, 0, 0xBB, 1},
      {"snappy on, 65536 chunks stored (16 bits: 0)", true, 65536, 0xBB, 1},
      {"snappy on, 3 chunks", true, 3, 0xCB, 3},
      {"snappy on, 8 chunks", true, 8, 0xCB, 8},
  };
  for (const Case& c : cases) {
    const Movie m = render("snappy", [&](ZHE_FlatFileOutputOptions& o, zhost::OutputSpec&) {
      o.codec = DialogCodec_Hap;
      o.use_snappy = c.snappy;
      o.chunks_count = c.chunks;
    });
    for (size_t k = 0; k < m.video.offsets.size(); ++k) {
      const Hap_Top t = hap_top(&m.file[m.video.offsets[k]], m.video.sizes[k]);
      EXPECT_EQ(t.type, c.type) << c.what << ", frame " << k;
      EXPECT_EQ(t.chunks, c.section_chunks) << c.what << ", frame " << k;
    }
  }
}

TEST_F(RenderMovie, StoredQualityIsHeldWithinFastAndSlow) {
  auto at = [&](int32_t quality) {
    return render("quality", [&](ZHE_FlatFileOutputOptions& o, zhost::OutputSpec&) {
      o.codec = DialogCodec_Hap;
      o.use_snappy = false;
      o.lossy_quality = quality;
    });
  };
  const Movie fast = at(1), slow = at(3), below = at(0), above = at(9);
  ASSERT_EQ(fast.video.offsets.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    ASSERT_NE(fast.sample(k), slow.sample(k)) << "the picture does not tell the qualities apart";
    EXPECT_EQ(below.sample(k), fast.sample(k)) << "stored 0, frame " << k;
    EXPECT_EQ(above.sample(k), slow.sample(k)) << "stored 9, frame " << k;
  }
}

TEST_F(RenderMovie, CodecOfTheRecordSelectsTheTrackCodec) {
  struct Case {
    int32_t codec;
    const char* fourcc;
    unsigned section;  // type byte of the top-level section, Snappy off
  } cases[] = {
      {DialogCodec_Hap, "Hap1", 0xAB},          {DialogCodec_HapAlpha, "Hap5", 0xAE},
      {DialogCodec_HapQ, "HapY", 0xAF},         {DialogCodec_HapQAlpha, "HapM", 0x0D},
      {DialogCodec_HapAlphaOnly, "HapA", 0xA1}, {DialogCodec_HapR, "Hap7", 0xAC},
      {DialogCodec_FromDepth, "Hap1", 0xAB},    {7, "Hap1", 0xAB},
      {-1, "Hap1", 0xAB},
  };
  for (const auto& c : cases) {
    const Movie m = render("codec", [&](ZHE_FlatFileOutputOptions& o, zhost::OutputSpec&) {
      o.codec = static_cast<DialogCodec>(c.codec);
      o.use_snappy = false;
    }, 1);
    const size_t entry = sample_entry(m.file, "vide");
    ASSERT_NE(entry, 0u) << c.codec;
    EXPECT_EQ(entry_type(m.file, entry), c.fourcc) << "stored codec " << c.codec;
    ASSERT_EQ(m.video.offsets.size(), 1u);
    EXPECT_EQ(hap_top(&m.file[m.video.offsets[0]], m.video.sizes[0]).type, c.section)
        << "stored codec " << c.codec;
  }
}

TEST_F(RenderMovie, HostDepthGivesTheSampleDescriptionDepth) {
  // Only the Hap R description carries the depth it is given; the others have a fixed one.
  for (A_short depth : {24, 32, 48, 64}) {
    const Movie m = render("depth", [&](ZHE_FlatFileOutputOptions& o, zhost::OutputSpec& s) {
      o.codec = DialogCodec_HapR;
      s.depth = depth;
    }, 1);
    const size_t entry = sample_entry(m.file, "vide");
    ASSERT_NE(entry, 0u);
    EXPECT_EQ(entry_type(m.file, entry), "Hap7");
    const unsigned written = (m.file[entry + 82] << 8) | m.file[entry + 83];
    EXPECT_EQ(written, (depth == 24 || depth == 48) ? 24u : 32u) << "host depth " << depth;
  }
}

TEST_F(RenderMovie, SoundSampleSizeAndChannelsGiveTheTrackFormat) {
  struct Case {
    A_short channels, sample_size;
    const char* format;  // null: no sound track
  } cases[] = {
      {2, 4, "fl32"}, {1, 4, "fl32"}, {2, 2, "sowt"}, {1, 2, "sowt"}, {6, 2, nullptr},
  };
  for (const auto& c : cases) {
    const Movie m = render("sound", [&](ZHE_FlatFileOutputOptions&, zhost::OutputSpec& s) {
      s.channels = c.channels;
      s.sample_size = c.sample_size;
      s.sound_rate = 48000.0;
    });
    const size_t entry = sample_entry(m.file, "soun");
    const std::string what = std::to_string(c.channels) + " channels of " +
                             std::to_string(c.sample_size) + " bytes";
    if (!c.format) {
      EXPECT_EQ(entry, 0u) << what;
      continue;
    }
    ASSERT_NE(entry, 0u) << what;
    EXPECT_EQ(entry_type(m.file, entry), c.format) << what;
    EXPECT_EQ((m.file[entry + 24] << 8) | m.file[entry + 25], c.channels) << what;
  }
}

TEST_F(RenderMovie, FrameThreadingChoiceReachesTheMovieEncoder) {
  // With one slot a frame reaches the file as soon as the next one is handed over; with one slot
  // per processor nothing is written before the end while frames are fewer than slots. Frames
  // larger than the stream's buffer reach the disk at once.
  int st = 0;
  if (std::stoul(enc_test::run("nproc", &st)) < 3) GTEST_SKIP() << "needs 3 processors or more";
  struct Case {
    int32_t mode;
    bool written_early;
  } cases[] = {{2, true}, {1, false}, {0, false}, {5, false}};
  for (const auto& c : cases) {
    const std::string path = dir + "/threads.mov";
    unlink(path.c_str());
    AEIO_OutSpecH outH = output(path);
    options(outH).frame_threading_mode = c.mode;
    options(outH).use_snappy = false;
    options(outH).codec = DialogCodec_HapAlpha;  // 16 bytes a block: 64 KiB a frame
    host->spec(outH).width = 256;
    host->spec(outH).height = 256;
    ASSERT_EQ(cb->AEIO_StartAdding(in, outH, 0), A_Err_NONE);
    std::vector<unsigned char> px(256 * 256 * 4, 0x5A);
    PF_EffectWorld w;
    memset(&w, 0, sizeof w);
    w.data = px.data();
    w.rowbytes = 256 * 4;
    w.width = 256;
    w.height = 256;
    for (int k = 0; k < 2; ++k) ASSERT_EQ(cb->AEIO_AddFrame(in, outH, 0, 1, &w, nullptr, false, nullptr), 0);
    struct stat file;
    ASSERT_EQ(stat(path.c_str(), &file), 0);
    const bool written = file.st_size >= 256 * 256;  // a whole frame is in the file
    EXPECT_EQ(written, c.written_early) << "frame threading " << c.mode << ", file "
                                        << file.st_size << " bytes";
    EXPECT_EQ(cb->AEIO_EndAdding(in, outH, 0), A_Err_NONE);
    host->delete_output(outH);
    EXPECT_EQ(enc_test::read_track(enc_test::read_file(path), "vide").sample_count, 2u);
    remove(path.c_str());
  }
}

TEST_F(RenderMovie, PixelAspectRatioSetsTheDisplayWidth) {
  // The clean aperture and the pasp extension carry the display width; pasp's vertical spacing
  // is the encoded width, so readers derive the ratio from the two.
  struct Case {
    A_long num;
    A_u_long den;
    uint32_t display;
  } cases[] = {{1, 1, 64}, {2, 1, 128}, {3, 2, 96}, {1, 2, 32}};
  for (const auto& c : cases) {
    const Movie m = render("aspect", [&](ZHE_FlatFileOutputOptions&, zhost::OutputSpec& s) {
      s.hsf = {c.num, c.den};
    }, 1);
    const auto top = children(m.file, 0, m.file.size());
    const Atom* moov = find(top, "moov");
    ASSERT_NE(moov, nullptr);
    const auto tracks = children(m.file, moov->payload, moov->end);
    const Atom* trak = find(tracks, "trak");  // the video track comes first
    ASSERT_NE(trak, nullptr);
    const auto tk = children(m.file, trak->payload, trak->end);
    const Atom* tapt = find(tk, "tapt");
    ASSERT_NE(tapt, nullptr);
    const auto apertures = children(m.file, tapt->payload, tapt->end);
    const Atom* clef = find(apertures, "clef");
    ASSERT_NE(clef, nullptr);
    EXPECT_EQ(enc_test::be32(&m.file[clef->payload + 4]), c.display << 16) << c.num << "/" << c.den;
    // The extensions follow the 86 bytes of the description: gama (12 bytes), then pasp.
    const size_t pasp = sample_entry(m.file, "vide") + 86 + 12;
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(&m.file[pasp + 4]), 4), "pasp");
    EXPECT_EQ(enc_test::be32(&m.file[pasp + 8]), c.display) << c.num << "/" << c.den;
    EXPECT_EQ(enc_test::be32(&m.file[pasp + 12]), uint32_t(kW));
  }
}

}  // namespace
