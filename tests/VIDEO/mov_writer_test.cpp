// The movie file writer end to end, read back by the independent walker: frames, one-second
// sound blocks and their placement, padding, timecode, and the refusals and failure state.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "VIDEO/mov_writer_hl.h"
#include "movie_fixture.h"

namespace {

using movie_test::Expect;
using movie_test::frame_bytes;
using movie_test::sound_bytes;
using movie_test::temp_path;

std::unique_ptr<Mov_Writer_Video> open_writer(const std::string& path, ZRational fps,
                                              bool tc = false, unsigned int tc_start = 0) {
  return std::make_unique<Mov_Writer_Video>(path.c_str(), 64, 32, 24, fps, "Hap1", 100, 1.0f,
                                            tc, tc_start, false);
}

// Frames whose offsets are not right behind the previous frame have a sound block in front.
std::vector<uint64_t> frames_after_a_block(const std::string& path) {
  mov_walk::File f(path);
  const mov_walk::Track v = mov_walk::read_tracks(f.moov())[0];
  std::vector<uint64_t> r;
  uint64_t end = 48;
  for (size_t i = 0; i < v.samples.size(); ++i) {
    if (v.samples[i].first != end) r.push_back(i);
    end = v.samples[i].first + v.samples[i].second;
  }
  return r;
}

std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no failure)";
}

}  // namespace

// A sound length that is not a whole number of samples is rounded to the nearest: 101 frames at
// 30000/1001 last 161761.6 samples at 48 kHz, 102 frames 163363.2. The track holds the sound
// handed in, then silence up to that count.
TEST(MovWriter, SoundSampleCountIsTheVideoLengthRoundedToNearest) {
  const struct {
    uint64_t frames, samples;
  } cases[] = {{101, 161762}, {102, 163363}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.frames) + " frames");
    const std::string path = temp_path("rounded_" + std::to_string(c.frames) + ".mov");
    const std::vector<unsigned char> sound = sound_bytes(4 * 1000, 5);
    {
      auto w = open_writer(path, {30000, 1001});
      w->set_audio_tracks_properties(1, 48000, 16, 2, false, ZAUDIO_MAPPING_DEFAULT);
      w->add_audio_interleaved_for_track(sound.data(), 1000, 0);
      for (uint64_t i = 0; i < c.frames; ++i) {
        const std::vector<unsigned char> fr = frame_bytes(i);
        w->add_video_chunk(fr.data(), static_cast<unsigned int>(fr.size()));
      }
      EXPECT_EQ(w->get_nb_expected_sample(), c.samples);
      w->close();
    }
    Expect e;
    e.frames = c.frames;
    e.frame = [](uint64_t i) { return frame_bytes(i); };
    e.timescale = 30000;
    e.frame_duration = 1001;
    e.sound = sound;
    e.samples = c.samples;
    e.bytes_per_frame = 4;
    e.sample_rate = 48000;
    movie_test::verify_movie(path, e);
  }
}

