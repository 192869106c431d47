// zelvo-decode as a user runs it: movies of every codec rendered by zelvo-render come back as
// raw RGBA that matches ffmpeg's own decode (where ffmpeg has a decoder) and the source (Hap R
// by PSNR); files that are not such movies are refused with a reason (exit 2), write failures and
// movies cut short are exit 1 with a reason (a cut movie gives its whole frames first), and damage
// never crashes it.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/excerpt.h"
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
      {"-o /no/such/folder/out.rgba \"$T/text.mov\"", "is not a Hap movie"},  // refused first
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
  // A reader that stops early makes a write failure with its reason, not a crash.
  ASSERT_EQ(run(d, "\"$R\" --size 320x240 --frames 4 '" + d + "/big.mov' >/dev/null").status, 0);
  Outcome head = run(d, "{ \"$D\" '" + d + "/big.mov'; echo $? >'" + d + "/status'; } | head -c 10 >/dev/null");
  EXPECT_EQ(slurp(d + "/status"), "1\n");
  EXPECT_NE(head.err.find("cannot write the frames to standard output: Broken pipe"), std::string::npos)
      << ztest::excerpt(head.err);
}

// Every write failure, making the -o file included, is exit 1 with the file and the reason.
TEST(DecodeProgram, WriteFailuresExitOneWithTheFileAndTheReason) {
  TempDir dir;
  const std::string d = dir.path;
  ASSERT_EQ(run(d, "\"$R\" --size 32x32 --frames 2 '" + d + "/good.mov' >/dev/null").status, 0);
  struct Case {
    std::string output;
    const char* reason;
  };
  std::vector<Case> cases = {
      {d + "/no-such-folder/out.rgba", "No such file or directory"},
      {d, "Is a directory"},
      {d + "/good.mov/out.rgba", "Not a directory"},
      {"/dev/full", "No space left on device"},  // opens; the frames do not fit
  };
  if (geteuid() != 0) {  // root writes into read-only files
    spit(d + "/locked.rgba", "");
    chmod((d + "/locked.rgba").c_str(), 0444);
    cases.push_back({d + "/locked.rgba", "Permission denied"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    Outcome o = run(d, "\"$D\" -o '" + c.output + "' '" + d + "/good.mov'");
    EXPECT_EQ(o.status, 1) << ztest::excerpt(o.err);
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
