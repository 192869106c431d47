// zelvo-decode as a user runs it: movies of every codec rendered by zelvo-render come back as
// raw RGBA that matches ffmpeg's own decode (where ffmpeg has a decoder) and the source (Hap R
// by PSNR); files that are not such movies are refused with a reason (exit 2), write failures and
// movies cut short are exit 1 with a reason (a cut movie gives its whole frames first), damage
// never crashes it, the movie is never its own output, an output file is replaced only by a whole
// result, and a frame table's claims cost no memory.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <math.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/excerpt.h"
#include "tests/host/started_program.h"
#include "tests/sanitizers.h"
#include "tests/time_limit.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void spit(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

struct Outcome {
  int status;  // exit status, -1 when ended by a signal
  std::string out, err;
};

// Runs `sh -c` with $R and $D naming zelvo-render and zelvo-decode; stdout and stderr apart.
Outcome run(const std::string& dir, const std::string& script) {
  const std::string out = dir + "/stdout.txt", err = dir + "/stderr.txt";
  const int st = system(ztest::time_limited("R='" ZELVO_RENDER_PROGRAM "' D='" ZELVO_DECODE_PROGRAM
                                            "'; export R D; ( " + script + " ) >'" + out + "' 2>'" +
                                            err + "'").c_str());
  return Outcome{WIFEXITED(st) ? WEXITSTATUS(st) : -1, slurp(out), slurp(err)};
}

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/zelvo-decode-test-XXXXXX";
    path = mkdtemp(tmpl) ? tmpl : "";
  }
  ~TempDir() {
    if (!path.empty()) system(ztest::time_limited("rm -rf '" + path + "'").c_str());
  }
};

// Smooth colour ramps, soft noise and (with alpha) an alpha ramp: packed ARGB, 8 bits.
std::string make_frames(int width, int height, int frames, bool alpha) {
  std::mt19937 rng(4242);
  std::string px;
  for (int f = 0; f < frames; ++f)
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const int n = static_cast<int>(rng() % 9) - 4;
        auto level = [&](int v) { return static_cast<char>(std::min(255, std::max(0, v + n))); };
        px += alpha ? level(40 + 200 * x / width) : '\xff';
        px += level(20 + 210 * x / width + 5 * f);
        px += level(230 - 200 * y / height);
        px += level(60 + 120 * ((x + y) % 32) / 32);
      }
  return px;
}

// PSNR of decoded RGBA against packed ARGB over R, G, B (and A when asked).
double psnr(const std::string& argb, const std::string& rgba, bool with_alpha) {
  double sum = 0;
  long n = 0;
  for (size_t i = 0; i + 4 <= argb.size() && i + 4 <= rgba.size(); i += 4) {
    for (int c = 0; c < 3; ++c) {
      const double d = static_cast<unsigned char>(argb[i + 1 + c]) - static_cast<unsigned char>(rgba[i + c]);
      sum += d * d;
      ++n;
    }
    if (with_alpha) {
      const double d = static_cast<unsigned char>(argb[i]) - static_cast<unsigned char>(rgba[i + 3]);
      sum += d * d;
      ++n;
    }
  }
  return n && sum > 0 ? 10 * log10(255.0 * 255.0 * n / sum) : 99;
}

// Largest and mean absolute byte difference.
void difference(const std::string& a, const std::string& b, int* largest, double* mean) {
  long sum = 0;
  *largest = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const int d = abs(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]));
    *largest = std::max(*largest, d);
    sum += d;
  }
  *mean = a.empty() ? 0 : static_cast<double>(sum) / a.size();
}

