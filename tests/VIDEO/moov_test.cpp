// The moov tree: track IDs, timecode track and references, the time-base fix-up, the display
// width, and the structure read back by the independent walker.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "VIDEO/moov_writer.h"
#include "atom_test_util.h"
#include "mov_walker.h"
#include "tests/excerpt.h"

namespace {

using mov_walk::Atom;
using mov_walk::be32;

// A serialised movie header together with the tree parsed back from it.
struct Movie {
  std::vector<unsigned char> bytes;
  Atom moov;
};

// Goes through atom_bytes, so each use also checks that announced and written sizes agree. The
// whole buffer must parse as a single atom; at(0) throws if there is none.
Movie serialise(const Moov_Video_Writer& w) {
  Movie m;
  m.bytes = atom_bytes(w);
  std::vector<Atom> top = mov_walk::parse_range(mov_walk::buffer_reader(m.bytes), 0,
                                                m.bytes.size(), "file", true);
  EXPECT_EQ(top.size(), 1u);
  m.moov = top.at(0);
  return m;
}

// Offsets 100 bytes apart: n = 3 gives 48, 148, 248. The step equals the sample size used by
// make_moov, so its video samples lie back to back.
std::vector<unsigned long long> offsets_of(unsigned int n, unsigned long long first = 48) {
  std::vector<unsigned long long> o;
  for (unsigned int i = 0; i < n; ++i) o.push_back(first + 100ull * i);
  return o;
}

// The writer gets a pointer to this function's own copy of fps, so the caller's value stays as it
// was; the rate finally chosen is read from movie_fps(). `audio_tracks` is a promise: exactly that
// many add_audio_track calls must follow before the writer can be sized.
std::unique_ptr<Moov_Video_Writer> make_moov(ZRational fps, unsigned int frames, bool tc,
                                             unsigned int audio_tracks, float ratio = 1.0f) {
  return std::make_unique<Moov_Video_Writer>(
      &fps, 1234, 1920, 1080, 24, "Hap1", frames, offsets_of(frames),
      std::vector<unsigned int>(frames, 100), ratio, tc, 0, false, 5000, audio_tracks);
}

// Direct children only, in file order, so comparing the list checks the order as well as the
// presence of the atoms.
std::vector<std::string> child_types(const Atom& a) {
  std::vector<std::string> t;
  for (const Atom& c : a.children) t.push_back(c.type);
  return t;
}

// Passes only if f throws a std::runtime_error with exactly this text. Another kind of exception
// escapes to the test framework and fails the test there.
void expect_failure(const std::function<void()>& f, const char* message) {
  try {
    f();
    ADD_FAILURE() << "no failure, expected " << message;
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), message);
  }
}

}  // namespace

TEST(Moov, VideoOnly) {
  auto w = make_moov({25, 1}, 250, false, 0);
  const Movie m = serialise(*w);
  EXPECT_EQ(child_types(m.moov), (std::vector<std::string>{"mvhd", "trak"}));
  // The payload begins after size and type. In the 32-bit layout the time scale is at 12, the
  // duration at 16 and the next track ID at 96; here 250 ticks of 1/25 s make 10 s.
  const std::vector<unsigned char>& mvhd = m.moov.at("mvhd").payload;
  EXPECT_EQ(be32(mvhd.data() + 12), 25u);
  EXPECT_EQ(be32(mvhd.data() + 16), 250u);
  EXPECT_EQ(be32(mvhd.data() + 96), 2u);  // next track ID
  const Atom& trak = m.moov.at("trak");
  // Without a timecode track there is no tref between edts and mdia.
  EXPECT_EQ(child_types(trak),
            (std::vector<std::string>{"tkhd", "tapt", "load", "edts", "mdia"}));
  EXPECT_EQ(child_types(trak.at("mdia")), (std::vector<std::string>{"mdhd", "hdlr", "minf"}));
  EXPECT_EQ(child_types(trak.at("mdia/minf")),
            (std::vector<std::string>{"vmhd", "hdlr", "dinf", "stbl"}));
  EXPECT_EQ(child_types(trak.at("mdia/minf/stbl")),
            (std::vector<std::string>{"stsd", "stts", "sdtp", "stsc", "stsz", "stco"}));
  const mov_walk::Track t = mov_walk::read_track(trak);
  EXPECT_EQ(t.id, 1u);
  EXPECT_EQ(t.sample_type, "Hap1");
  EXPECT_EQ(t.samples.size(), 250u);
  // The fourth frame: 48 + 3 * 100 = 348.
  EXPECT_EQ(t.samples[3], (std::pair<uint64_t, uint32_t>(348, 100)));
  // Equal frame durations collapse into one run: 250 frames of one tick each.
  EXPECT_EQ(t.stts, (std::vector<std::pair<uint32_t, uint32_t>>{{250, 1}}));
}

