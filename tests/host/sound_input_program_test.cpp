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

// At 1000/1001 rates a frame's share of the sound is not whole: the host hands over the shares
// rounded down, then the last samples. The movie's sound ends with the input's real last samples
// (not silence), from a file or a pipe, WAV or raw, and nothing is said about the length.
TEST(SoundInputProgram, LastSamplesAtFractionalRatesAreHandedOver) {
  const struct {
    const char* what;
    const char* fps;
    int frames;
    uint32_t rate;
    size_t samples;  // the movie's: frames / fps * rate, rounded; one more than the shares
    bool pipe, raw;
  } cases[] = {
      {"29.97 fps, 48 kHz", "30000/1001", 3, 48000, 4805, false, false},
      {"29.97 fps, 48 kHz, piped", "30000/1001", 3, 48000, 4805, true, false},
      {"29.97 fps, 44.1 kHz, raw", "30000/1001", 10, 44100, 14715, false, true},
      {"23.976 fps, 44.1 kHz, raw, piped", "24000/1001", 5, 44100, 9197, true, true},
  };
  for (const auto& c : cases) {
    ztest::ScratchDir dir;
    // Stereo s16; the last samples are a pattern far from silence.
    Bytes data = noise(c.samples * 4, 7);
    for (size_t i = 0; i < 16; ++i) {
      data[data.size() - 2 - 2 * i] = static_cast<unsigned char>(0x10 + i);
      data[data.size() - 1 - 2 * i] = 0x40;
    }
    const std::string in = dir / "in", movie = dir / "out.mov";
    write_file(in, c.raw ? data : ztest::wav_file(1, 2, c.rate, 16, data));
    const std::string args = "--size 16x16 --frames " + std::to_string(c.frames) + " --fps " +
                             c.fps + (c.raw ? " --sample-rate " + std::to_string(c.rate) : "") +
                             " --audio-input " + (c.pipe ? "-" : "'" + in + "'") + " '" + movie + "'";
    const ztest::Run r = ztest::run_render(args, c.pipe ? "cat '" + in + "' |" : "");
    ASSERT_EQ(r.status, 0) << c.what << "\n" << ztest::excerpt(r.out);
    EXPECT_EQ(r.out.find("warning"), std::string::npos) << c.what << "\n" << ztest::excerpt(r.out);
    const Bytes got = decoded_sound(movie, "s16le");
    EXPECT_EQ(got.size(), data.size()) << c.what;
    EXPECT_TRUE(got == data) << c.what << ": the movie's sound is not the input's";
  }
}

// The highest sound rate is taken, from a WAV or as raw sound; one above it is refused.
TEST(SoundInputProgram, HighestSoundRateIsTaken) {
  const struct {
    const char* what;
    uint32_t rate;
    bool raw;
    int status;
    const char* message;  // for a refusal
  } cases[] = {
      {"WAV at 768000 Hz", 768000, false, 0, ""},
      {"raw at 768000 Hz", 768000, true, 0, ""},
      {"WAV at 768001 Hz", 768001, false, 2,
       "is a WAV file the host cannot use: its sample rate is 768001 Hz; the host takes 1 to "
       "768000 Hz"},
      {"raw at 768001 Hz", 768001, true, 2,
       "invalid value for --sample-rate: '768001' (a whole number from 1 to 768000)"},
  };
  for (const auto& c : cases) {
    ztest::ScratchDir dir;
    const size_t samples = c.rate * 2 / 25;  // 2 frames at 25 fps
    const Bytes data = noise(samples * 4, 9);
    const std::string in = dir / "in", movie = dir / "out.mov";
    write_file(in, c.raw ? data : ztest::wav_file(1, 2, c.rate, 16, data));
    const ztest::Run r = ztest::run_render(
        "--size 16x16 --frames 2" + (c.raw ? " --sample-rate " + std::to_string(c.rate) : "") +
        " --audio-input '" + in + "' '" + movie + "'");
    ASSERT_EQ(r.status, c.status) << c.what << "\n" << ztest::excerpt(r.out);
    if (c.status) {
      EXPECT_NE(r.out.find(c.message), std::string::npos) << c.what << "\n" << ztest::excerpt(r.out);
      EXPECT_FALSE(ztest::exists(movie)) << c.what;
      continue;
    }
    EXPECT_EQ(r.out.find("warning"), std::string::npos) << c.what << "\n" << ztest::excerpt(r.out);
    EXPECT_EQ(ztest::probe(movie, "a", "stream=sample_rate"), std::to_string(c.rate)) << c.what;
    EXPECT_TRUE(decoded_sound(movie, "s16le") == data) << c.what;
  }
}

