// Debian's ffprobe and ffmpeg as real readers of our movies: codec tags, frame counts,
// durations, packet offsets, a clean decode of real Hap frames, and the sound decoded back.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <utility>

#include "VIDEO/mov_writer_hl.h"
#include "movie_fixture.h"
#include "tests/excerpt.h"
#include "tests/time_limit.h"

namespace {

using movie_test::sound_bytes;
using movie_test::temp_path;

// Outcome of one shell command. The status starts at -1, so a result that was not filled in cannot
// pass for the exit status 0 the decode checks ask for.
struct Command_Result {
  int status = -1;
  std::string out;
};

Command_Result run(const std::string& cmd) {
  ztest::Limited ran = ztest::run_limited(cmd);
  Command_Result r;
  // The status is read while `ran` is still whole; only then is its output moved out, which avoids
  // copying several hundred kilobytes of decoded sound.
  r.status = ran.status();
  r.out = std::move(ran.out);
  return r;
}

// ffprobe's own output is discarded and echo runs only if ffprobe exits with 0, so the output is
// exactly "y\n" or the tools count as absent.
bool have_ffmpeg() { return run("ffprobe -version >/dev/null 2>&1 && echo y").out == "y\n"; }

// A real Hap1 frame: a 4-byte section header (24-bit LE length, 0xAB = uncompressed DXT1),
// then width/4 x height/4 DXT1 blocks. Any 8 bytes are a valid DXT1 block.
std::vector<unsigned char> hap1_frame(unsigned int width, unsigned int height, uint32_t seed) {
  // The length leaves out the 4 header bytes and must stay below 2^24. For 64 x 32 it is 16 * 8 *
  // 8 = 1024 = 0x000400, so the header reads 00 04 00 AB and the frame has 1028 bytes. Width and
  // height should be multiples of 4, as the divisions drop any remainder.
  const uint32_t len = (width / 4) * (height / 4) * 8;
  std::vector<unsigned char> f = {static_cast<unsigned char>(len), static_cast<unsigned char>(len >> 8),
                                  static_cast<unsigned char>(len >> 16), 0xAB};
  const std::vector<unsigned char> blocks = sound_bytes(len, seed);
  f.insert(f.end(), blocks.begin(), blocks.end());
  return f;
}

// key=value lines of one ffprobe section per stream, in stream order.
std::vector<std::map<std::string, std::string>> probe_streams(const std::string& path) {
  // If ffprobe fails, no section is printed and the result is empty; callers notice by the stream
  // count, since the status is not passed on.
  const Command_Result r = run("ffprobe -v error -show_entries "
                    "stream=codec_type,codec_name,codec_tag_string,nb_frames,duration_ts,time_base,"
                    "sample_rate,channels,sample_fmt:stream_tags=timecode "
                    "-of default=noprint_wrappers=0 '" + path + "'");
  std::vector<std::map<std::string, std::string>> streams;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    // The wrapper lines are what separates the streams, hence noprint_wrappers=0 above. Each
    // opening line starts a new map that the following keys go into.
    if (line == "[STREAM]") streams.emplace_back();
    const size_t eq = line.find('=');
    // Lines without '=', such as the wrappers, and anything before the first section are skipped.
    // The split is at the first '=', so a value may itself contain one.
    if (eq != std::string::npos && !streams.empty())
      streams.back()[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return streams;
}

// One sound format: what the writer is given, and what ffprobe and ffmpeg must report for it.
struct Sound {
  unsigned int rate;
  unsigned short bits;
  unsigned int channels;
  const char* tag;         // sample description type
  const char* codec;       // ffmpeg's decoder
  const char* raw_format;  // ffmpeg output format matching the stored samples
  // Byte that fills silent samples: 0x80 is the midpoint of unsigned 8-bit sound, while signed
  // formats use 0.
  unsigned char silence;
};

}  // namespace

// Each case writes a movie whose sound is shorter than its video, then has it probed, its packets
// located, and its sound decoded and compared byte by byte.
TEST(FfmpegClient, ProbesDecodesAndReadsSoundBack) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffprobe/ffmpeg not installed";
  struct Case {
    ZRational fps;
    unsigned int frames;
    Sound sound;
  };
  const Case cases[] = {
      {{25, 1}, 60, {48000, 16, 2, "sowt", "pcm_s16le", "s16le", 0x00}},
      {{30000, 1001}, 75, {44100, 24, 2, "in24", "pcm_s24le", "s24le", 0x00}},
      {{24000, 1001}, 50, {22050, 8, 1, "raw ", "pcm_u8", "u8", 0x80}},
      // Version 2 "lpcm": 8-bit samples must come out unsigned, as they were stored.
      {{25, 1}, 40, {96000, 8, 1, "lpcm", "pcm_u8", "u8", 0x80}},
      {{25, 1}, 40, {96000, 16, 2, "lpcm", "pcm_s16le", "s16le", 0x00}},
  };
  const unsigned int width = 64, height = 32;
  int index = 0;
  for (const Case& c : cases) {
    const std::string path = temp_path("ffmpeg_" + std::to_string(index++) + ".mov");
    SCOPED_TRACE(path);
    const unsigned int bpf = c.sound.bits / 8 * c.sound.channels;
    const double seconds = c.frames * double(c.fps.den) / c.fps.num;
    // The sound must last as long as the video, rounded to the nearest sample: 75 frames at
    // 30000/1001 take 2.5025 s, and 2.5025 * 44100 = 110360.25 gives 110360.
    const uint64_t expected = uint64_t(std::llround(seconds * c.sound.rate));
    // Only two thirds of the sound is supplied, so the rest has to come from the writer. The
    // division precedes the multiplication by bpf to keep whole sample frames: 115200 * 2 / 3 =
    // 76800, times 4 is 307200 bytes.
    const std::vector<unsigned char> sound = sound_bytes(size_t(expected * 2 / 3) * bpf, 11);
    std::vector<uint64_t> sizes;
    {
      Mov_Writer_Video w(path.c_str(), width, height, 24, c.fps, "Hap1", 0, 1.0f, true, 90, false);
      w.set_audio_tracks_properties(1, c.sound.rate, c.sound.bits, c.sound.channels, false,
                                    ZAUDIO_MAPPING_DEFAULT);
      // All the sound goes in before the first frame, when the length of the video is not yet
      // known.
      w.add_audio_interleaved_for_track(sound.data(), sound.size() / bpf, 0);
      for (unsigned int i = 0; i < c.frames; ++i) {
        const std::vector<unsigned char> f = hap1_frame(width, height, i);
        w.add_video_chunk(f.data(), static_cast<unsigned int>(f.size()));
        sizes.push_back(f.size());
      }
      w.close();
    }

    const auto streams = probe_streams(path);
    // Fatal on mismatch, because streams 0 to 2 are indexed below as video, sound and timecode.
    ASSERT_EQ(streams.size(), 3u);
    const std::map<std::string, std::string>& v = streams[0];
    EXPECT_EQ(v.at("codec_name"), "hap");
    EXPECT_EQ(v.at("codec_tag_string"), "Hap1");
    EXPECT_EQ(v.at("nb_frames"), std::to_string(c.frames));
    EXPECT_EQ(v.at("time_base"), "1/" + std::to_string(c.fps.num));
    // One tick is 1/num second and a frame lasts den ticks: 75 frames at 30000/1001 make 75075.
    EXPECT_EQ(v.at("duration_ts"), std::to_string(uint64_t(c.frames) * c.fps.den));
    const std::map<std::string, std::string>& a = streams[1];
    EXPECT_EQ(a.at("codec_tag_string"), c.sound.tag);
    EXPECT_EQ(a.at("codec_name"), c.sound.codec);
    EXPECT_EQ(a.at("sample_rate"), std::to_string(c.sound.rate));
    EXPECT_EQ(a.at("channels"), std::to_string(c.sound.channels));
    // Counted in samples and including the added silence, not just the samples supplied.
    EXPECT_EQ(a.at("duration_ts"), std::to_string(expected));
    EXPECT_EQ(streams[2].at("codec_tag_string"), "tmcd");

    // Packets where we put them.
    mov_walk::File f(path);
    // The expected positions come from our own walker's reading of the sample tables, the sizes
    // from the frames as they were submitted.
    const mov_walk::Track vt = mov_walk::read_tracks(f.moov())[0];
    const Command_Result packets = run("ffprobe -v error -select_streams v:0 -show_entries packet=pos,size "
                            "-of csv=p=0 '" + path + "'");
    std::ostringstream want;
    for (size_t i = 0; i < vt.samples.size(); ++i)
      want << vt.samples[i].first << "," << sizes[i] << "\n";
    std::istringstream got_lines(packets.out);
    std::ostringstream got;
    for (std::string line; std::getline(got_lines, line);) {
      const size_t comma = line.find(',');  // ffprobe prints size first, then pos
      // Puts position before size to match `want`. A line without a comma would be printed twice
      // over, since npos + 1 is 0, and so fail the comparison.
      got << line.substr(comma + 1) << "," << line.substr(0, comma) << "\n";
    }
    EXPECT_EQ(ztest::first_difference(got.str(), want.str()), "");

    // A strict decode of every stream.
    const Command_Result decode = run("ffmpeg -nostdin -v error -xerror -i '" + path + "' -f null - 2>&1");
    // With -xerror an error ends the run with a failing status, and at -v error a good decode
    // prints nothing. Both are checked, with stderr folded into the output.
    EXPECT_EQ(decode.status, 0) << ztest::excerpt(decode.out);
    EXPECT_EQ(ztest::excerpt(decode.out), "");

    // The sound as a real client decodes it: input, then silence up to the video's length.
    const Command_Result pcm = run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:0 -f " +
                        c.sound.raw_format + " -");
    // Starts as silence throughout and is then overwritten from the front, which leaves the tail
    // silent: in the first case 307200 bytes of input and 153600 of silence.
    std::string wanted(expected * bpf, static_cast<char>(c.sound.silence));
    std::copy(sound.begin(), sound.end(), wanted.begin());
    // Must be fatal: the scan below indexes both strings up to the same length.
    ASSERT_EQ(pcm.out.size(), wanted.size());
    // Scanning for the first difference reports one offset instead of dumping two large binary
    // strings; reaching the end means they are equal.
    size_t first_bad = 0;
    while (first_bad < wanted.size() && pcm.out[first_bad] == wanted[first_bad]) ++first_bad;
    EXPECT_EQ(first_bad, wanted.size()) << "decoded sound differs from byte " << first_bad;
  }
}