TEST(Moov, SoundAndTimecodeTracks) {
  auto w = make_moov({25, 1}, 250, true, 2);
  // 480000 samples at 48000 Hz are 10 s, the length of 250 frames at 25. The offsets only fill the
  // tables; no sound data lies behind them.
  w->add_audio_track(16, 48000, 480000, 2, offsets_of(10, 1000), false, ZAUDIO_MAPPING_DEFAULT);
  w->add_audio_track(24, 96000, 960000, 6, offsets_of(10, 2000), false, ZAUDIO_MAPPING_DEFAULT);
  // Both announced tracks are taken, so a third is refused, and the writer stays usable for the
  // serialisation that follows.
  expect_failure([&] { w->add_audio_track(16, 48000, 1, 2, {}, false, ZAUDIO_MAPPING_DEFAULT); },
                 "Not enough audio track set at start");
  const Movie m = serialise(*w);
  EXPECT_EQ(be32(m.moov.at("mvhd").payload.data() + 96), 5u);
  const std::vector<mov_walk::Track> tracks = mov_walk::read_tracks(m.moov);
  ASSERT_EQ(tracks.size(), 4u);
  // Write order: video, sound tracks in order, timecode last.
  EXPECT_EQ(tracks[0].handler, "vide");
  EXPECT_EQ(tracks[1].handler, "soun");
  EXPECT_EQ(tracks[2].handler, "soun");
  EXPECT_EQ(tracks[3].handler, "tmcd");
  for (unsigned int i = 0; i < 4; ++i) EXPECT_EQ(tracks[i].id, i + 1);
  // Video and sound all point at track 4, the timecode; the timecode track itself refers to
  // nothing.
  for (unsigned int i = 0; i < 3; ++i) EXPECT_EQ(tracks[i].tref_tmcd, std::vector<uint32_t>{4});
  EXPECT_TRUE(tracks[3].tref_tmcd.empty());
  // Sound: header in movie time, media in its own rate.
  EXPECT_EQ(tracks[1].track_duration, 250u);
  EXPECT_EQ(tracks[1].media_timescale, 48000u);
  EXPECT_EQ(tracks[1].media_duration, 480000u);
  EXPECT_EQ(tracks[1].sample_type, "sowt");
  EXPECT_EQ(tracks[2].sample_type, "lpcm");
  EXPECT_EQ(tracks[1].chunks.size(), 10u);
  // Ten chunks share 480000 samples, so each holds 48000 of 4 bytes (16 bits, 2 channels); the
  // second starts at 1000 + 100.
  EXPECT_EQ(tracks[1].chunks[1], (std::pair<uint64_t, uint64_t>(1100, 48000 * 4)));
  // Timecode: one 4-byte sample at the given offset, lasting the whole movie.
  EXPECT_EQ(tracks[3].samples, (std::vector<std::pair<uint64_t, uint32_t>>{{5000, 4}}));
  EXPECT_EQ(tracks[3].stts, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 250}}));
  EXPECT_EQ(tracks[3].sample_type, "tmcd");
  EXPECT_EQ(child_types(m.moov.all("trak")[3]->at("mdia/minf")),
            (std::vector<std::string>{"gmhd", "hdlr", "dinf", "stbl"}));
}