// Refused before any file: a WAV the host cannot take, or one that disagrees with an option. A
// format the host cannot take is told how to convert it, and the ffmpeg line given does it.
TEST(SoundInputProgram, RefusesBeforeAnyFile) {
  const Bytes s16 = ztest::wav_file(1, 2, 44100, 16, noise(400, 1));
  const std::string convert =
      "; convert it with ffmpeg first: ffmpeg -i in.wav -c:a pcm_s16le out.wav (or -c:a pcm_f32le "
      "for 32-bit float samples)";
  const struct {
    const char* what;
    Bytes wav;
    const char* options;
    std::string message;
    bool converts;  // the message's ffmpeg line makes a WAV the host takes
  } cases[] = {
      {"24-bit", ztest::wav_file(1, 2, 48000, 24, noise(600, 2)), "",
       "is a WAV file the host cannot use: its samples are 24-bit PCM; the host takes 8-bit "
       "unsigned, 16-bit signed or 32-bit float samples" + convert, true},
      {"A-law", ztest::wav_file(6, 1, 8000, 8, noise(3200, 2)), "",
       "is a WAV file the host cannot use: its sound is in format 0x0006 (compressed or unknown); "
       "the host takes PCM or float samples" + convert, true},
      {"extensible, 24-bit", ztest::wav_file(0, 2, 48000, 24, noise(600, 2), 1), "",
       "its samples are 24-bit PCM; the host takes 8-bit unsigned, 16-bit signed or 32-bit float "
       "samples" + convert, true},
      {"5.1", ztest::wav_file(1, 6, 48000, 16, noise(600, 2)), "",
       "it has 6 channels; the host takes mono or stereo; mix it down with ffmpeg first: ffmpeg -i "
       "in.wav -ac 2 out.wav", true},
      {"truncated header", Bytes(s16.begin(), s16.begin() + 30), "", "ends inside its fmt chunk",
       false},
      {"another rate", s16, "--sample-rate 48000", "at 44100 Hz, but --sample-rate 48000 was given",
       false},
      {"other channels", s16, "--audio mono", "in stereo, but --audio mono was given", false},
      {"another format", s16, "--sample-format f32", "of s16 samples, but --sample-format f32",
       false},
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
    if (!c.converts) continue;
    // The line as the message gives it, run in the folder of in.wav.
    const size_t from = r.out.find("ffmpeg -i in.wav"), to = r.out.find("out.wav", from);
    ASSERT_NE(to, std::string::npos) << c.what;
    const std::string line = r.out.substr(from, to + 7 - from);
    int status = -1;
    const std::string said = ztest::shell_output(
        "cd '" + dir.path() + "' && timeout -k 5 60 ffmpeg -v error -nostdin " + line.substr(7) +
            " 2>&1",
        &status);
    ASSERT_EQ(status, 0) << c.what << ": " << line << "\n" << ztest::excerpt(said);
    const ztest::Run converted = ztest::run_render(std::string(kMovie) + " --audio-input '" +
                                                   (dir / "out.wav") + "' '" + movie + "'");
    EXPECT_EQ(converted.status, 0) << c.what << ": after " << line << "\n"
                                   << ztest::excerpt(converted.out);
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