TEST(FfmpegClient, TimecodeAndPixelAspectRatio) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffprobe/ffmpeg not installed";
  const std::string path = temp_path("ffmpeg_tc.mov");
  {
    // 720 * 1.0926 is about 786.7, which the writer turns into a display width of 788; 788/720
    // reduces to 197:180. The start of 3600 frames at 25 a second is 144 s, hence 00:02:24:00.
    Mov_Writer_Video w(path.c_str(), 720, 576, 24, ZRational{25, 1}, "Hap1", 0, 1.0926f, true,
                       3600, false);
    const std::vector<unsigned char> f = hap1_frame(720, 576, 1);
    for (int i = 0; i < 5; ++i) w.add_video_chunk(f.data(), static_cast<unsigned int>(f.size()));
    w.close();
  }
  const Command_Result r = run("ffprobe -v error -select_streams v:0 -show_entries "
                    "stream=sample_aspect_ratio:stream_tags=timecode -of default=noprint_wrappers=1 '" +
                    path + "'");
  EXPECT_NE(r.out.find("sample_aspect_ratio=197:180"), std::string::npos)
      << ztest::excerpt(r.out);  // 788/720
  EXPECT_NE(r.out.find("TAG:timecode=00:02:24:00"), std::string::npos) << ztest::excerpt(r.out);
  const Command_Result decode = run("ffmpeg -nostdin -v error -xerror -i '" + path + "' -f null - 2>&1");
  EXPECT_EQ(decode.status, 0) << ztest::excerpt(decode.out);
  EXPECT_EQ(ztest::excerpt(decode.out), "");
}