// Stereo 16-bit sound at 48 kHz handed in slightly behind the video in uneven chunks; it stops
// at 90% of the video's length, so the rest is padded with silence.
TEST(MovWriter, FramesAndSoundReadBackAtCommonRates) {
  struct Case {
    ZRational fps;
    uint64_t frames;
    std::vector<uint64_t> blocks_before;
  };
  const Case cases[] = {
      {{25, 1}, 100, {0, 24, 49, 74, 99}},
      {{30000, 1001}, 100, {0, 29, 59, 89}},
      {{24000, 1001}, 100, {0, 23, 47, 71, 95}},
  };
  for (const Case& c : cases) {
    const std::string label = std::to_string(c.fps.num) + "_" + std::to_string(c.fps.den);
    SCOPED_TRACE(label);
    const std::string path = temp_path("rates_" + label + ".mov");
    const unsigned int rate = 48000, bpf = 4;
    const double seconds = c.frames * double(c.fps.den) / c.fps.num;
    const uint64_t expected = uint64_t(std::llround(seconds * rate));
    const std::vector<unsigned char> sound = sound_bytes(size_t(expected * 0.9) * bpf, 7);
    {
      auto w = open_writer(path, c.fps);
      w->set_audio_tracks_properties(1, rate, 16, 2, false, ZAUDIO_MAPPING_DEFAULT);
      uint64_t sent = 0;
      const uint64_t total = sound.size() / bpf;
      for (uint64_t i = 0; i < c.frames; ++i) {
        const std::vector<unsigned char> fr = frame_bytes(i);
        w->add_video_chunk(fr.data(), static_cast<unsigned int>(fr.size()));
        // Sound up to the start of this frame, in chunks of uneven size.
        const uint64_t upto = std::min<uint64_t>(total, uint64_t(i * double(c.fps.den) / c.fps.num * rate));
        while (sent < upto) {
          const uint64_t n = std::min<uint64_t>(upto - sent, 777 + (sent % 3000));
          w->add_audio_interleaved_for_track(sound.data() + sent * bpf, n, 0);
          sent += n;
        }
      }
      w->add_audio_interleaved_for_track(sound.data() + sent * bpf, total - sent, 0);
      EXPECT_EQ(w->get_nb_expected_sample(), expected);
      EXPECT_EQ(w->get_duration_f(), c.frames);
      w->close();
      EXPECT_EQ(message_of([&] { w->close(); }), "Invalid file pointer");
      EXPECT_EQ(message_of([&] { w->add_video_chunk(sound.data(), 4); }), "Invalid file pointer");
    }
    Expect e;
    e.frames = c.frames;
    e.frame = [](uint64_t i) { return frame_bytes(i); };
    e.timescale = c.fps.num;
    e.frame_duration = c.fps.den;
    e.sound = sound;
    e.samples = expected;
    e.bytes_per_frame = bpf;
    e.sample_rate = rate;
    movie_test::verify_movie(path, e);
    EXPECT_EQ(frames_after_a_block(path), c.blocks_before);
  }
}

TEST(MovWriter, ChunksOfTheLastSecondAndTimecode) {
  const std::string path = temp_path("tc.mov");
  {
    auto w = open_writer(path, {30000, 1001}, true, 3600);
    w->set_audio_tracks_properties(1, 48000, 16, 2, false, ZAUDIO_MAPPING_DEFAULT);
    for (uint64_t i = 0; i < 100; ++i) {
      const std::vector<unsigned char> fr = frame_bytes(i);
      w->add_video_chunk(fr.data(), static_cast<unsigned int>(fr.size()));
    }
    EXPECT_EQ(w->get_nb_expected_sample(), 160160u);
    w->close();
  }
  mov_walk::File f(path);
  const std::vector<mov_walk::Track> t = mov_walk::read_tracks(f.moov());
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[1].samples_per_chunk, (std::vector<uint32_t>{48000, 48000, 48000, 16160}));
  EXPECT_EQ(t[2].handler, "tmcd");
  // The timecode sample sits in the 12-byte mdat behind the media data, outside its size.
  const mov_walk::Atom& media = f.top[1];
  EXPECT_EQ(t[2].samples.at(0).first, media.offset + media.size + 8);
  Expect e;
  e.frames = 100;
  e.frame = [](uint64_t i) { return frame_bytes(i); };
  e.timescale = 30000;
  e.frame_duration = 1001;
  e.samples = 160160;
  e.bytes_per_frame = 4;
  e.sample_rate = 48000;
  e.timecode = true;
  e.tc_start = 3600;
  movie_test::verify_movie(path, e);
}

