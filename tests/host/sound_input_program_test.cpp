// WAV sound input through zelvo-render, read back from the movie by ffprobe and ffmpeg.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>

#include "tests/host/program_runner.h"
#include "tests/host/wav_bytes.h"

namespace {

using ztest::Bytes;

// 10 frames at 25 fps: the movie lasts 0.4 s.
const char* const kMovie = "--size 16x16 --frames 10 --fps 25";

Bytes noise(size_t bytes, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(bytes);
  for (auto& v : b) v = static_cast<unsigned char>(rng());
  return b;
}

// Float samples in -1..1, so any decoder keeps them as they are.
Bytes float_noise(size_t samples, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  Bytes b(samples * 4);
  for (size_t i = 0; i < samples; ++i) {
    const float f = u(rng);
    memcpy(&b[i * 4], &f, 4);
  }
  return b;
}

void write_file(const std::string& path, const Bytes& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  fclose(f);
}

// The movie's sound decoded by ffmpeg in `format` (s16le, u8, f32le).
Bytes decoded_sound(const std::string& movie, const char* format) {
  const std::string out = ztest::shell_output("ffmpeg -v error -i '" + movie + "' -map 0:a -f " +
                                              format + " -");
  return Bytes(out.begin(), out.end());
}

// Each sample format, from a file and from a pipe: the movie has the WAV's rate, channels and
// exactly its samples, and nothing is noted (the sound is as long as the movie).
TEST(SoundInputProgram, WavRendersWithItsFormatAndExactSamples) {
  const struct {
    const char* what;
    unsigned tag, sub, channels, bits;
    uint32_t rate;
    const char* codec;
    const char* decode_as;
    bool pipe;
  } cases[] = {
      {"s16 stereo 44.1 kHz", 1, 0, 2, 16, 44100, "pcm_s16le", "s16le", false},
      {"s16 stereo 44.1 kHz, piped", 1, 0, 2, 16, 44100, "pcm_s16le", "s16le", true},
      {"u8 mono 22.05 kHz", 1, 0, 1, 8, 22050, "pcm_u8", "u8", false},
      {"f32 stereo 48 kHz, extensible", 0, 3, 2, 32, 48000, "pcm_f32le", "f32le", false},
      {"s16 mono 8 kHz, extensible, piped", 0, 1, 1, 16, 8000, "pcm_s16le", "s16le", true},
  };
  for (const auto& c : cases) {
    ztest::ScratchDir dir;
    const size_t samples = c.rate * 4 / 10 * c.channels;  // 0.4 s
    const Bytes data = c.bits == 32 ? float_noise(samples, c.rate) : noise(samples * c.bits / 8, c.rate);
    const std::string wav = dir / "in.wav", movie = dir / "out.mov";
    write_file(wav, ztest::wav_file(c.tag ? c.tag : 1, c.channels, c.rate, c.bits, data, c.sub));
    const ztest::Run r =
        c.pipe ? ztest::run_render(std::string(kMovie) + " --audio-input - '" + movie + "'",
                                   "cat '" + wav + "' |")
               : ztest::run_render(std::string(kMovie) + " --audio-input '" + wav + "' '" + movie + "'");
    ASSERT_EQ(r.status, 0) << c.what << "\n" << ztest::excerpt(r.out);
    EXPECT_EQ(r.out.find("warning"), std::string::npos) << c.what << "\n" << ztest::excerpt(r.out);
    EXPECT_EQ(ztest::probe(movie, "a", "stream=codec_name,sample_rate,channels"),
              std::string(c.codec) + "," + std::to_string(c.rate) + "," + std::to_string(c.channels))
        << c.what;
    EXPECT_TRUE(decoded_sound(movie, c.decode_as) == data) << c.what;
  }
}

// Refused before any file: a WAV the host cannot take, or one that disagrees with an option.
TEST(SoundInputProgram, RefusesBeforeAnyFile) {
  const Bytes s16 = ztest::wav_file(1, 2, 44100, 16, noise(400, 1));
  const struct {
    const char* what;
    Bytes wav;
    const char* options;
    const char* message;
  } cases[] = {
      {"24-bit", ztest::wav_file(1, 2, 48000, 24, noise(600, 2)), "",
       "is a WAV file the host cannot use: its samples are 24-bit PCM"},
      {"5.1", ztest::wav_file(1, 6, 48000, 16, noise(600, 2)), "", "it has 6 channels"},
      {"truncated header", Bytes(s16.begin(), s16.begin() + 30), "", "ends inside its fmt chunk"},
      {"another rate", s16, "--sample-rate 48000", "at 44100 Hz, but --sample-rate 48000 was given"},
      {"other channels", s16, "--audio mono", "in stereo, but --audio mono was given"},
      {"another format", s16, "--sample-format f32", "of s16 samples, but --sample-format f32"},
  };
  for (const auto& c : cases) {
    ztest::ScratchDir dir;
    const std::string wav = dir / "in.wav", movie = dir / "out.mov";
    write_file(wav, c.wav);
    const ztest::Run r = ztest::run_render(std::string(kMovie) + " " + c.options +
                                           " --audio-input '" + wav + "' '" + movie + "'");
    EXPECT_EQ(r.status, 2) << c.what << "\n" << ztest::excerpt(r.out);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.what << "\n" << ztest::excerpt(r.out);
    EXPECT_FALSE(ztest::exists(movie)) << c.what;
  }
  // Sound that ends before its first byte, from a pipe or a device, is refused as an empty file.
  ztest::ScratchDir dir;
  const std::string movie = dir / "out.mov";
  for (const char* source : {"- < /dev/null", "/dev/null", "- <&-"}) {
    const ztest::Run r =
        ztest::run_render(std::string(kMovie) + " '" + movie + "' --audio-input " + source);
    EXPECT_EQ(r.status, 2) << source << "\n" << ztest::excerpt(r.out);
    EXPECT_FALSE(ztest::exists(movie)) << source;
  }
}

// Sound shorter than the movie is padded with silence, longer is cut; either is noted with how
// much, from a file (where the rest is known) and from a pipe.
TEST(SoundInputProgram, ShortAndLongSoundAreNoted) {
  const struct {
    const char* what;
    size_t samples;  // stereo s16 at 44100 Hz; the movie holds 17640
    bool pipe, raw;
    const char* note;
  } cases[] = {
      {"short", 13230, false, false,
       "ends 4410 samples (0.1 s) before the movie: padded with 0.1 s of silence"},
      {"short, piped", 13230, true, false, "padded with 0.1 s of silence"},
      {"long", 22050, false, false, "holds 4410 samples (0.1 s) more than the movie: the rest is not used"},
      {"long, piped", 22050, true, false, "goes on past the end of the movie: the rest is not used"},
      {"long raw", 22050, false, true, "holds 4410 samples (0.1 s) more than the movie"},
      {"short raw, piped", 13230, true, true, "padded with 0.1 s of silence"},
  };
  for (const auto& c : cases) {
    ztest::ScratchDir dir;
    const Bytes data = noise(c.samples * 4, 3);
    const std::string in = dir / "in", movie = dir / "out.mov";
    write_file(in, c.raw ? data : ztest::wav_file(1, 2, 44100, 16, data));
    const std::string args = std::string(kMovie) + (c.raw ? " --sample-rate 44100" : "") +
                             " --audio-input " + (c.pipe ? "-" : "'" + in + "'") + " '" + movie + "'";
    const ztest::Run r = ztest::run_render(args, c.pipe ? "cat '" + in + "' |" : "");
    ASSERT_EQ(r.status, 0) << c.what << "\n" << ztest::excerpt(r.out);
    EXPECT_NE(r.out.find("zelvo-render: warning: the audio input"), std::string::npos) << c.what;
    EXPECT_NE(r.out.find(c.note), std::string::npos) << c.what << "\n" << ztest::excerpt(r.out);
    // The movie holds the sound's start, then silence where it ran out.
    Bytes expected(17640 * 4, 0);
    memcpy(expected.data(), data.data(), std::min(data.size(), expected.size()));
    EXPECT_TRUE(decoded_sound(movie, "s16le") == expected) << c.what;
  }
}

}  // namespace
