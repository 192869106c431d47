// Whole renders through the real module, read back by Debian's ffmpeg as an independent reader.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "host/composition.h"
#include "host/render_job.h"
#include "tests/ae/module_fixture.h"
#include "tests/time_limit.h"

namespace {

// The position is the codec number used all through these tests: the file tags, the error bounds,
// the depth table and the test names below keep this same order. These spellings only label
// failures.
const char* const kCodecNames[] = {"Hap", "Hap Alpha", "Hap Q", "Hap Q Alpha", "Hap Alpha-Only",
                                   "Hap R"};

// Callers here leave `status` null: a command that fails shows up as output that does not match
// what the test wants.
std::string run(const std::string& cmd, int* status = nullptr) {
  ztest::Limited r = ztest::run_limited(cmd);
  if (status) *status = r.status();
  // A member of a local is not moved on return by itself; without the move a whole decoded movie
  // would be copied.
  return std::move(r.out);
}

// Returns bare values joined by commas, with the line end stripped so that callers can compare
// whole strings. The path goes to the shell in single quotes, so it must not contain one.
std::string probe(const std::string& path, const std::string& entries, const char* stream = "v") {
  std::string out = run(std::string("ffprobe -v error -select_streams ") + stream +
                        " -show_entries " + entries + " -of csv=p=0 '" + path + "'");
  while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
  return out;
}

// Source frames as the host hands them (packed ARGB, 8 or 16 bits), and as 8-bit ARGB.
struct Source {
  int width, height;
  // True for 16 bits a channel, 8 bytes a pixel in `packed`; false for 8 bits, 4 bytes a pixel.
  bool deep;
  std::vector<std::vector<unsigned char>> packed;  // what goes to --input
  std::vector<std::vector<unsigned char>> argb8;   // the same, reduced to 8 bits
};

// Each frame is drawn once and kept in both forms, so the file given to the render and the
// reference for the comparison come from the same pixels.
Source make_source(int width, int height, bool deep, int frames) {
  Source s{width, height, deep, {}, {}};
  const long pixel = deep ? 8 : 4;
  for (int f = 0; f < frames; ++f) {
    std::vector<unsigned char> px(static_cast<size_t>(width) * height * pixel);
    zhost::render_composition(f, width, height, deep, px.data(), width * pixel);
    std::vector<unsigned char> p8(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < p8.size(); ++i) {
      if (deep) {
        // Here `i` counts channels, not bytes: channel i sits at bytes 2i and 2i + 1, low byte
        // first.
        const unsigned v = px[2 * i] | (px[2 * i + 1] << 8);
        // Full scale is 32768, not 65535. Adding half of it rounds to nearest: 16384 gives
        // (4177920 + 16384) / 32768 = 128, and 32768 gives 255.
        p8[i] = static_cast<unsigned char>((v * 255 + 16384) / 32768);
      } else {
        p8[i] = px[i];
      }
    }
    s.packed.push_back(std::move(px));
    s.argb8.push_back(std::move(p8));
  }
  return s;
}

// Frames lie back to back with no header, so a reader needs the size and depth from the settings.
// The path is returned so that the call can fill `input` directly.
std::string write_source(const Source& s, const std::string& path) {
  FILE* f = fopen(path.c_str(), "wb");
  for (const auto& px : s.packed) fwrite(px.data(), 1, px.size(), f);
  fclose(f);
  return path;
}

// Decoded RGBA frames.
std::vector<std::vector<unsigned char>> decode(const std::string& movie, int width, int height) {
  std::string raw = run("ffmpeg -v error -i '" + movie + "' -f rawvideo -pix_fmt rgba -");
  const size_t frame = static_cast<size_t>(width) * height * 4;
  std::vector<std::vector<unsigned char>> frames;
  // Raw video has no separators, so frames are cut by size alone. A partial frame at the end is
  // dropped, which is why callers check the count before they index.
  for (size_t off = 0; off + frame <= raw.size(); off += frame)
    frames.emplace_back(raw.begin() + off, raw.begin() + off + frame);
  return frames;
}

// Mean absolute error over the channels the codec keeps.
double frame_error(const std::vector<unsigned char>& argb, const std::vector<unsigned char>& rgba,
                   int codec, bool opaque = true) {
  // The source is ARGB and the decoded frame RGBA, hence the different offsets for the same
  // channel. `opaque` matters to codec 4 alone.
  const size_t pixels = argb.size() / 4;
  double sum = 0;
  long n = 0;
  for (size_t i = 0; i < pixels; ++i) {
    const unsigned char* s = &argb[4 * i];
    const unsigned char* d = &rgba[4 * i];
    if (codec == 4) {  // alpha only: the source's luma when opaque, else its alpha
      // An opaque source of 255, 30, 60, 90 should decode to (30 + 60 + 90) / 3 = 60. Only the
      // first decoded channel is compared.
      const int want = opaque ? (s[1] + s[2] + s[3]) / 3 : s[0];  // luma: the channels' mean
      sum += abs(want - d[0]);
      ++n;
      continue;
    }
    for (int c = 0; c < 3; ++c) sum += abs(s[1 + c] - d[c]);
    // `n` counts channel values rather than pixels, so results with and without alpha stay on the
    // same scale of 8-bit levels.
    n += 3;
    if (codec == 1 || codec == 3) {
      sum += abs(s[0] - d[3]);
      ++n;
    }
  }
  return sum / n;
}

// Every render gets a fresh host, so what one leaves behind cannot reach the next. A failed load
// returns its error in `message` without rendering.
zhost::RenderResult render_with_module(const zhost::RenderSettings& s) {
  zhost::AeHost host;
  std::string error;
  if (host.load_plugin(ztest::plugin_path(), &error) != A_Err_NONE) {
    zhost::RenderResult r;
    r.message = error;
    return r;
  }
  zhost::RenderResult r = zhost::run_render(host, s);
  // These hold after a failed render too: the plug-in must have given back every lock, suite and
  // handle. They do not stop the test, so the caller still sees the result.
  EXPECT_EQ(host.locks_held(), 0);
  EXPECT_EQ(host.suites_held(), 0);
  EXPECT_EQ(host.live_handles(), 0u);
  EXPECT_TRUE(host.misuses().empty());
  return r;
}

struct CodecCase {
  int codec;
  // Bits a pixel: 24 and 48 are treated as opaque, 32 and 64 as having alpha; 48 and 64 use 16
  // bits a channel.
  int depth;
  bool snappy;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// `CodecCase`; otherwise failures would print the raw bytes of the struct.
void PrintTo(const CodecCase& c, std::ostream* os) {
  *os << "codec " << c.codec << ", depth " << c.depth << (c.snappy ? ", Snappy" : ", plain");
}

// GoogleTest accepts only letters, digits and underscores here, and names must be unique, hence
// ids without the spaces and hyphens of `kCodecNames`. Codec 3 at depth 64 with Snappy becomes
// HapQAlpha_64_Snappy.
std::string case_name(const testing::TestParamInfo<CodecCase>& info) {
  static const char* const ids[] = {"Hap", "HapAlpha", "HapQ", "HapQAlpha", "HapAlphaOnly", "HapR"};
  return std::string(ids[info.param.codec]) + "_" + std::to_string(info.param.depth) +
         (info.param.snappy ? "_Snappy" : "_Plain");
}

class EveryCodec : public testing::TestWithParam<CodecCase> {};

// Each codec at 8 and 16 bits, with and without Snappy, decodes back to its source.
TEST_P(EveryCodec, DecodesBackToItsSource) {
  const CodecCase c = GetParam();
  // The 0 is a placeholder for the parameter's index, which `case_name` does not read.
  const std::string dir = ztest::scratch_dir("codec_" + case_name({c, 0}));
  const int width = 70, height = 46, frames = 5;  // partial edge blocks on both axes
  const bool deep = c.depth == 48 || c.depth == 64;
  Source src = make_source(width, height, deep, frames);

  zhost::RenderSettings s;
  s.output = dir + "/out.mov";
  s.codec = c.codec;
  s.quality = 1;
  s.snappy = c.snappy;
  s.chunks = 3;
  s.width = width;
  s.height = height;
  s.depth = c.depth;
  s.input = write_source(src, dir + "/in.raw");
  zhost::RenderResult r = render_with_module(s);
  ASSERT_TRUE(r.ok) << r.message;
  // `frames` was never set in the settings, so this count has to come from the length of the input
  // file.
  EXPECT_EQ(r.frames, frames);

  const char* tags[] = {"Hap1", "Hap5", "HapY", "HapM", "HapA", "Hap7"};
  // The movie must state the true 70x46, not the 72x48 that whole 4x4 blocks cover.
  EXPECT_EQ(probe(s.output, "stream=codec_tag_string,width,height,nb_frames"),
            std::string(tags[c.codec]) + "," + std::to_string(width) + "," +
                std::to_string(height) + "," + std::to_string(frames));
  // For this codec the test ends with the render and the stream fields. Leaving here also keeps
  // the index within `bound`, which has entries for codecs 0 to 4 only.
  if (c.codec == 5) return;  // ffmpeg has no Hap R decoder

  auto decoded = decode(s.output, width, height);
  ASSERT_EQ(decoded.size(), static_cast<size_t>(frames));
  // Stated bounds, in 8-bit levels of mean absolute error, for this composition at Fast.
  const double bound[] = {6.0, 6.0, 4.0, 4.0, 3.0};
  for (int f = 0; f < frames; ++f) {
    // Depths 24 and 48 have no alpha to compare, so codec 4, which runs at just those depths, is
    // measured against the mean of the colour channels.
    const double e = frame_error(src.argb8[f], decoded[f], c.codec, c.depth == 24 || c.depth == 48);
    EXPECT_LT(e, bound[c.codec]) << kCodecNames[c.codec] << " frame " << f;
  }
}

std::vector<CodecCase> all_cases() {
  std::vector<CodecCase> v;
  // One row per codec: its 8-bit depth, then its 16-bit depth. With Snappy off and on, that makes
  // 6 x 2 x 2 = 24 cases.
  const int depths[6][2] = {{24, 48}, {32, 64}, {24, 48}, {32, 64}, {24, 48}, {32, 64}};
  for (int codec = 0; codec < 6; ++codec)
    for (int d = 0; d < 2; ++d)
      for (bool snappy : {false, true}) v.push_back({codec, depths[codec][d], snappy});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Renders, EveryCodec, testing::ValuesIn(all_cases()), case_name);

// With frame threading on, many workers finish out of order; the movie keeps submission order.
TEST(Renders, FrameOrderWithThreadingOn) {
  const std::string dir = ztest::scratch_dir("order");
  const int width = 128, height = 64, frames = 40;
  Source src = make_source(width, height, false, frames);
  zhost::RenderSettings s;
  s.output = dir + "/out.mov";
  s.codec = 0;
  s.quality = 1;
  s.threading = 1;
  s.width = width;
  s.height = height;
  s.input = write_source(src, dir + "/in.raw");
  zhost::RenderResult r = render_with_module(s);
  ASSERT_TRUE(r.ok) << r.message;
  auto decoded = decode(s.output, width, height);
  ASSERT_EQ(decoded.size(), static_cast<size_t>(frames));
  for (int f = 0; f < frames; ++f) {
    // Every decoded frame must be nearer to its own source than to the other 39, so two swapped
    // frames fail without any fixed error bound. The strict comparison relies on the composition
    // differing from frame to frame.
    const double own = frame_error(src.argb8[f], decoded[f], 0);
    for (int g = 0; g < frames; ++g) {
      if (g == f) continue;
      EXPECT_LT(own, frame_error(src.argb8[g], decoded[f], 0)) << "frame " << f << " vs " << g;
    }
  }
}

// The sound given is in the movie byte for byte in every sample format the plug-in stores,
// padded with silence to the video's length.
TEST(Renders, AudioBytesExactAndPaddedToTheVideo) {
  struct Case {
    int channels;
    int rate;
    int frames;
    uint32_t fps_num, fps_den;
    size_t given;  // sample frames of sound given
    int sample_size;
    int encoding;
    const char* ffmpeg_format;
    // Unsigned 8-bit sound rests at its midpoint, 0x80; for signed integers and floats silence is
    // all zero bytes.
    char silence;
  } cases[] = {{2, 48000, 12, 25, 1, 7001, 2, AEIO_E_SIGNED_PCM, "s16le", 0},
               {1, 44100, 9, 30000, 1001, 50000, 2, AEIO_E_SIGNED_PCM, "s16le", 0},
               {2, 22050, 6, 25, 1, 3001, 1, AEIO_E_UNSIGNED_PCM, "u8", '\x80'},
               {1, 48000, 7, 24, 1, 9000, 4, AEIO_E_SIGNED_FLOAT, "f32le", 0}};
  for (const Case& c : cases) {
    const std::string name = std::string(c.ffmpeg_format) + "_" + std::to_string(c.channels);
    const std::string dir = ztest::scratch_dir("audio_" + name);
    // A seed fixed per case makes a failure repeatable.
    std::mt19937 rng(1234 + c.channels + c.sample_size);
    std::vector<unsigned char> sound(c.given * c.channels * c.sample_size);
    if (c.sample_size == 4) {
      // Floats are drawn as numbers because random bytes could form NaNs or infinities; in the
      // integer formats any byte pattern is a valid sample.
      std::uniform_real_distribution<float> level(-1.0f, 1.0f);
      for (size_t i = 0; i < sound.size(); i += 4) {
        const float v = level(rng);
        memcpy(&sound[i], &v, 4);
      }
    } else {
      for (unsigned char& v : sound) v = static_cast<unsigned char>(rng());
    }
    const std::string audio = dir + "/in.pcm";
    FILE* f = fopen(audio.c_str(), "wb");
    fwrite(sound.data(), 1, sound.size(), f);
    fclose(f);

    zhost::RenderSettings s;
    s.output = dir + "/out.mov";
    s.quality = 1;
    s.width = 32;
    s.height = 32;
    s.frames = c.frames;
    s.fps_num = c.fps_num;
    s.fps_den = c.fps_den;
    s.audio_channels = c.channels;
    s.audio_input = audio;
    s.sample_rate = c.rate;
    s.sample_size = c.sample_size;
    s.sound_encoding = c.encoding;
    zhost::RenderResult r = render_with_module(s);
    ASSERT_TRUE(r.ok) << name << ": " << r.message;

    // The video's length in samples, as the movie's own time base gives it.
    const uint64_t video_samples = static_cast<uint64_t>(c.frames) * c.rate * c.fps_den / c.fps_num;
    const size_t frame_bytes = static_cast<size_t>(c.channels) * c.sample_size;
    // Sound beyond the video is cut and shorter sound is padded. The first case has 12 x 48000 /
    // 25 = 23040 sample frames, so 7001 are kept and 16039 are silence; the second has room for
    // 13243 of its 50000.
    const size_t kept = std::min<size_t>(c.given, video_samples);
    std::string want(reinterpret_cast<const char*>(sound.data()), kept * frame_bytes);
    want.resize(video_samples * frame_bytes, c.silence);
    // The raw output format matches the stored one, so no conversion or header comes between the
    // movie's bytes and the comparison.
    const std::string got = run("ffmpeg -v error -i '" + s.output + "' -map 0:a -f " +
                                c.ffmpeg_format + " -");
    EXPECT_EQ(got.size(), want.size()) << name;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing the binary sound into the log.
    EXPECT_TRUE(got == want) << name << ": the sound differs";
    EXPECT_EQ(probe(s.output, "stream=sample_rate,channels", "a"),
              std::to_string(c.rate) + "," + std::to_string(c.channels));
  }
}

// The pixel aspect ratio reaches the movie (its display width is kept even).
TEST(Renders, PixelAspectRatio) {
  // The display widths come to 96, 1920 and 48, all even already, so each ratio must come back
  // unchanged. The widths also name the scratch folders and must differ.
  const struct {
    int width, height;
    A_Ratio aspect;
    const char* want;
  } cases[] = {{64, 32, {3, 2}, "3:2"}, {1440, 1080, {4, 3}, "4:3"}, {48, 16, {1, 1}, "1:1"}};
  for (const auto& c : cases) {
    const std::string dir = ztest::scratch_dir("aspect_" + std::to_string(c.width));
    zhost::RenderSettings s;
    s.output = dir + "/out.mov";
    s.quality = 1;
    s.width = c.width;
    s.height = c.height;
    s.frames = 1;
    s.pixel_aspect = c.aspect;
    zhost::RenderResult r = render_with_module(s);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(probe(s.output, "stream=sample_aspect_ratio"), c.want) << c.width;
  }
}

// The rate must read back as the exact fraction, not as a rounded decimal such as 29.97.
TEST(Renders, NtscRateBecomesExact) {
  const std::string dir = ztest::scratch_dir("ntsc");
  zhost::RenderSettings s;
  s.output = dir + "/out.mov";
  s.quality = 1;
  s.width = 32;
  s.height = 32;
  s.frames = 3;
  s.fps_num = 30000;
  s.fps_den = 1001;
  zhost::RenderResult r = render_with_module(s);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(probe(s.output, "stream=r_frame_rate"), "30000/1001");
}

}  // namespace