// Sound handed in before any frame reserves its own blocks; 8-bit sound pads with 0x80.
TEST(MovWriter, SoundAheadOfVideoAndEightBitSilence) {
  const std::string path = temp_path("ahead.mov");
  const std::vector<unsigned char> sound = sound_bytes(22050 * 3 + 100, 3);  // mono 8-bit
  {
    auto w = open_writer(path, {25, 1});
    w->set_audio_tracks_properties(1, 22050, 8, 1, false, ZAUDIO_MAPPING_DEFAULT);
    w->add_audio_interleaved_for_track(sound.data(), sound.size(), 0);
    for (uint64_t i = 0; i < 60; ++i) {  // 2.4 s of video: less than the sound
      const std::vector<unsigned char> fr = frame_bytes(i);
      w->add_video_chunk(fr.data(), static_cast<unsigned int>(fr.size()));
    }
    w->close();
  }
  Expect e;
  e.frames = 60;
  e.frame = [](uint64_t i) { return frame_bytes(i); };
  e.timescale = 25;
  e.frame_duration = 1;
  e.sound = sound;
  e.samples = 22050 * 60 / 25;
  e.bytes_per_frame = 1;
  e.silence = 0x80;
  e.sample_rate = 22050;
  movie_test::verify_movie(path, e);

  const std::string quiet = temp_path("quiet8.mov");
  {
    auto w = open_writer(quiet, {25, 1});
    w->set_audio_tracks_properties(1, 22050, 8, 1, false, ZAUDIO_MAPPING_DEFAULT);
    const std::vector<unsigned char> fr = frame_bytes(0);
    for (int i = 0; i < 30; ++i) w->add_video_chunk(fr.data(), static_cast<unsigned int>(fr.size()));
    w->close();
  }
  e.frames = 30;
  e.frame = [](uint64_t) { return frame_bytes(0); };
  e.sound.clear();
  e.samples = 22050 * 30 / 25;
  movie_test::verify_movie(quiet, e);
}

// Three tracks share each block: track 2 runs seconds ahead of the video, track 1 lags and ends
// early, track 0 follows the video. Every track reads back as its own input plus silence.
TEST(MovWriter, SeveralSoundTracksShareTheBlocks) {
  const std::string path = temp_path("three_tracks.mov");
  const unsigned int rate = 8000, bpf = 6, frames = 100;  // stereo 24-bit, 4 s at 25/1
  const uint64_t expected = uint64_t(rate) * frames / 25;
  const std::vector<std::vector<unsigned char>> sound = {
      sound_bytes(expected * bpf, 21), sound_bytes(expected / 2 * bpf + 60, 22),
      sound_bytes(expected * bpf, 23)};
  {
    auto w = open_writer(path, {25, 1});
    w->set_audio_tracks_properties(3, rate, 24, 2, false, ZAUDIO_MAPPING_DEFAULT);
    w->add_audio_interleaved_for_track(sound[2].data(), expected, 2);  // all of it, up front
    std::vector<uint64_t> sent(3, 0);
    for (unsigned int i = 0; i < frames; ++i) {
      const std::vector<unsigned char> fr = frame_bytes(i);
      w->add_video_chunk(fr.data(), static_cast<unsigned int>(fr.size()));
      const uint64_t upto[2] = {uint64_t(rate) * (i + 1) / 25, uint64_t(rate) * i / 50};
      for (unsigned int t = 0; t < 2; ++t) {
        const uint64_t n = std::min<uint64_t>(upto[t], sound[t].size() / bpf) - sent[t];
        w->add_audio_interleaved_for_track(sound[t].data() + sent[t] * bpf, n, t);
        sent[t] += n;
      }
    }
    w->add_audio_interleaved_for_track(sound[1].data() + sent[1] * bpf,
                                       sound[1].size() / bpf - sent[1], 1);
    w->close();
  }
  mov_walk::File f(path);
  const std::vector<mov_walk::Track> tracks = mov_walk::read_tracks(f.moov());
  ASSERT_EQ(tracks.size(), 4u);
  for (unsigned int t = 0; t < 3; ++t) {
    SCOPED_TRACE("track " + std::to_string(t));
    const mov_walk::Track& a = tracks[1 + t];
    EXPECT_EQ(a.id, 2 + t);
    EXPECT_EQ(a.media_duration, expected);
    std::vector<unsigned char> stream;
    for (const auto& chunk : a.chunks) {
      const std::vector<unsigned char> b = f.read(chunk.first, chunk.second);
      stream.insert(stream.end(), b.begin(), b.end());
    }
    std::vector<unsigned char> want(expected * bpf, 0);
    std::copy(sound[t].begin(), sound[t].begin() + (sound[t].size() / bpf) * bpf, want.begin());
    EXPECT_TRUE(stream == want);
    // Track t's second k sits right behind the same second of track t - 1.
    for (size_t k = 0; t > 0 && k < a.chunk_offsets.size(); ++k) {
      EXPECT_EQ(a.chunk_offsets[k], tracks[t].chunk_offsets[k] + uint64_t(rate) * bpf);
    }
  }
  Expect e;
  e.frames = frames;
  e.frame = [](uint64_t i) { return frame_bytes(i); };
  e.timescale = 25;
  e.frame_duration = 1;
  movie_test::verify_movie(path, e);
}