TEST(Moov, TimeBaseFixUpAndTimecodeChoice) {
  struct Case {
    ZRational fps;
    unsigned int frames;
    ZRational movie;
    bool has_tc;
  };
  // In order: a fraction is reduced, a zero rate falls back to 25, and 25000/1001 is kept but gets
  // no timecode track. In the last case 5000000 * 1001 = 5005000000 ticks would overflow 32 bits,
  // while 2997/100 needs only 500000000.
  const Case cases[] = {
      {{50, 2}, 10, {25, 1}, true},
      {{0, 1}, 10, {25, 1}, true},
      {{25000, 1001}, 10, {25000, 1001}, false},
      {{30000, 1001}, 300, {30000, 1001}, true},
      {{30000, 1001}, 5000000, {2997, 100}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.fps.num) + "/" + std::to_string(c.fps.den));
    // Timecode is requested in every case, so where has_tc is false the writer itself has turned
    // it down.
    auto w = make_moov(c.fps, c.frames, true, 1);
    EXPECT_EQ(w->movie_fps().num, c.movie.num);
    EXPECT_EQ(w->movie_fps().den, c.movie.den);
    // All bits set is the ID that stands for no timecode track.
    EXPECT_EQ(w->tc_track_id() != 0xFFFFFFFFu, c.has_tc);
    // One sound track was announced and none added yet, so sizing must fail; the same writer is
    // then completed and used.
    expect_failure([&] { bool is64; w->get_atom_size(&is64); }, "Not enough audio track created");
    w->add_audio_track(16, 48000, 48000, 2, offsets_of(1), false, ZAUDIO_MAPPING_DEFAULT);
    if (c.frames > 1000) continue;  // the big table is not worth serialising here
    const Movie m = serialise(*w);
    const std::vector<mov_walk::Track> tracks = mov_walk::read_tracks(m.moov);
    ASSERT_EQ(tracks.size(), c.has_tc ? 3u : 2u);
    EXPECT_EQ(be32(m.moov.at("mvhd").payload.data() + 12), c.movie.num);
    EXPECT_EQ(tracks[0].stts.at(0).second, c.movie.den);
    EXPECT_EQ(tracks[0].tref_tmcd.size(), c.has_tc ? 1u : 0u);
  }
}

TEST(Moov, EmptyTracksAreRefused) {
  // With timecode the refusal names the timecode table, without it the video table: the timecode
  // track is the first to meet the zero duration.
  expect_failure([] { make_moov({25, 1}, 0, true, 0); }, "STBL TC : Duration 0 for the file");
  expect_failure([] { make_moov({25, 1}, 0, false, 0); }, "STBL : Duration 0 for the file");
  auto w = make_moov({25, 1}, 10, false, 1);
  // An empty sound track is refused when it is added, not later when the movie is sized.
  expect_failure([&] { w->add_audio_track(16, 48000, 0, 2, {}, false, ZAUDIO_MAPPING_DEFAULT); },
                 "STBL : Duration 0 samples for the file");
  expect_failure(
      [] {
        // Built directly, since make_moov has its codec fixed to "Hap1".
        ZRational r{25, 1};
        Moov_Video_Writer(&r, 0, 16, 16, 24, "Hap9", 1, {48}, {10}, 1.0f, false, 0, false, 0, 0);
      },
      "STBL_Video, codec not supported");
}

TEST(Moov, DisplayWidthFromPixelAspectRatio) {
  struct Case {
    unsigned short width;
    float ratio;
    unsigned short display;
  };
  // Zero, negative and NaN ratios fall back to the encoded width, and so does 0.0001, where 720 *
  // 0.0001 = 0.072 would leave no width. 30000 * 3 = 90000 exceeds 65535, but 32767 * 2 = 65534
  // still fits.
  const Case cases[] = {
      {720, 1.0f, 720},     {720, 1.0926f, 788},  {720, 0.9f, 648},
      {1440, 1.5f, 2160},   {720, 0.0f, 720},     {720, -2.0f, 720},
      {720, 0.0001f, 720},  {720, std::numeric_limits<float>::quiet_NaN(), 720},
      // Too wide for the 16-bit fields: square pixels rather than a wrapped width.
      {30000, 3.0f, 30000}, {32767, 2.0f, 65534},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.ratio));
    EXPECT_EQ(video_display_width(c.width, c.ratio), c.display);
    ZRational r{25, 1};
    const TRAK_Video_Writer trak(0, c.width, 576, 24, "Hap1", 1, &r, {48}, {10}, c.ratio, -1);
    const std::vector<unsigned char> b = atom_bytes(trak);
    const Atom a = mov_walk::parse_range(mov_walk::buffer_reader(b), 0, b.size(), "file", true)[0];
    // After 4 bytes of version and flags comes the width as 16.16 fixed point, so bytes 4 and 5
    // are its whole part: 788 is 03 14, 3 * 256 + 20.
    EXPECT_EQ(a.at("tapt/clef").payload[4] * 256 + a.at("tapt/clef").payload[5], c.display);
    EXPECT_EQ(a.at("tapt/enof").payload[4] * 256 + a.at("tapt/enof").payload[5], c.width);
    // pasp = display / encoded, at the end of the video sample description.
    const std::vector<unsigned char>& d = a.at("mdia/minf/stbl/stsd").children[0].payload;
    // Counted back from the end: the two 32-bit pasp values take 8 bytes and another 4 follow
    // them.
    const unsigned char* pasp = d.data() + d.size() - 4 - 8;
    EXPECT_EQ(be32(pasp), c.display);
    EXPECT_EQ(be32(pasp + 4), c.width);
  }
}