// Names in a folder, sorted.
std::vector<std::string> folder_names(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool has_temporary_file(const std::string& dir) {
  for (const std::string& name : folder_names(dir))
    if (name.find(".zelvo-decode-") != std::string::npos) return true;
  return false;
}

std::string be32(uint64_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}

uint32_t be32_at(const std::string& bytes, size_t at) {
  const auto b = [&](size_t i) { return uint32_t(static_cast<unsigned char>(bytes[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

std::string atom(const char* type, const std::string& payload) {
  return be32(8 + payload.size()) + type + payload;
}

// Sample tables: sizes (one common size, or one each), one run of `per` frames per chunk, chunk
// offsets.
std::string stsz(uint32_t common, uint64_t count, const std::vector<uint32_t>& sizes = {}) {
  std::string t = be32(0) + be32(common) + be32(count);
  for (uint32_t size : sizes) t += be32(size);
  return atom("stsz", t);
}
std::string stsc(uint64_t per) { return atom("stsc", be32(0) + be32(1) + be32(1) + be32(per) + be32(1)); }
std::string stco(uint64_t offset, uint64_t chunks) {
  std::string t = be32(0) + be32(chunks);
  for (uint64_t c = 0; c < chunks; ++c) t += be32(offset);
  return atom("stco", t);
}

// A Hap movie (64x64, or `side` x `side`) whose frame data is `data` followed by a hole, `data_bytes` in all, written
// as a sparse file: a few kilobytes on disk whatever its tables claim. `tables(start)` gives the
// sample tables for frame data that starts at byte `start`. The movie header comes last, as in
// ours, or first (then `data_kept`, when given, cuts the file after that much of the frame data).
void sparse_movie(const std::string& path, uint64_t data_bytes,
                  const std::function<std::string(uint64_t start)>& tables, bool header_first = false,
                  uint64_t data_kept = 0, const std::string& data = "", uint16_t side = 64) {
  const std::string ftyp = atom("ftyp", std::string("qt  \0\0\0\0qt  ", 12));
  auto moov = [&](uint64_t start) {
    std::string entry = std::string("Hap1") + std::string(6, '\0') + std::string("\0\1", 2) +
                        std::string(16, '\0') + be32(uint32_t{side} << 16 | side) + std::string(50, '\0');
    entry = be32(4 + entry.size()) + entry;
    const std::string stbl = atom("stbl", atom("stsd", be32(0) + be32(1) + entry) + tables(start));
    const std::string hdlr = atom("hdlr", be32(0) + "mhlr" + "vide" + std::string(13, '\0'));
    return atom("moov", atom("trak", atom("mdia", hdlr + atom("minf", stbl))));
  };
  const std::string mdat = be32(1) + "mdat" + be32((16 + data_bytes) >> 32) + be32(16 + data_bytes);
  const uint64_t header_bytes = moov(0).size();  // its size does not depend on the offsets
  const uint64_t start = ftyp.size() + (header_first ? header_bytes : 0) + mdat.size();
  std::vector<std::pair<uint64_t, std::string>> parts = {{0, ftyp}, {start - mdat.size(), mdat}, {start, data}};
  parts.push_back({header_first ? ftyp.size() : start + data_bytes, moov(start)});
  const uint64_t whole = start + data_bytes + (header_first ? 0 : header_bytes);
  const uint64_t size = data_kept ? start + data_kept : whole;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
  for (const auto& part : parts) {
    const size_t n = part.first >= size ? 0 : std::min<uint64_t>(part.second.size(), size - part.first);
    ASSERT_EQ(pwrite(fd, part.second.data(), n, static_cast<off_t>(part.first)), static_cast<ssize_t>(n));
  }
  close(fd);
}

// Starts zelvo-decode with these arguments, standard output to /dev/null and standard error to
// `err_path`; it is killed if the test program ends first.
pid_t start_decode(std::vector<std::string> args, const std::string& err_path) {
  args.insert(args.begin(), ZELVO_DECODE_PROGRAM);
  return ztest::start_program(args, ztest::Streams{err_path, -1, nullptr, ""});
}

// A 64x64 movie that shows one frame a million times (every chunk offset the same: 16 GB of
// output), so a decode of it is still running when a test acts on it; or `frames` times. A sparse
// file: `d` holds the one-frame movie it comes from.
void endless_movie(const std::string& d, const std::string& path, uint64_t frames = 1 << 20) {
  ASSERT_EQ(run(d, "\"$R\" --size 64x64 --frames 1 '" + d + "/one.mov' >/dev/null").status, 0);
  const std::string one = slurp(d + "/one.mov");
  const size_t sizes = one.rfind("stsz"), offsets = one.rfind("stco");
  ASSERT_TRUE(sizes != std::string::npos && offsets != std::string::npos);
  const uint32_t size = be32_at(one, sizes + 16), offset = be32_at(one, offsets + 12);
  ASSERT_LE(uint64_t{offset} + size, one.size());
  sparse_movie(path, size, [&](uint64_t start) {
    return stsz(0, frames, std::vector<uint32_t>(frames, size)) + stsc(1) + stco(start, frames);
  }, false, 0, one.substr(offset, size));
  if (::testing::Test::HasFatalFailure()) return;
  Outcome check = run(d, "\"$D\" --size '" + path + "'");
  ASSERT_EQ(check.out, "64x64\n") << ztest::excerpt(check.err);
}

// Waits (up to the child time limit) until zelvo-decode has made its temporary file in `dir`.
bool temporary_file_appears(const std::string& dir) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(ztest::kChildSeconds);
  while (!has_temporary_file(dir)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// No address-space limit under a sanitizer with shadow memory: it could not even start.
#ifdef ZELVO_TEST_SHADOW_MEMORY
constexpr bool kShadowMemory = true;
#else
constexpr bool kShadowMemory = false;
#endif

}  // namespace

TEST(DecodeProgram, EveryCodecMatchesFfmpegOrItsSource) {
  struct Case {
    const char* codec;
    int depth;
    const char* snappy;  // zelvo-render options
    bool ffmpeg;         // ffmpeg has a decoder for it
    int largest;         // from ffmpeg's decode (its interpolation rounds differently)
    double psnr;         // against the source, at least; 0: not compared (a single plane)
  } cases[] = {
      {"hap", 24, "--chunks 3", true, 1, 34},
      {"hap-alpha", 32, "--no-snappy", true, 1, 34},
      {"hap-q", 24, "--chunks 1", true, 2, 36},
      {"hap-q-alpha", 32, "--chunks 3", true, 2, 36},
      {"hap-alpha-only", 24, "--chunks 2", true, 0, 0},
      {"hap-r", 24, "--chunks 3", false, 0, 40},
      {"hap-r", 32, "--no-snappy", false, 0, 38},
  };
  const int width = 70, height = 46, frames = 3;  // partial edge blocks on both axes
  const size_t frame_bytes = size_t{width} * height * 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.codec << " depth " << c.depth);
    TempDir dir;
    const bool alpha = c.depth == 32;
    const std::string source = make_frames(width, height, frames, alpha);
    spit(dir.path + "/in.raw", source);
    Outcome r = run(dir.path, "\"$R\" --codec " + std::string(c.codec) + " --quality fast " + c.snappy +
                                  " --depth " + std::to_string(c.depth) + " --size 70x46 --input '" +
                                  dir.path + "/in.raw' '" + dir.path + "/out.mov' >/dev/null");
    ASSERT_EQ(r.status, 0) << ztest::excerpt(r.err);

    Outcome size = run(dir.path, "\"$D\" --size '" + dir.path + "/out.mov'");
    EXPECT_EQ(size.status, 0);
    EXPECT_EQ(size.out, "70x46\n");
    Outcome piped = run(dir.path, "\"$D\" '" + dir.path + "/out.mov' | cat");
    ASSERT_EQ(piped.status, 0) << ztest::excerpt(piped.err);
    ASSERT_EQ(piped.out.size(), frame_bytes * frames) << ztest::excerpt(piped.err);
    Outcome to_file = run(dir.path, "\"$D\" -o '" + dir.path + "/out.rgba' '" + dir.path + "/out.mov'");
    EXPECT_EQ(to_file.status, 0) << ztest::excerpt(to_file.err);
    EXPECT_TRUE(slurp(dir.path + "/out.rgba") == piped.out) << "-o and standard output differ";

    if (c.ffmpeg) {
      Outcome ff = run(dir.path, "ffmpeg -v error -i '" + dir.path + "/out.mov' -f rawvideo -pix_fmt rgba -");
      ASSERT_EQ(ff.out.size(), piped.out.size()) << ztest::excerpt(ff.err);
      int largest;
      double mean;
      difference(piped.out, ff.out, &largest, &mean);
      EXPECT_LE(largest, c.largest);
      EXPECT_LT(mean, 0.3);
    }
    if (c.psnr > 0) {
      for (int f = 0; f < frames; ++f) {
        const double db = psnr(source.substr(f * frame_bytes, frame_bytes),
                               piped.out.substr(f * frame_bytes, frame_bytes), alpha);
        EXPECT_GT(db, c.psnr) << "frame " << f;
      }
    }
  }
}

TEST(DecodeProgram, RefusesWhatIsNotAHapMovieWithTheReason) {
  TempDir dir;
  const std::string d = dir.path;
  ASSERT_EQ(run(d, "\"$R\" --size 32x32 --frames 2 '" + d + "/good.mov' >/dev/null").status, 0);
  spit(d + "/empty.mov", "");
  spit(d + "/text.mov", "This is a text file, not a movie at all.\n");
  spit(d + "/riff.wav", std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16) + std::string(40, '\0'));
  std::mt19937 rng(7);
  std::string noise(5000, '\0');
  for (char& b : noise) b = static_cast<char>(rng());
  spit(d + "/noise.mov", noise);
  ASSERT_EQ(run(d, "ffmpeg -v error -f lavfi -i testsrc=size=32x32:duration=0.2 -c:v mjpeg '" + d +
                       "/mjpeg.mov'").status, 0);
  ASSERT_EQ(run(d, "ffmpeg -v error -f lavfi -i testsrc=size=32x32:duration=0.2 -c:v mpeg4 '" + d +
                       "/mpeg4.mp4' && ffmpeg -v error -f lavfi -i testsrc=size=32x32 -frames:v 1 '" + d +
                       "/picture.png'").status, 0);
  struct Case {
    const char* args;
    const char* message;
  } cases[] = {
      {"", "usage: zelvo-decode"},
      {"--frobnicate x.mov", "unknown option --frobnicate"},
      {"\"$T/missing.mov\"", "cannot open"},
      {"\"$T\"", "is not a regular file"},
      {"\"$T/empty.mov\"", "is not a Hap movie: it is empty"},
      {"\"$T/text.mov\"", "is not a Hap movie"},
      {"\"$T/noise.mov\"", "it does not start like a QuickTime movie"},
      {"\"$T/picture.png\"", "it does not start like a QuickTime movie"},
      {"\"$T/riff.wav\"", "it does not start like a QuickTime movie"},
      {"\"$T/mjpeg.mov\"", "not one of the Hap codecs"},
      {"\"$T/mpeg4.mp4\"", "not one of the Hap codecs"},
      // The output is refused before the movie is read.
      {"-o /no/such/folder/out.rgba \"$T/text.mov\"",
       "cannot make a temporary file in /no/such/folder: No such file or directory"},
      {"-o", "-o needs a file name"},
      {"\"$T/good.mov\" \"$T/good.mov\"", "one movie at a time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Outcome o = run(d, "T='" + d + "'; \"$D\" " + c.args + " >'" + d + "/out.rgba'");
    EXPECT_EQ(o.status, 2) << ztest::excerpt(o.err);
    EXPECT_NE(o.err.find(c.message), std::string::npos) << ztest::excerpt(o.err);
    EXPECT_EQ(slurp(d + "/out.rgba"), "");
  }
  // Raw frames on a terminal help nobody: refused unless they go to a file or a pipe.
  Outcome tty = run(d, "script -qec \"'$D' '" + d + "/good.mov'\" /dev/null");
  if (tty.status != 127) {  // where `script` is installed
    EXPECT_NE(tty.out.find("standard output is a terminal"), std::string::npos) << ztest::excerpt(tty.out);
  }
}

// An -o that cannot be made is refused before the movie is read (exit 2); a write that fails is
// exit 1. Both with the file and the reason.
TEST(DecodeProgram, WriteFailuresExitOneWithTheFileAndTheReason) {
  TempDir dir;
  const std::string d = dir.path;
  ASSERT_EQ(run(d, "\"$R\" --size 32x32 --frames 2 '" + d + "/good.mov' >/dev/null").status, 0);
  struct Case {
    std::string output;
    std::string reason;
    int status;
  };
  std::vector<Case> cases = {
      {d + "/no-such-folder/out.rgba",
       "cannot make a temporary file in " + d + "/no-such-folder: No such file or directory", 2},
      {d, "Is a directory", 2},
      {d + "/good.mov/out.rgba", "Not a directory", 2},
      {"/dev/full", "No space left on device", 1},  // opens; the frames do not fit
  };
  if (geteuid() != 0) {  // root writes into read-only files
    spit(d + "/locked.rgba", "");
    chmod((d + "/locked.rgba").c_str(), 0444);
    cases.push_back({d + "/locked.rgba", "Permission denied", 2});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    Outcome o = run(d, "\"$D\" -o '" + c.output + "' '" + d + "/good.mov'");
    EXPECT_EQ(o.status, c.status) << ztest::excerpt(o.err);
    EXPECT_NE(o.err.find("zelvo-decode: cannot write the frames to " + c.output + ": " + c.reason),
              std::string::npos)
        << ztest::excerpt(o.err);
  }
}

// A movie that ends early (a stopped render, a copy cut short) gives the whole frames it still
// holds, in order, then exit 1 and how many it wrote. Ours put the movie header (frame size and
// table) after the frames, so most cuts leave none; ffmpeg's faststart puts it first.
TEST(DecodeProgram, MovieCutShortGivesItsWholeFramesAndExitsOne) {
  TempDir dir;
  const std::string d = dir.path;
  ASSERT_EQ(run(d, "\"$R\" --size 64x64 --frames 10 '" + d + "/ours.mov' >/dev/null").status, 0);
  ASSERT_EQ(run(d, "\"$R\" --size 64x64 --frames 10 --fps 10 --audio mono --sample-rate 8000 '" + d +
                       "/sound.mov' >/dev/null").status, 0);
  ASSERT_EQ(run(d, "ffmpeg -v error -f lavfi -i testsrc=size=64x64:rate=10 -frames:v 10 -c:v hap "
                   "-movflags +faststart '" + d + "/first.mov'").status, 0);
  const size_t frame_bytes = 64 * 64 * 4;
  struct Movie {
    std::string bytes, frames;  // the file, and all its frames as zelvo-decode writes them
  };
  std::map<std::string, Movie> movies;
  for (const char* name : {"ours", "sound", "first"}) {
    Movie& m = movies[name];
    m.bytes = slurp(d + "/" + name + ".mov");
    Outcome whole = run(d, "\"$D\" '" + d + "/" + name + ".mov'");
    ASSERT_EQ(whole.status, 0) << ztest::excerpt(whole.err);
    ASSERT_EQ(whole.out.size(), 10 * frame_bytes) << name;
    m.frames = whole.out;
  }
  const std::string& ours = movies["ours"].bytes;
  const std::string& first = movies["first"].bytes;
  // Where an atom starts (its size field), the first after `from`.
  auto atom = [](const std::string& file, const char* type, size_t from = 0) {
    const size_t at = file.find(type, from);
    EXPECT_NE(at, std::string::npos) << type;
    return at == std::string::npos ? 0 : at - 4;
  };
  const size_t moov = atom(ours, "moov", 48), first_mdat = atom(first, "mdat");
  std::string stopped = ours.substr(0, moov);  // as a stopped render leaves it: mdat size 0
  stopped.replace(40, 8, std::string(8, '\0'));
  const std::string& sound = movies["sound"].bytes;
  const size_t stsz = atom(ours, "stsz", moov), stco = atom(ours, "stco", moov);
  const char* const no_header = "cut short: wrote 0 frames; the file ends before its movie header";

  struct Case {
    const char* where;
    const char* movie;
    std::string file;  // the cut file
    int frames;        // frames it still holds; -1: some, not all
    const char* says;
    bool size_known;   // --size still finds the frame size
  } cases[] = {
      {"inside the file header", "ours", ours.substr(0, 40), 0, no_header, false},
      {"inside the frame data", "ours", ours.substr(0, moov / 2), 0, no_header, false},
      {"a stopped render", "ours", stopped, 0, no_header, false},
      {"right before the movie header", "ours", ours.substr(0, moov), 0, no_header, false},
      {"inside the movie header", "ours", ours.substr(0, moov + 40), 0,
       "cut short: wrote 0 frames; the file ends inside its movie header", false},
      // stsz: size, type, version, common size, count; stco: size, type, version, count.
      {"inside the sample sizes", "ours", ours.substr(0, stsz + 20), 0, "wrote 0 of its 10 frames", true},
      {"inside the chunk offsets", "ours", ours.substr(0, stco + 16 + 4 * 4 + 2), 4,
       "cut short: wrote 4 of its 10 frames", true},
      {"one byte short", "ours", ours.substr(0, ours.size() - 1), 9, "wrote 9 of its 10 frames", true},
      {"inside the sound track", "sound", sound.substr(0, sound.rfind("stsd")), 10,
       "cut short: wrote 10 of its 10 frames", true},
      {"header first, right after it", "first", first.substr(0, first_mdat), 0,
       "cut short: wrote 0 of its 10 frames", true},
      {"header first, inside the first frame", "first", first.substr(0, first_mdat + 9), 0,
       "cut short: wrote 0 of its 10 frames", true},
      {"header first, inside the frame data", "first", first.substr(0, (first_mdat + first.size()) / 2), -1,
       " of its 10 frames", true},
      {"header first, one byte short", "first", first.substr(0, first.size() - 1), 9,
       "cut short: wrote 9 of its 10 frames", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    spit(d + "/cut.mov", c.file);
    Outcome o = run(d, "\"$D\" '" + d + "/cut.mov'");
    EXPECT_EQ(o.status, 1) << ztest::excerpt(o.err);
    EXPECT_NE(o.err.find(c.says), std::string::npos) << ztest::excerpt(o.err);
    EXPECT_EQ(o.out.size() % frame_bytes, 0u);
    const size_t k = o.out.size() / frame_bytes;
    if (c.frames >= 0) {
      EXPECT_EQ(k, static_cast<size_t>(c.frames));
    } else {
      EXPECT_TRUE(k > 0 && k < 10) << k;
    }
    EXPECT_NE(o.err.find("zelvo-decode: " + d + "/cut.mov is cut short: wrote " + std::to_string(k) + " "),
              std::string::npos)
        << ztest::excerpt(o.err);
    EXPECT_TRUE(o.out == movies[c.movie].frames.substr(0, k * frame_bytes))
        << "not its first " << k << " frames";
    Outcome size = run(d, "\"$D\" --size '" + d + "/cut.mov'");
    EXPECT_EQ(size.status, 1) << ztest::excerpt(size.err);
    EXPECT_EQ(size.out, c.size_known ? "64x64\n" : "");
    EXPECT_NE(size.err.find("is cut short"), std::string::npos) << ztest::excerpt(size.err);
  }
}

// Damaged movies: bytes changed in the movie header and in the frames, and cut files. The
// program may refuse (2) or fail on a frame (1), or decode what still decodes (0), but must
// always end by itself and say why when it fails.
TEST(DecodeProgram, DamageNeverCrashesIt) {
  TempDir dir;
  const std::string d = dir.path;
  ASSERT_EQ(run(d, "\"$R\" --codec hap-q-alpha --chunks 2 --size 40x24 --frames 3 '" + d +
                       "/good.mov' >/dev/null").status, 0);
  const std::string good = slurp(d + "/good.mov");
  const size_t moov = good.rfind("moov");
  ASSERT_NE(moov, std::string::npos);
  std::mt19937 rng(99);
  int failures = 0;
  for (int i = 0; i < 160; ++i) {
    std::string bad = good;
    if (i < 20) {
      bad.resize(rng() % good.size());  // cut anywhere
    } else {
      // Mostly the movie header (sizes, counts, offsets), some frames too.
      const size_t from = i % 4 ? moov - 4 : 0;
      for (int k = 0; k < 1 + i % 3; ++k) {
        const size_t at = from + rng() % (bad.size() - from);
        bad[at] = static_cast<char>(i % 2 ? rng() : bad[at] ^ (1 << (rng() % 8)));
      }
    }
    spit(d + "/bad.mov", bad);
    Outcome o = run(d, "\"$D\" '" + d + "/bad.mov' | wc -c");
    ASSERT_NE(o.err.find("zelvo-decode"), std::string::npos) << "case " << i << ": " << ztest::excerpt(o.err);
    EXPECT_EQ(o.err.find("Sanitizer"), std::string::npos) << "case " << i << ": " << ztest::excerpt(o.err);
    // The decoder's status, through the pipe: wc's own is always 0.
    Outcome st = run(d, "\"$D\" -o /dev/null '" + d + "/bad.mov'; echo $?");
    const int status = atoi(st.out.c_str());
    EXPECT_TRUE(status == 0 || status == 1 || status == 2) << "case " << i << ": status " << status << "\n" << ztest::excerpt(st.err);
    if (status != 0) {
      ++failures;
      EXPECT_NE(st.err.find("zelvo-decode: "), std::string::npos) << "case " << i;
    }
  }
  EXPECT_GT(failures, 20);  // the damage was noticed, not decoded as if nothing happened

  // Aimed damage: a table's first field (an entry count or a sample size) far past what the
  // file holds, an atom cut to a bare header, a changed version word. Counts and cut atoms
  // are refused (2); every case ends by itself.
  for (const char* table : {"stsd", "stsz", "stsc", "stco", "hdlr", "mdia"}) {
    const size_t at = good.rfind(table);
    ASSERT_NE(at, std::string::npos) << table;
    for (int how = 0; how < 3; ++how) {
      SCOPED_TRACE(testing::Message() << table << " damage " << how);
      std::string bad = good;
      if (how == 0) bad.replace(at + 8, 4, "\x7f\xff\xff\xff");  // count after version/flags
      if (how == 1) bad.replace(at - 4, 4, std::string("\0\0\0\x09", 4));   // size: header + 1
      if (how == 2) bad.replace(at + 4, 4, "\xff\xff\xff\xff");  // version/flags, or a first field
      spit(d + "/bad.mov", bad);
      Outcome st = run(d, "\"$D\" -o /dev/null '" + d + "/bad.mov'; echo $?");
      const int status = atoi(st.out.c_str());
      EXPECT_TRUE(status == 0 || status == 1 || status == 2) << ztest::excerpt(st.err);
      const bool counted = strcmp(table, "stsz") == 0 || strcmp(table, "stsc") == 0 ||
                           strcmp(table, "stco") == 0;  // its first field counts or sizes samples
      if (how == 1 || (how == 0 && counted)) {
        EXPECT_EQ(status, 2) << ztest::excerpt(st.err);
      }
      EXPECT_EQ(st.err.find("Sanitizer"), std::string::npos) << ztest::excerpt(st.err);
    }
  }
}

// The movie is never its own output, by any name: refused (exit 2) with the reason before
// anything is opened for writing, the movie left byte for byte as it was. (`>` is not among them:
// the shell empties the file before the program runs.)
TEST(DecodeProgram, RefusesToWriteTheFramesIntoTheMovieByAnyName) {
  TempDir dir;
  const std::string d = dir.path;
  ASSERT_EQ(run(d, "\"$R\" --size 32x32 --frames 2 '" + d + "/m.mov' >/dev/null").status, 0);
  const std::string movie = slurp(d + "/m.mov");
  ASSERT_EQ(symlink("m.mov", (d + "/link.mov").c_str()), 0);
  ASSERT_EQ(link((d + "/m.mov").c_str(), (d + "/hard.mov").c_str()), 0);
  const std::vector<std::string> names = folder_names(d);
  const char* const same_file = "cannot write the frames to ";
  const char* const into_it = "standard output is the movie m.mov itself";
  struct Case {
    const char* command;  // run in the movie's folder
    const char* says;
  } cases[] = {
      {"\"$D\" m.mov -o m.mov", same_file},
      {"\"$D\" m.mov -o ./m.mov", same_file},
      {"\"$D\" m.mov -o link.mov", same_file},
      {"\"$D\" m.mov -o hard.mov", same_file},
      {"\"$D\" m.mov -o /proc/self/cwd/m.mov", same_file},
      {"\"$D\" hard.mov -o m.mov", same_file},
      {"\"$D\" m.mov >>m.mov", into_it},
      {"\"$D\" m.mov 1<>m.mov", into_it},
      {"\"$D\" m.mov >>hard.mov", into_it},
      {"\"$D\" m.mov -o - >>link.mov", into_it},
      {"\"$D\" m.mov -o /dev/stdout 1<>m.mov", into_it},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Outcome o = run(d, "cd '" + d + "' && " + c.command);
    EXPECT_EQ(o.status, 2) << ztest::excerpt(o.err);
    EXPECT_NE(o.err.find(c.says), std::string::npos) << ztest::excerpt(o.err);
    EXPECT_TRUE(o.err.find("is the same file as the movie") != std::string::npos ||
                o.err.find("its frames would be written into it") != std::string::npos)
        << ztest::excerpt(o.err);
    EXPECT_TRUE(slurp(d + "/m.mov") == movie) << "the movie changed";
    EXPECT_EQ(folder_names(d), names);  // stdout.txt and stderr.txt were there already
  }
  // With standard output closed, the movie opened takes its number: that is no reason to call
  // standard output the movie.
  Outcome closed = run(d, "cd '" + d + "' && \"$D\" m.mov >&-");
  EXPECT_EQ(closed.status, 2) << ztest::excerpt(closed.err);
  EXPECT_NE(closed.err.find("standard output is closed"), std::string::npos) << ztest::excerpt(closed.err);
  EXPECT_TRUE(slurp(d + "/m.mov") == movie) << "the movie changed";
  // A copy is another file: written as usual.
  Outcome copy = run(d, "cd '" + d + "' && cp m.mov copy.mov && \"$D\" m.mov -o copy.mov");
  EXPECT_EQ(copy.status, 0) << ztest::excerpt(copy.err);
  EXPECT_EQ(slurp(d + "/copy.mov").size(), 2u * 32 * 32 * 4);
}

// -o FILE is written aside and renamed over FILE once whole: a decode that fails on a damaged
// frame leaves FILE as it was (or not made) and no temporary file; a whole one replaces it; a
// symbolic link keeps pointing to the file it names, now the frames; a FIFO or a device is
// written in place, never replaced; a movie cut short has its whole frames put in place (exit 1,
// counted).
TEST(DecodeProgram, OutputFileIsReplacedOnlyByTheWholeResult) {
  TempDir dir;
  const std::string d = dir.path;
  ASSERT_EQ(run(d, "\"$R\" --size 64x64 --frames 3 '" + d + "/m.mov' >/dev/null").status, 0);
  const size_t frame_bytes = 64 * 64 * 4;
  Outcome whole = run(d, "\"$D\" '" + d + "/m.mov'");
  ASSERT_EQ(whole.status, 0) << ztest::excerpt(whole.err);
  ASSERT_EQ(whole.out.size(), 3 * frame_bytes);

  // Frame 2 one byte shorter than its section says: it cannot be decoded.
  std::string bad = slurp(d + "/m.mov");
  const size_t sizes = bad.rfind("stsz");
  ASSERT_NE(sizes, std::string::npos);
  ASSERT_EQ(be32_at(bad, sizes + 8), 0u) << "a size per frame";
  bad.replace(sizes + 16 + 4, 4, be32(be32_at(bad, sizes + 16 + 4) - 1));
  spit(d + "/bad.mov", bad);
  spit(d + "/old.rgba", "what was there before");
  for (const char* target : {"old.rgba", "new.rgba"}) {
    SCOPED_TRACE(target);
    const std::vector<std::string> before = folder_names(d);
    Outcome o = run(d, "cd '" + d + "' && \"$D\" -o " + target + " bad.mov");
    EXPECT_EQ(o.status, 1) << ztest::excerpt(o.err);
    EXPECT_NE(o.err.find("bad.mov: frame 2 is damaged"), std::string::npos) << ztest::excerpt(o.err);
    EXPECT_NE(o.err.find(std::string(target) + (target[0] == 'o' ? " is as it was" : " was not made")),
              std::string::npos)
        << ztest::excerpt(o.err);
    EXPECT_EQ(slurp(d + "/old.rgba"), "what was there before");
    EXPECT_EQ(folder_names(d), before);  // nothing made, nothing left
  }

  // Whole decodes, over a file and as a new one (their permissions, group and owner are the
  // shared rules' of shared_output_safety_test.cpp and file_safety_more_test.cpp).
  Outcome replaced = run(d, "cd '" + d + "' && \"$D\" -o old.rgba m.mov && \"$D\" -o new.rgba m.mov");
  EXPECT_EQ(replaced.status, 0) << ztest::excerpt(replaced.err);
  struct stat st;
  EXPECT_TRUE(slurp(d + "/old.rgba") == whole.out);
  EXPECT_TRUE(slurp(d + "/new.rgba") == whole.out);
  EXPECT_FALSE(has_temporary_file(d));

  // A symbolic link, to a file elsewhere or to none yet: the file it names gets the frames.
  ASSERT_EQ(mkdir((d + "/elsewhere").c_str(), 0755), 0);
  spit(d + "/elsewhere/real.rgba", "old");
  ASSERT_EQ(symlink("elsewhere/real.rgba", (d + "/link.rgba").c_str()), 0);
  ASSERT_EQ(symlink("elsewhere/later.rgba", (d + "/dangling.rgba").c_str()), 0);
  Outcome linked = run(d, "cd '" + d + "' && \"$D\" -o link.rgba m.mov && \"$D\" -o dangling.rgba m.mov");
  EXPECT_EQ(linked.status, 0) << ztest::excerpt(linked.err);
  for (const char* name : {"link.rgba", "dangling.rgba"}) {
    ASSERT_EQ(lstat((d + "/" + name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << name << " is no longer a link";
  }
  EXPECT_TRUE(slurp(d + "/elsewhere/real.rgba") == whole.out);
  EXPECT_TRUE(slurp(d + "/elsewhere/later.rgba") == whole.out);
  EXPECT_FALSE(has_temporary_file(d + "/elsewhere"));

  // A FIFO is written in place (a reader gets the frames) and stays a FIFO.
  Outcome fifo = run(d, "cd '" + d + "' && mkfifo p.fifo && { cat p.fifo >got.rgba & } && "
                        "\"$D\" -o p.fifo m.mov; s=$?; wait; exit $s");
  EXPECT_EQ(fifo.status, 0) << ztest::excerpt(fifo.err);
  EXPECT_TRUE(slurp(d + "/got.rgba") == whole.out);
  ASSERT_EQ(lstat((d + "/p.fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  // A movie cut short (header first, one byte short): its 9 whole frames are put in place.
  ASSERT_EQ(run(d, "ffmpeg -v error -f lavfi -i testsrc=size=64x64:rate=10 -frames:v 10 -c:v hap "
                   "-movflags +faststart '" + d + "/first.mov'").status, 0);
  Outcome all = run(d, "\"$D\" '" + d + "/first.mov'");
  ASSERT_EQ(all.out.size(), 10 * frame_bytes) << ztest::excerpt(all.err);
  const std::string first = slurp(d + "/first.mov");
  spit(d + "/cut.mov", first.substr(0, first.size() - 1));
  Outcome cut = run(d, "cd '" + d + "' && \"$D\" -o old.rgba cut.mov");
  EXPECT_EQ(cut.status, 1) << ztest::excerpt(cut.err);
  EXPECT_NE(cut.err.find("cut.mov is cut short: wrote 9 of its 10 frames"), std::string::npos)
      << ztest::excerpt(cut.err);
  EXPECT_TRUE(slurp(d + "/old.rgba") == all.out.substr(0, 9 * frame_bytes)) << "not its 9 whole frames";
  EXPECT_FALSE(has_temporary_file(d));
}

// Whether process `pid` is stopped (SIGSTOP), waited for at most ten seconds; false if it ended.
static bool stopped(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size()) return false;
    const char state = stat[paren + 2];
    if (state == 'T' || state == 't') return true;
    if (state == 'Z' || state == 'X') return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Every stop signal during a decode to -o FILE aborts it at once: the unfinished temporary file
// is removed, FILE is as it was (or not made), the message names the signal and says so, and the
// program exits with 128 + the signal (an exit, not a death by it: no core for SIGQUIT, and the
// message is written). The movie is endless_movie's, still decoding when the signal comes.
TEST(DecodeProgram, EveryStopSignalAbortsTheDecode) {
  TempDir dir;
  const std::string d = dir.path;
  endless_movie(d, d + "/many.mov");
  if (HasFatalFailure()) return;
  const std::string out = d + "/out.rgba";
  struct Case {
    int sig;
    const char* name;
    bool existing;  // out.rgba holds a file before
  } cases[] = {{SIGINT, "SIGINT", true},   {SIGTERM, "SIGTERM", true}, {SIGHUP, "SIGHUP", true},
               {SIGQUIT, "SIGQUIT", true}, {SIGUSR1, "SIGUSR1", true}, {SIGUSR2, "SIGUSR2", true},
               {SIGALRM, "SIGALRM", true}, {SIGTERM, "SIGTERM", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.existing ? " over a file" : ", a new file"));
    unlink(out.c_str());
    for (const std::string& name : folder_names(d))  // an earlier case's, shown failing there
      if (name.find(".zelvo-decode-") != std::string::npos) unlink((d + "/" + name).c_str());
    if (c.existing) spit(out, "what was there before");
    const pid_t pid = start_decode({"-o", out, d + "/many.mov"}, d + "/err.txt");
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(temporary_file_appears(d)) << "no temporary file appeared: "
                                           << ztest::excerpt(slurp(d + "/err.txt"));
    kill(pid, c.sig);
    const int st = ztest::wait_limited(pid, "zelvo-decode");
    const std::string err = slurp(d + "/err.txt");
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 128 + c.sig)
        << (WIFSIGNALED(st) ? "killed by signal " + std::to_string(WTERMSIG(st))
                            : "exit " + std::to_string(WEXITSTATUS(st)))
        << "\n" << ztest::excerpt(err);
    EXPECT_NE(err.find(std::string("zelvo-decode: ") + c.name + ": decode aborted"), std::string::npos)
        << ztest::excerpt(err);
    EXPECT_NE(err.find(out + (c.existing ? " is as it was" : " was not made")), std::string::npos)
        << ztest::excerpt(err);
    EXPECT_FALSE(has_temporary_file(d));
    if (c.existing) {
      EXPECT_EQ(slurp(out), "what was there before");
    } else {
      EXPECT_NE(access(out.c_str(), F_OK), 0) << "a file was made";
    }
  }
}

// A stop signal ignored when the program starts (nohup, or SIGINT and SIGQUIT in a script's
// background job) stays ignored: sent while the decode runs (held stopped, so it surely runs),
// it changes nothing, and the decode ends whole.
TEST(DecodeProgram, StopSignalsIgnoredAtStartStayIgnored) {
  TempDir dir;
  const std::string d = dir.path;
  const uint64_t frames = 4096;
  endless_movie(d, d + "/long.mov", frames);
  if (HasFatalFailure()) return;
  const std::string out = d + "/out.rgba";
  for (const char* sig : {"HUP", "INT", "QUIT"}) {
    SCOPED_TRACE(std::string("SIG") + sig);
    unlink(out.c_str());
    const pid_t pid = ztest::start_program(
        {"/bin/sh", "-c", std::string("trap '' ") + sig + "; exec \"$0\" \"$@\"",
         ZELVO_DECODE_PROGRAM, "-o", out, d + "/long.mov"},
        ztest::Streams{d + "/err.txt", -1, nullptr, ""});
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(temporary_file_appears(d)) << ztest::excerpt(slurp(d + "/err.txt"));
    kill(pid, SIGSTOP);
    const bool held = stopped(pid);
    EXPECT_TRUE(held) << "the decode ended before the signal came: make the movie longer";
    kill(pid, std::string(sig) == "HUP" ? SIGHUP : std::string(sig) == "INT" ? SIGINT : SIGQUIT);
    kill(pid, SIGCONT);
    const int st = ztest::wait_limited(pid, "zelvo-decode");
    EXPECT_EQ(ztest::exit_code(st), 0) << ztest::excerpt(slurp(d + "/err.txt"));
    struct stat made = {};
    EXPECT_EQ(stat(out.c_str(), &made), 0);
    EXPECT_EQ(static_cast<uint64_t>(made.st_size), frames * 64 * 64 * 4);
    EXPECT_FALSE(has_temporary_file(d));
  }
}

// The file-size limit (ulimit -f) reached while the frames are written: exit 1 saying so, no
// temporary file left, FILE as it was. Never a death by SIGXFSZ that leaves the file behind.
TEST(DecodeProgram, AFileSizeLimitIsAWriteFailure) {
  TempDir dir;
  const std::string d = dir.path;
  endless_movie(d, d + "/many.mov");
  if (HasFatalFailure()) return;
  const std::string out = d + "/out.rgba";
  spit(out, "what was there before");
  const std::vector<std::string> before = folder_names(d);
  Outcome o = run(d, "ulimit -f 1024; exec \"$D\" -o '" + out + "' '" + d + "/many.mov'");
  EXPECT_EQ(o.status, 1) << ztest::excerpt(o.err);
  EXPECT_NE(o.err.find("File too large"), std::string::npos) << ztest::excerpt(o.err);
  EXPECT_NE(o.err.find(out + " is as it was"), std::string::npos) << ztest::excerpt(o.err);
  EXPECT_EQ(folder_names(d), before) << "a temporary file was left";
  EXPECT_EQ(slurp(out), "what was there before");
}

// A reader that stops early (the first-frame example of --help, head) ends the decode quietly,
// as it ends cat: the reader gets what it asked for, and zelvo-decode complains of nothing
// (standard error holds the movie's description alone).
TEST(DecodeProgram, AReaderThatStopsEarlyEndsTheDecodeQuietly) {
  TempDir dir;
  const std::string d = dir.path;
  endless_movie(d, d + "/many.mov", 4096);
  if (HasFatalFailure()) return;
  const std::string first = run(d, "\"$D\" --help").out;
  ASSERT_NE(first.find("-frames:v 1 first.png"), std::string::npos) << "the example changed";
  const std::string frame = run(d, "\"$D\" '" + d + "/many.mov' | head -c " + std::to_string(64 * 64 * 4)).out;
  ASSERT_EQ(frame.size(), 64u * 64 * 4);
  struct Case {
    const char* reader;
  } cases[] = {
      {"ffmpeg -v error -f rawvideo -pix_fmt rgba -s 64x64 -i - -frames:v 1 first.png"},
      {"head -c 10 > first.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reader);
    Outcome o = run(d, "cd '" + d + "' && { \"$D\" many.mov 2>decode.err; echo $? > status; } | " +
                           c.reader);
    EXPECT_EQ(o.status, 0) << ztest::excerpt(o.err);
    const std::string status = slurp(d + "/status");
    EXPECT_TRUE(status == "0\n" || status == "141\n") << "exit " << status;
    std::istringstream err(slurp(d + "/decode.err"));
    for (std::string line; std::getline(err, line);)
      EXPECT_NE(line.find("Hap (Hap1), 64x64"), std::string::npos) << "said: " << line;
  }
  Outcome back = run(d, "ffmpeg -v error -i '" + d + "/first.png' -f rawvideo -pix_fmt rgba -");
  EXPECT_TRUE(back.out == frame) << "first.png is not the first frame";
  EXPECT_EQ(slurp(d + "/first.txt"), frame.substr(0, 10));
}

// Frame tables that claim far more than the file holds: counts in the hundreds of millions in a
// few bytes, a frame of gigabytes in a 64x64 movie. Made as sparse files, a few kilobytes on
// disk. The program runs with its address space limited (not under the address sanitizer, which
// reserves terabytes), so keeping anything per claimed frame, or reading a claimed frame whole,
// fails the case, as does allocating a frame's textures or its RGBA before a frame that can fill
// them is read; each ends with a plain message, never a C++ exception's name. --size reads no
// frame table at all, unless the file is cut and its frames must be counted.
TEST(DecodeProgram, FrameTableClaimsCostNoMemory) {
  TempDir dir;
  const std::string d = dir.path;
  const uint64_t mi64 = uint64_t{64} << 20, gi = uint64_t{1} << 30;
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    int status;
    const char* says;
    int size_status;
    const char* size_says;  // "" for nothing
    const char* size_out = "64x64\n";
  } cases[] = {
      {"64 Mi frames of one byte", [&](const std::string& path) {
         sparse_movie(path, mi64, [&](uint64_t start) { return stsz(1, mi64) + stsc(mi64) + stco(start, 1); });
       }, 1, "m.mov: frame 1 is damaged: not a Hap frame", 0, ""},
      {"1 Gi frames of one byte", [&](const std::string& path) {
         sparse_movie(path, gi, [&](uint64_t start) { return stsz(1, gi) + stsc(gi) + stco(start, 1); });
       }, 1, "m.mov: frame 1 is damaged: not a Hap frame", 0, ""},
      {"one frame of 3 GiB", [&](const std::string& path) {
         sparse_movie(path, 3 * gi, [&](uint64_t start) { return stsz(0, 1, {3u << 30}) + stsc(1) + stco(start, 1); });
       }, 1, "m.mov: frame 1 is damaged: it claims 3221225472 bytes, more than a 64x64 Hap frame can hold", 0, ""},
      {"64 Mi frames, header first, cut halfway", [&](const std::string& path) {
         sparse_movie(path, mi64, [&](uint64_t start) { return stsz(1, mi64) + stsc(mi64) + stco(start, 1); },
                      true, mi64 / 2);
       }, 1, "m.mov is cut short: it holds 33554432 of its 67108864 frames", 1,
       "m.mov is cut short: it holds 33554432 of its 67108864 frames"},
      // A whole file: --size stops at the video's description, which is sound.
      {"64 Mi frames past the end of the file", [&](const std::string& path) {
         sparse_movie(path, mi64, [&](uint64_t) { return stsz(1, mi64) + stsc(mi64) + stco(0xffffff00u, 1); });
       }, 2, "m.mov is not a Hap movie: a frame lies past the end of the file", 0, ""},
      // A frame size claim: 16 GiB of RGBA a frame, over frames too small to fill even its
      // texture (an uncompressed DXT1 section of 16 bytes), or that are no Hap frame at all.
      {"65535x65535 frames of 20 bytes", [&](const std::string& path) {
         sparse_movie(path, 20, [&](uint64_t start) { return stsz(20, 1) + stsc(1) + stco(start, 1); },
                      false, 0, std::string("\x10\0\0\xab", 4) + std::string(16, '\0'), 65535);
       }, 1, "m.mov: frame 1 is damaged: its 20 bytes cannot hold the textures of a 65535x65535 frame", 0, "",
       "65535x65535\n"},
      {"16384x16384 frames of 8 MiB of zeros", [&](const std::string& path) {
         sparse_movie(path, 8 << 20, [&](uint64_t start) { return stsz(8 << 20, 1) + stsc(1) + stco(start, 1); },
                      false, 0, "", 16384);
       }, 1, "m.mov: frame 1 is damaged: not a Hap frame", 0, "", "16384x16384\n"},
  };
  const std::string limit = kShadowMemory ? "" : "ulimit -v 262144 2>/dev/null; ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string movie = d + "/m.mov";
    c.make(movie);
    if (HasFatalFailure()) return;
    struct stat st;
    ASSERT_EQ(stat(movie.c_str(), &st), 0);
    EXPECT_LT(st.st_blocks * 512, 1 << 20) << "not sparse";

    Outcome o = run(d, limit + "\"$D\" '" + movie + "' -o /dev/null");
    EXPECT_EQ(o.status, c.status) << ztest::excerpt(o.err);
    EXPECT_NE(o.err.find(c.says), std::string::npos) << ztest::excerpt(o.err);
    EXPECT_EQ(o.err.find("std::"), std::string::npos) << ztest::excerpt(o.err);
    EXPECT_EQ(o.err.find("alloc"), std::string::npos) << ztest::excerpt(o.err);

    Outcome size = run(d, limit + "\"$D\" --size '" + movie + "'");
    EXPECT_EQ(size.status, c.size_status) << ztest::excerpt(size.err);
    EXPECT_EQ(size.out, c.size_out);
    EXPECT_NE(size.err.find(c.size_says), std::string::npos) << ztest::excerpt(size.err);
    EXPECT_EQ(size.err.find("std::"), std::string::npos) << ztest::excerpt(size.err);
    unlink(movie.c_str());
  }
  // A movie header of 512 MiB that the file holds (as a hole) is read, when memory allows: here
  // it does not, and the message says so plainly.
  if (!kShadowMemory) {
    const std::string movie = d + "/m.mov";
    const std::string head = atom("ftyp", std::string("qt  \0\0\0\0qt  ", 12)) + be32(8 + (512 << 20)) + "moov";
    const int fd = open(movie.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(head.size() + (512 << 20))), 0);
    ASSERT_EQ(pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    close(fd);
    Outcome o = run(d, limit + "\"$D\" '" + movie + "' -o /dev/null");
    EXPECT_EQ(o.status, 1) << ztest::excerpt(o.err);
    EXPECT_NE(o.err.find("m.mov: not enough memory to read its movie header (536870912 bytes)"), std::string::npos)
        << ztest::excerpt(o.err);
  }
}

// The examples of --help, run as printed (with the movie's name and frame size put in) on a
// movie of three frames: one picture per frame, or the first frame alone.
TEST(DecodeProgram, HelpExamplesWorkOnAMovieOfSeveralFrames) {
  TempDir dir;
  const std::string d = dir.path;
  ASSERT_EQ(run(d, "\"$R\" --codec hap --size 64x64 --frames 3 '" + d + "/in.mov' >/dev/null").status, 0);
  Outcome raw = run(d, "\"$D\" '" + d + "/in.mov'");
  ASSERT_EQ(raw.status, 0) << ztest::excerpt(raw.err);
  const std::string help = run(d, "\"$D\" --help").out;
  std::vector<std::string> examples;
  for (size_t at = help.find("  zelvo-decode in.mov |"); at != std::string::npos;
       at = help.find("  zelvo-decode in.mov |", at + 1))
    examples.push_back(help.substr(at + 2, help.find('\n', at) - at - 2));
  ASSERT_EQ(examples.size(), 2u) << help;
  for (std::string example : examples) {
    SCOPED_TRACE(example);
    example.replace(0, strlen("zelvo-decode"), "\"$D\"");
    example.replace(example.find("WxH"), 3, "64x64");
    Outcome o = run(d, "cd '" + d + "' && rm -f *.png && " + example);
    EXPECT_EQ(o.status, 0) << ztest::excerpt(o.err);
    std::vector<std::string> pictures;
    for (const std::string& name : folder_names(d))
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) pictures.push_back(name);
    const bool every = example.find("-frames:v 1") == std::string::npos;
    ASSERT_EQ(pictures.size(), every ? 3u : 1u);
    // Each picture holds its frame.
    const size_t frame_bytes = 64 * 64 * 4;
    for (size_t i = 0; i < pictures.size(); ++i) {
      Outcome back = run(d, "ffmpeg -v error -i '" + d + "/" + pictures[i] + "' -f rawvideo -pix_fmt rgba -");
      EXPECT_TRUE(back.out == raw.out.substr(i * frame_bytes, frame_bytes)) << pictures[i];
    }
  }
}

// Slips of the command line are refused (exit 2) before anything is read or written, each with
// what was wrong; `--` ends the options, for a movie whose name starts with '-'.
TEST(DecodeProgram, CommandLineSlipsAreRefusedPlainly) {
  TempDir dir;
  const std::string d = dir.path;
  ASSERT_EQ(run(d, "\"$R\" --size 32x32 --frames 1 '" + d + "/-m.mov' >/dev/null").status, 0);
  const std::string frames = run(d, "cd '" + d + "' && \"$D\" ./-m.mov").out;
  ASSERT_EQ(frames.size(), 32u * 32 * 4);
  struct Case {
    const char* args;
    const char* says;
  } cases[] = {
      {"-o a.rgba -o b.rgba -- -m.mov", "zelvo-decode: -o is given twice (a.rgba, then b.rgba): one output at a time"},
      {"--size -o a.rgba -- -m.mov", "zelvo-decode: --size prints the frame size to standard output; it takes no -o"},
      {"-o '' -- -m.mov", "zelvo-decode: -o needs a file name"},
      {"-m.mov", "zelvo-decode: unknown option -m.mov (a movie whose name starts with '-' goes after --)"},
      {"-", "zelvo-decode: the movie must be a file, not standard input (-)"},
      {"-- -m.mov other.mov", "zelvo-decode: one movie at a time (-m.mov, then other.mov)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Outcome o = run(d, std::string("cd '") + d + "' && \"$D\" " + c.args + " </dev/null");
    EXPECT_EQ(o.status, 2) << ztest::excerpt(o.err);
    EXPECT_NE(o.err.find(c.says), std::string::npos) << ztest::excerpt(o.err);
    EXPECT_TRUE(o.out.empty());
    EXPECT_EQ(folder_names(d), (std::vector<std::string>{"-m.mov", "stderr.txt", "stdout.txt"}));
  }
  Outcome dashed = run(d, "cd '" + d + "' && \"$D\" -- -m.mov && \"$D\" --size -- -m.mov >&2");
  EXPECT_EQ(dashed.status, 0) << ztest::excerpt(dashed.err);
  EXPECT_TRUE(dashed.out == frames);
  EXPECT_NE(dashed.err.find("32x32\n"), std::string::npos) << ztest::excerpt(dashed.err);
}

// Standard descriptors closed at start: a file opened later never takes their number, so the
// messages meant for standard error never land in the frames. Standard output closed, or open for
// reading only, with nothing else to write to: it says so (exit 2) before the movie is read.
TEST(DecodeProgram, ClosedStandardDescriptorsKeepTheFramesClean) {
  TempDir dir;
  const std::string d = dir.path;
  ASSERT_EQ(run(d, "\"$R\" --size 32x32 --frames 2 '" + d + "/m.mov' >/dev/null").status, 0);
  const std::string frames = run(d, "\"$D\" '" + d + "/m.mov'").out;
  ASSERT_EQ(frames.size(), 2u * 32 * 32 * 4);
  Outcome all = run(d, "cd '" + d + "' && \"$D\" -o out.rgba m.mov <&- >&- 2>&-");
  EXPECT_EQ(all.status, 0);
  EXPECT_TRUE(slurp(d + "/out.rgba") == frames) << "not the frames alone";
  // -o names where the frames go: /dev/null is no less an output for standard output being
  // closed (and so opened on /dev/null too).
  Outcome null = run(d, "cd '" + d + "' && \"$D\" -o /dev/null m.mov >&-");
  EXPECT_EQ(null.status, 0) << ztest::excerpt(null.err);
  // Closed, or open for reading only.
  spit(d + "/other.txt", "other");
  for (const char* redirect : {">&-", "1<other.txt"})
    for (const char* args : {"m.mov", "--size m.mov"}) {
      SCOPED_TRACE(std::string(args) + " " + redirect);
      Outcome o = run(d, std::string("cd '") + d + "' && \"$D\" " + args + " " + redirect);
      EXPECT_EQ(o.status, 2);
      EXPECT_NE(o.err.find(std::string("standard output is ") +
                           (redirect[0] == '>' ? "closed" : "open for reading only")),
                std::string::npos)
          << ztest::excerpt(o.err);
      EXPECT_EQ(o.err.find("Hap (Hap1)"), std::string::npos) << "the movie was read first";
    }
  EXPECT_EQ(slurp(d + "/other.txt"), "other");
}

// Outputs that cannot take the frames, beyond those of WriteFailuresExitOneWithTheFileAndTheReason:
// each is refused before the movie is read (exit 2) with the file and the reason, the file there
// before is as it was and no temporary file is left; a disk that fills is exit 1. A read-only folder and a read-only file are tried as another user (root
// writes both); a full disk on a small tmpfs (skipped where mounting is refused).
TEST(DecodeProgram, OutputsThatCannotTakeTheFramesKeepWhatWasThere) {
  TempDir dir;
  const std::string d = dir.path;
  ASSERT_EQ(chmod(d.c_str(), 0755), 0);
  ASSERT_EQ(run(d, "\"$R\" --size 32x32 --frames 2 '" + d + "/m.mov' >/dev/null && chmod 644 '" + d +
                       "/m.mov'").status, 0);
  struct Case {
    const char* what;
    std::string output, folder, says, as_user;
  };
  ASSERT_EQ(symlink("loop-b", (d + "/loop-a").c_str()), 0);
  ASSERT_EQ(symlink("loop-a", (d + "/loop-b").c_str()), 0);
  ASSERT_EQ(symlink("gone/out.rgba", (d + "/dangling").c_str()), 0);
  std::vector<Case> cases = {
      {"a symbolic link loop", d + "/loop-a", d, "Too many levels of symbolic links", ""},
      {"a link into a folder that is not there", d + "/dangling", d,
       "cannot make a temporary file in " + d + "/gone: No such file or directory", ""},
  };
  if (geteuid() == 0) {
    // The build folder may be one only its owner can enter (a clone in a folder made by
    // mktemp -d): the program and the build's libraries are copied where nobody can run them.
    const std::string program = ZELVO_DECODE_PROGRAM, prog = d + "/prog";
    const std::string libs = program.substr(0, program.rfind("/bin/")) + "/lib";
    ASSERT_EQ(run(d, "mkdir -p '" + prog + "/lib' && cp '" + program + "' '" + prog + "/' && cp '" +
                         libs + "'/*.so '" + prog + "/lib/' && chmod -R a+rX '" + prog + "'")
                  .status,
              0);
    const std::string as_nobody = "D='" + prog + "/zelvo-decode'; LD_LIBRARY_PATH='" + prog +
                                  "/lib' setpriv --reuid=65534 --regid=65534 --clear-groups ";
    ASSERT_EQ(mkdir((d + "/ro").c_str(), 0555), 0);
    ASSERT_EQ(chmod((d + "/ro").c_str(), 0555), 0);
    spit(d + "/ro/out.rgba", "what was there before");
    ASSERT_EQ(chmod((d + "/ro/out.rgba").c_str(), 0666), 0);
    ASSERT_EQ(mkdir((d + "/theirs").c_str(), 0777), 0);
    ASSERT_EQ(chown((d + "/theirs").c_str(), 65534, 65534), 0);
    spit(d + "/theirs/out.rgba", "what was there before");
    ASSERT_EQ(chown((d + "/theirs/out.rgba").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod((d + "/theirs/out.rgba").c_str(), 0444), 0);
    cases.push_back({"a file in a read-only folder", d + "/ro/out.rgba", d + "/ro",
                     "cannot make a temporary file in " + d + "/ro: Permission denied", as_nobody});
    cases.push_back({"a read-only file", d + "/theirs/out.rgba", d + "/theirs",
                     "Permission denied", as_nobody});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> before = folder_names(c.folder);
    Outcome o = run(d, c.as_user + "\"$D\" -o '" + c.output + "' '" + d + "/m.mov'");
    EXPECT_EQ(o.status, 2) << ztest::excerpt(o.err);
    EXPECT_NE(o.err.find("zelvo-decode: cannot write the frames to " + c.output + ": "), std::string::npos)
        << ztest::excerpt(o.err);
    EXPECT_NE(o.err.find(c.says), std::string::npos) << ztest::excerpt(o.err);
    EXPECT_EQ(folder_names(c.folder), before);
    if (!c.as_user.empty()) {
      EXPECT_EQ(slurp(c.output), "what was there before");
    }
  }

  // A full disk: the frames stop fitting halfway; the old file stays, the temporary file goes.
  if (geteuid() != 0) return;
  const std::string small = d + "/small";
  ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
  if (run(d, "mount -t tmpfs -o size=256k zelvo-test '" + small + "'").status != 0) {
    std::cout << "[ SKIPPED  ] the full disk: a tmpfs cannot be mounted here\n";
    return;
  }
  struct Unmount {
    std::string path;
    ~Unmount() { system(ztest::time_limited("umount '" + path + "'").c_str()); }
  } unmount{small};
  endless_movie(d, d + "/many.mov");
  if (HasFatalFailure()) return;
  spit(small + "/out.rgba", "what was there before");
  Outcome full = run(d, "\"$D\" -o '" + small + "/out.rgba' '" + d + "/many.mov'");
  EXPECT_EQ(full.status, 1) << ztest::excerpt(full.err);
  EXPECT_NE(full.err.find("cannot write the frames to " + small + "/out.rgba: No space left on device"),
            std::string::npos)
      << ztest::excerpt(full.err);
  EXPECT_NE(full.err.find(small + "/out.rgba is as it was"), std::string::npos) << ztest::excerpt(full.err);
  EXPECT_EQ(folder_names(small), std::vector<std::string>{"out.rgba"});
  EXPECT_EQ(slurp(small + "/out.rgba"), "what was there before");
}

// Opening a FIFO for writing waits for a reader, as cat does; a stop signal still ends the wait,
// and the FIFO stays a FIFO.
TEST(DecodeProgram, FifoWithNoReaderWaitsUntilStopped) {
  TempDir dir;
  const std::string d = dir.path;
  ASSERT_EQ(run(d, "\"$R\" --size 32x32 --frames 1 '" + d + "/m.mov' >/dev/null").status, 0);
  ASSERT_EQ(mkfifo((d + "/p.fifo").c_str(), 0644), 0);
  const pid_t pid = start_decode({"-o", d + "/p.fifo", d + "/m.mov"}, d + "/err.txt");
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int st = 0;
  EXPECT_EQ(waitpid(pid, &st, WNOHANG), 0) << "it did not wait for a reader: "
                                            << ztest::excerpt(slurp(d + "/err.txt"));
  kill(pid, SIGTERM);
  st = ztest::wait_limited(pid, "zelvo-decode");
  EXPECT_EQ(ztest::exit_code(st), 128 + SIGTERM) << "wait status " << st;
  struct stat fifo;
  ASSERT_EQ(lstat((d + "/p.fifo").c_str(), &fifo), 0);
  EXPECT_TRUE(S_ISFIFO(fifo.st_mode));
  EXPECT_EQ(folder_names(d), (std::vector<std::string>{"err.txt", "m.mov", "p.fifo", "stderr.txt", "stdout.txt"}));
}

// A movie that another program cuts short while it is decoded: the frames are read, never mapped,
// so there is no SIGBUS; the decode ends (exit 1) saying what happened to the file, and -o FILE is
// as it was.
TEST(DecodeProgram, MovieCutWhileDecodingIsSaidPlainly) {
  TempDir dir;
  const std::string d = dir.path;
  endless_movie(d, d + "/many.mov");
  if (HasFatalFailure()) return;
  struct stat st;
  ASSERT_EQ(stat((d + "/many.mov").c_str(), &st), 0);
  spit(d + "/out.rgba", "what was there before");
  const pid_t pid = start_decode({"-o", d + "/out.rgba", d + "/many.mov"}, d + "/err.txt");
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(temporary_file_appears(d));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // some frames in
  ASSERT_EQ(truncate((d + "/many.mov").c_str(), 100), 0);
  const int status = ztest::wait_limited(pid, "zelvo-decode");
  const std::string err = slurp(d + "/err.txt");
  ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status << ": " << ztest::excerpt(err);
  EXPECT_EQ(WEXITSTATUS(status), 1) << ztest::excerpt(err);
  EXPECT_NE(err.find("cannot be read: the file was cut short while it was read (it held " +
                     std::to_string(st.st_size) + " bytes, now 100)"),
            std::string::npos)
      << ztest::excerpt(err);
  EXPECT_NE(err.find("out.rgba is as it was"), std::string::npos) << ztest::excerpt(err);
  EXPECT_EQ(slurp(d + "/out.rgba"), "what was there before");
  EXPECT_FALSE(has_temporary_file(d));
}

// A movie header (moov) that is mostly a hole of a sparse file, here a `free` atom of 256 MiB
// before its tracks: the hole is never read into memory nor touched, the frames after it come out
// whole, and one cut where the hole ends is said to be cut short. The largest memory the program held
// is read from GNU time, where it is installed.
TEST(DecodeProgram, MovieHeaderHolesCostNoMemory) {
  TempDir dir;
  const std::string d = dir.path;
  ASSERT_EQ(run(d, "\"$R\" --size 64x64 --frames 2 '" + d + "/m.mov' >/dev/null").status, 0);
  const Outcome whole = run(d, "\"$D\" '" + d + "/m.mov'");
  ASSERT_EQ(whole.out.size(), 2u * 64 * 64 * 4) << ztest::excerpt(whole.err);
  const std::string movie = slurp(d + "/m.mov");
  const size_t moov = movie.rfind("moov") - 4;  // ours comes last, in its 32-bit form
  ASSERT_EQ(be32_at(movie, moov), movie.size() - moov);
  const uint64_t hole = 256 << 20;
  const std::string tracks = movie.substr(moov + 8), free_head = be32(8 + hole) + "free";
  const std::string head = movie.substr(0, moov) + be32(8 + free_head.size() + hole + tracks.size()) + "moov" + free_head;
  const int fd = open((d + "/holed.mov").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  ASSERT_EQ(pwrite(fd, tracks.data(), tracks.size(), static_cast<off_t>(head.size() + hole)),
            static_cast<ssize_t>(tracks.size()));
  close(fd);
  struct stat st;
  ASSERT_EQ(stat((d + "/holed.mov").c_str(), &st), 0);
  EXPECT_LT(st.st_blocks * 512, 1 << 20) << "not sparse";

  const bool gnu_time = access("/usr/bin/time", X_OK) == 0;
  const std::string timed = gnu_time ? "/usr/bin/time -f 'largest %M KB' -o '" + d + "/rss.txt' " : "";
  Outcome o = run(d, timed + "\"$D\" '" + d + "/holed.mov'");
  EXPECT_EQ(o.status, 0) << ztest::excerpt(o.err);
  EXPECT_TRUE(o.out == whole.out) << "not the movie's frames";
  if (gnu_time) {
    long kb = 0;
    const std::string said = slurp(d + "/rss.txt");  // after "Command exited with ..." on a failure
    EXPECT_EQ(sscanf(said.c_str() + std::min(said.size(), said.find("largest ")), "largest %ld KB", &kb), 1) << said;
    EXPECT_LT(kb, 64 << 10) << "the hole was read into memory";
  }
  // Cut at the end of the hole: said to be cut short, the hole still not read.
  ASSERT_EQ(truncate((d + "/holed.mov").c_str(), static_cast<off_t>(head.size() + hole)), 0);
  Outcome cut = run(d, timed + "\"$D\" '" + d + "/holed.mov'");
  EXPECT_EQ(cut.status, 1) << ztest::excerpt(cut.err);
  EXPECT_NE(cut.err.find("holed.mov is cut short: wrote 0 frames; the file ends inside its movie header"),
            std::string::npos)
      << ztest::excerpt(cut.err);
  if (gnu_time) {
    long kb = 0;
    const std::string said = slurp(d + "/rss.txt");  // after "Command exited with ..." on a failure
    EXPECT_EQ(sscanf(said.c_str() + std::min(said.size(), said.find("largest ")), "largest %ld KB", &kb), 1) << said;
    EXPECT_LT(kb, 64 << 10) << "the hole was read into memory";
  }
}