TEST(MovWriter, PlanarSoundInterleavesChannels) {
  const std::string path = temp_path("planar.mov");
  const unsigned int n = 50000;
  std::vector<unsigned char> left = sound_bytes(n * 3, 1), right = sound_bytes(n * 3, 2);
  std::vector<unsigned char> interleaved;
  for (unsigned int s = 0; s < n; ++s) {
    interleaved.insert(interleaved.end(), left.begin() + 3 * s, left.begin() + 3 * s + 3);
    interleaved.insert(interleaved.end(), right.begin() + 3 * s, right.begin() + 3 * s + 3);
  }
  {
    auto w = open_writer(path, {25, 1});
    w->set_audio_tracks_properties(1, 44100, 24, 2, false, ZAUDIO_MAPPING_DEFAULT);
    unsigned char* planes[2] = {left.data(), right.data()};
    EXPECT_EQ(message_of([&] { w->add_audio_planar_for_track(planes, 1, n, 0); }),
              "Error add planar audio (not enough audio plane)");
    w->add_audio_planar_for_track(planes, 2, n, 0);
    const std::vector<unsigned char> fr = frame_bytes(1);
    for (int i = 0; i < 25; ++i) w->add_video_chunk(fr.data(), static_cast<unsigned int>(fr.size()));
    EXPECT_TRUE(w->clone_last_video_frame());
    w->close();
  }
  Expect e;
  e.frames = 26;
  e.frame = [](uint64_t) { return frame_bytes(1); };
  e.timescale = 25;
  e.frame_duration = 1;
  e.sound = interleaved;
  e.samples = 44100 * 26 / 25;
  e.bytes_per_frame = 6;
  e.sample_rate = 44100;
  movie_test::verify_movie(path, e);
}

TEST(MovWriter, DeclarationsAndArgumentsAreChecked) {
  const std::string path = temp_path("args.mov");
  auto w = open_writer(path, {25, 1});
  struct Case {
    std::function<void()> call;
    const char* message;
  };
  const Case cases[] = {
      {[&] { w->set_audio_tracks_properties(65, 48000, 16, 2, false, ZAUDIO_MAPPING_DEFAULT); },
       "Unsupported audio track count (max 64 supported)"},
      {[&] { w->set_audio_tracks_properties(1, 0, 16, 2, false, ZAUDIO_MAPPING_DEFAULT); },
       "Invalid 0 frequency"},
      {[&] { w->set_audio_tracks_properties(1, 48000, 16, 0, false, ZAUDIO_MAPPING_DEFAULT); },
       "Invalid 0 nb channels by track"},
      {[&] { w->set_audio_tracks_properties(1, 48000, 16, 2, true, ZAUDIO_MAPPING_DEFAULT); },
       "Unsupported audio quantif for float"},
      {[&] { w->set_audio_tracks_properties(1, 48000, 12, 2, false, ZAUDIO_MAPPING_DEFAULT); },
       "Unsupported audio quantif for integer"},
      // The sound description holds 16-bit channel counts.
      {[&] { w->set_audio_tracks_properties(1, 48000, 16, 70000, false, ZAUDIO_MAPPING_DEFAULT); },
       "Unsupported audio channel count (max 65535 by track)"},
      // 64 tracks x 65535 channels x 4 bytes x 48000 Hz: far beyond a 32-bit block.
      {[&] { w->set_audio_tracks_properties(64, 48000, 32, 65535, false, ZAUDIO_MAPPING_DEFAULT); },
       "Audio block too large : 805294080000 bytes for one second of every track (max 4294967295)"},
      {[&] { w->add_video_chunk(nullptr, 0); }, "Empty video frame refused (frame 0)"},
  };
  for (const Case& c : cases) EXPECT_EQ(message_of(c.call), c.message);
  EXPECT_FALSE(w->clone_last_video_frame());
  w->set_audio_tracks_properties(0, 0, 0, 0, false, ZAUDIO_MAPPING_DEFAULT);  // declares nothing
  EXPECT_FALSE(w->have_audio_tracks());
  w->set_audio_tracks_properties(2, 48000, 16, 2, false, ZAUDIO_MAPPING_DEFAULT);
  EXPECT_TRUE(w->have_audio_tracks());
  EXPECT_EQ(message_of([&] { w->set_audio_tracks_properties(1, 48000, 16, 2, false, ZAUDIO_MAPPING_DEFAULT); }),
            "Set audio tracks call multiple times");
  unsigned char s[4] = {};
  EXPECT_EQ(message_of([&] { w->add_audio_interleaved_for_track(s, 1, 2); }),
            "Invalid audio track index : 2 Nb Audio tracks (2)");
  w->add_audio_interleaved_for_track(s, 0, 9);  // nothing to add: no check
  EXPECT_FALSE(w->is_failed());
}