TEST(Moov, TrackReferenceOnlyForRealTimecodeTracks) {
  ZRational r{25, 1};
  // Track 1 is the video, so a timecode track can only have an ID of 2 or more; -1, 0 and 1 must
  // yield no reference at all.
  for (int id : {-1, 0, 1, 2, 7}) {
    const TRAK_Video_Writer v(0, 16, 16, 24, "Hap1", 1, &r, {48}, {10}, 1.0f, id);
    const TRAK_Audio_Writer a(2, 0, 1, &r, 16, 48000, 1920, 2, {100}, id, false,
                              ZAUDIO_MAPPING_DEFAULT);
    // Video and sound tracks are held to the same rule.
    for (const std::vector<unsigned char>& b : {atom_bytes(v), atom_bytes(a)}) {
      const Atom t = mov_walk::parse_range(mov_walk::buffer_reader(b), 0, b.size(), "f", true)[0];
      const mov_walk::Track tr = mov_walk::read_track(t);
      EXPECT_EQ(tr.tref_tmcd, id > 1 ? std::vector<uint32_t>{uint32_t(id)} : std::vector<uint32_t>{});
      if (id > 1) {
        // The reference sits just before mdia, the last child.
        EXPECT_EQ(t.children[t.children.size() - 2].type, "tref");
      }
    }
  }
}

// The debug dump: one header line per atom, indented one tab per level below the trak; the
// nested containers dump their own children, an absent tref prints nothing.
TEST(Moov, TrackDump) {
  // One second of everything: 25 frames at 25 a second and 48000 samples at 48000 Hz, in a single
  // chunk.
  ZRational r{25, 1};
  const TRAK_Audio_Writer a(2, 0, 25, &r, 16, 48000, 48000, 2, {100}, -1, false,
                            ZAUDIO_MAPPING_DEFAULT);
  testing::internal::CaptureStdout();
  a.print_atom();
  // A container's length is its 8-byte header plus its children: for trak 8 + 92 + 36 + 384 = 520.
  // The stsz takes just 20 bytes because one common sample size replaces a table.
  EXPECT_EQ(ztest::excerpt(testing::internal::GetCapturedStdout()),
            "ATOM : trak. LENGTH : 520\n"
            "\tATOM : tkhd. LENGTH : 92\n"
            "\tATOM : edts. LENGTH : 36\n"
            "\tATOM : mdia. LENGTH : 384\n"
            "\t\tATOM : mdhd. LENGTH : 32\n"
            "\t\tATOM : hdlr. LENGTH : 57\n"
            "\t\tATOM : minf. LENGTH : 287\n"
            "\t\t\tATOM : smhd. LENGTH : 16\n"
            "\t\t\tATOM : hdlr. LENGTH : 59\n"
            "\t\t\tATOM : dinf. LENGTH : 36\n"
            "\t\t\tATOM : stbl. LENGTH : 168\n"
            "\t\t\t\tATOM : stsd. LENGTH : 68\n"
            "\t\t\t\tATOM : stts. LENGTH : 24\n"
            "\t\t\t\tATOM : stsc. LENGTH : 28\n"
            "\t\t\t\tATOM : stsz. LENGTH : 20\n"
            "\t\t\t\tATOM : stco. LENGTH : 20\n");
  // Reading the captured text ended the first capture, so the second dump needs its own.
  testing::internal::CaptureStdout();
  const TAPT_Writer tapt(720, 576, 788);
  tapt.print_atom();
  EXPECT_EQ(ztest::excerpt(testing::internal::GetCapturedStdout()),
            "ATOM : tapt. LENGTH : 68\n\t\t\t\tATOM : clef. LENGTH : 20\n"
            "\t\t\t\tATOM : prof. LENGTH : 20\n\t\t\t\tATOM : enof. LENGTH : 20\n");
}