// An empty frame would be a sample of no bytes; dropping it would shift every later frame.
TEST(MovWriter, EmptyFrameIsRefusedAndTheMovieStaysWhole) {
  const std::string path = temp_path("empty_frame.mov");
  {
    auto w = open_writer(path, {25, 1});
    const std::vector<unsigned char> a = frame_bytes(0), b = frame_bytes(1);
    w->add_video_chunk(a.data(), static_cast<unsigned int>(a.size()));
    EXPECT_EQ(message_of([&] { w->add_video_chunk(a.data(), 0); }),
              "Empty video frame refused (frame 1)");
    EXPECT_FALSE(w->is_failed());
    w->add_video_chunk(b.data(), static_cast<unsigned int>(b.size()));
    w->close();
  }
  Expect e;
  e.frames = 2;
  e.frame = [](uint64_t i) { return frame_bytes(i); };
  e.timescale = 25;
  e.frame_duration = 1;
  movie_test::verify_movie(path, e);
}

TEST(MovWriter, ZeroFrameRateIsRefusedBeforeTheFileIsCreated) {
  for (ZRational r : {ZRational{0, 1}, ZRational{25, 0}, ZRational{0, 0}}) {
    const std::string path = temp_path("zero_fps.mov");
    std::filesystem::remove(path);
    EXPECT_EQ(message_of([&] { open_writer(path, r); }),
              "Invalid frame rate : " + std::to_string(r.num) + "/" + std::to_string(r.den));
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  EXPECT_EQ(message_of([] { open_writer("/nonexistent-dir/x.mov", {25, 1}); })
                .rfind("Can't open target file : /nonexistent-dir/x.mov. Error : 2", 0),
            0u);
}

// The sound tracks' sample counts are 32-bit: a frame that would need more sound than that is
// refused before anything is written, and the writer stays usable.
TEST(MovWriter, SampleCountBeyondThirtyTwoBitsIsRefused) {
  const std::string path = temp_path("long.mov");
  auto w = open_writer(path, {1, 80000});  // one frame lasts 80000 s
  w->set_audio_tracks_properties(1, 48000, 16, 1, false, ZAUDIO_MAPPING_DEFAULT);
  const std::vector<unsigned char> fr = frame_bytes(0);
  w->add_video_chunk(fr.data(), static_cast<unsigned int>(fr.size()));
  const uintmax_t size = std::filesystem::file_size(path);
  EXPECT_EQ(message_of([&] { w->add_video_chunk(fr.data(), static_cast<unsigned int>(fr.size())); }),
            "Movie too long for its sound tracks : 2 frames need 7680000000 sample frames per "
            "track (max 4294967295)");
  EXPECT_EQ(message_of([&] { w->clone_last_video_frame(); }).substr(0, 30),
            "Movie too long for its sound t");
  EXPECT_EQ(std::filesystem::file_size(path), size);
  EXPECT_FALSE(w->is_failed());
  EXPECT_EQ(w->get_duration_f(), 1u);
}

// Past 2^32 in (frame count + 1) x frame duration the block reservation must go on: one
// one-byte block (mono 8-bit at 1 Hz, frames of 1000 s) in front of every frame.
TEST(MovWriter, BlockReservationDoesNotWrapAtThirtyTwoBits) {
  const std::string path = temp_path("wrap.mov");
  const unsigned int frames = 4400, size = 3;
  {
    auto w = open_writer(path, {1000, 1000000});
    w->set_audio_tracks_properties(1, 1, 8, 1, false, ZAUDIO_MAPPING_DEFAULT);
    const unsigned char fr[size] = {1, 2, 3};
    for (unsigned int i = 0; i < frames; ++i) w->add_video_chunk(fr, size);
  }  // left unfinished: only the layout of the media data matters here
  EXPECT_EQ(std::filesystem::file_size(path), 48u + frames * (1u + size));
}

TEST(MovWriter, WriterDestroyedWithoutCloseLeavesAnUnfinishedFile) {
  const std::string path = temp_path("unfinished.mov");
  {
    auto w = open_writer(path, {25, 1});
    const std::vector<unsigned char> fr = frame_bytes(0);
    w->add_video_chunk(fr.data(), static_cast<unsigned int>(fr.size()));
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(b.size(), 48 + frame_bytes(0).size());
  EXPECT_EQ(mov_walk::be64(b.data() + 40), 0u);
}

// A full disk: the failure surfaces at a write, a seek or only at the final flush; in every case
// the writer reports it and refuses all later work.
TEST(MovWriter, FullDiskPutsTheWriterInAFailedState) {
  {  // small movie: everything fits in the stream buffer until close
    auto w = open_writer("/dev/full", {25, 1});
    const std::vector<unsigned char> fr = frame_bytes(0);
    w->add_video_chunk(fr.data(), static_cast<unsigned int>(fr.size()));
    const std::string m = message_of([&] { w->close(); });
    EXPECT_NE(m, "(no failure)");
    EXPECT_TRUE(w->is_failed());
    EXPECT_EQ(message_of([&] { w->close(); }).rfind("Movie writer unusable after an earlier failure", 0), 0u);
    EXPECT_EQ(message_of([&] { w->add_video_chunk(fr.data(), 10); })
                  .rfind("Movie writer unusable after an earlier failure", 0), 0u);
  }
  {  // a frame larger than the stream buffer fails at once
    auto w = open_writer("/dev/full", {25, 1});
    const std::vector<unsigned char> big(1 << 20, 1);
    EXPECT_EQ(message_of([&] { w->add_video_chunk(big.data(), static_cast<unsigned int>(big.size())); }),
              "Error file write");
    EXPECT_TRUE(w->is_failed());
    EXPECT_EQ(w->get_duration_f(), 0u);
    unsigned char s[4] = {};
    EXPECT_NE(message_of([&] { w->set_audio_tracks_properties(1, 48000, 16, 2, false, ZAUDIO_MAPPING_DEFAULT); }),
              "(no failure)");
    EXPECT_NE(message_of([&] { w->add_audio_interleaved_for_track(s, 1, 0); }), "(no failure)");
    EXPECT_NE(message_of([&] { w->clone_last_video_frame(); }), "(no failure)");
    EXPECT_NE(message_of([&] { w->close(); }), "(no failure)");
  }
  {  // an in-place sound write: its seek flushes the buffered block and fails
    auto w = open_writer("/dev/full", {25, 1});
    w->set_audio_tracks_properties(1, 1000, 16, 1, false, ZAUDIO_MAPPING_DEFAULT);
    const std::vector<unsigned char> sound = sound_bytes(2 * 1001, 5);
    EXPECT_NE(message_of([&] { w->add_audio_interleaved_for_track(sound.data(), 1001, 0); }),
              "(no failure)");
    EXPECT_TRUE(w->is_failed());
    const std::vector<unsigned char> fr = frame_bytes(0);
    EXPECT_NE(message_of([&] { w->add_video_chunk(fr.data(), 10); }), "(no failure)");
  }
}

TEST(MovWriter, FailedMoovLeavesTheWriterFailed) {
  const std::string path = temp_path("no_frames.mov");
  auto w = open_writer(path, {25, 1});
  EXPECT_EQ(message_of([&] { w->close(); }), "STBL : Duration 0 for the file");
  EXPECT_TRUE(w->is_failed());
  const std::vector<unsigned char> fr = frame_bytes(0);
  EXPECT_EQ(message_of([&] { w->add_video_chunk(fr.data(), 10); }),
            "Movie writer unusable after an earlier failure : STBL : Duration 0 for the file");
}
