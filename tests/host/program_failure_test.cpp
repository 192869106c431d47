// zelvo-render as a user meets it when things go wrong: refusals before any file, failures that
// say why and remove what cannot play, short inputs that keep a playable movie.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/preflight.h"
#include "tests/host/program_fixture.h"

namespace {

using zprog::contains;
using zprog::frames_in;
using zprog::Outcome;
using zprog::run_shell;
using zprog::slurp;
using zprog::write_bytes;

// Every case is refused with exit 2 before the plug-in makes any file.
TEST(ProgramRefuses, BeforeAnyFileIsMade) {
  const std::string dir = ztest::scratch_dir("refusals");
  write_bytes(dir + "/empty.raw", 0);
  write_bytes(dir + "/tiny.raw", 100);
  write_bytes(dir + "/short.bin", 30);
  write_bytes(dir + "/empty.bin", 0);
  write_bytes(dir + "/long.bin", 100);
  std::vector<unsigned char> wrong(48, 0);
  memcpy(wrong.data(), "ZEL?", 4);
  FILE* f = fopen((dir + "/magic.bin").c_str(), "wb");
  fwrite(wrong.data(), 1, wrong.size(), f);
  fclose(f);
  unlink((dir + "/fifo").c_str());
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  const std::string out = dir + "/out.mov";
  struct Case {
    std::string args;
    const char* message;
  } cases[] = {
      {"'" + dir + "/fifo'", "it is a pipe or FIFO, which cannot seek"},
      // Standard output is the test's pipe here.
      {"/dev/stdout", "cannot write the movie to /dev/stdout: it is a pipe or FIFO"},
      {"-", "a movie cannot go to standard output"},
      {"'" + dir + "'", "it is a directory"},
      {"--size 16x16 --input '" + dir + "/empty.raw' '" + out + "'", "/empty.raw is empty"},
      {"--size 16x16 --input '" + dir + "' '" + out + "'", "is a directory"},
      {"--size 16x16 --input '" + dir + "/tiny.raw' '" + out + "'",
       "holds 100 bytes, less than one frame (1024 bytes); check --size and the pixel format"},
      {"--input - --audio-input - '" + out + "'", "cannot both read standard input"},
      {"--options '" + dir + "/short.bin' '" + out + "'", "it holds only 30 bytes"},
      {"--options '" + dir + "/empty.bin' '" + out + "'", "it is empty"},
      {"--options '" + dir + "/long.bin' '" + out + "'", "it holds more than 48 bytes"},
      {"--options '" + dir + "/magic.bin' '" + out + "'", "it does not begin with \"ZEL!\""},
      {"'" + dir + "/caf\xe9.mov'", "the output name is not valid UTF-8: "},
      {"--fps 40000 '" + out + "'", "from 0.001 to 32767.999 frames per second"},
      {"--codec hap --depth 32 '" + out + "'", "does not take depth 32 (it takes 24, 48)"},
      // An unset variable's empty name: no record saved or settings loaded in silence.
      {"--save-options '' '" + out + "'", "invalid value for --save-options: '' (a file name)"},
      {"--options= '" + out + "'", "invalid value for --options: '' (a file name)"},
      {"--input '' '" + out + "'", "invalid value for --input: '' (a file name, or - for "
                                   "standard input)"},
      {"'' '" + out + "'", "the output name is empty"},
  };
  for (const Case& c : cases) {
    unlink(out.c_str());
    const Outcome r = run_shell(dir, "\"$R\" " + c.args);
    EXPECT_EQ(r.status, 2) << c.args << "\n" << ztest::excerpt(r.err);
    EXPECT_TRUE(contains(r.err, c.message)) << c.args << "\n" << ztest::excerpt(r.err);
    EXPECT_FALSE(ztest::file_exists(out)) << c.args;
  }
  EXPECT_FALSE(ztest::file_exists(dir + "/caf\xe9.mov"));
  struct stat st;
  ASSERT_EQ(stat((dir + "/fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A frame size whose buffers do not fit says how much memory it needs; the limit makes it
// independent of the machine.
TEST(ProgramRefuses, AFrameSizeThatDoesNotFitInMemory) {
#ifdef ZELVO_TEST_SHADOW_MEMORY
  GTEST_SKIP() << "an address-space limit and a sanitizer's shadow memory do not mix";
#else
  const std::string dir = ztest::scratch_dir("memory");
  const std::string out = dir + "/big.mov";
  unlink(out.c_str());
  const Outcome r = run_shell(dir, "ulimit -v 6000000; exec \"$R\" --size 30000x30000 --threading on '" +
                                   out + "'");
  EXPECT_EQ(r.status, 2) << ztest::excerpt(r.err);
  EXPECT_TRUE(contains(r.err, "a 30000x30000 render at depth 24 needs about ")) << ztest::excerpt(r.err);
  EXPECT_TRUE(contains(r.err, "GiB of memory")) << ztest::excerpt(r.err);
  EXPECT_FALSE(ztest::file_exists(out));
#endif
}

// Under an address-space limit (ulimit -v) the program's own libraries, plug-in and threads
// already take part of it: a limit a little above what the render needs is too small, and is
// refused before the render with the same sentence, not found by a failed allocation.
TEST(ProgramRefuses, AnAddressSpaceLimitPartlyTakenAlready) {
#ifdef ZELVO_TEST_SHADOW_MEMORY
  GTEST_SKIP() << "an address-space limit and a sanitizer's shadow memory do not mix";
#else
  const std::string dir = ztest::scratch_dir("memory_mapped");
  const std::string out = dir + "/big.mov";
  unlink(out.c_str());
  const uint64_t needed = zhost::render_memory_needed(8192, 8192, false, false, false);
  // 4 MiB above the need: less than any dynamically linked program maps before it renders.
  const uint64_t limit_kib = (needed + 1023) / 1024 + 4096;
  const Outcome r = run_shell(dir, "ulimit -v " + std::to_string(limit_kib) + "; exec \"$R\" "
                                   "--size 8192x8192 --threading off --quality fast --frames 1 '" +
                                   out + "'");
  EXPECT_EQ(r.status, 2) << ztest::excerpt(r.err);
  EXPECT_TRUE(contains(r.err, "zelvo-render: a 8192x8192 render at depth 24 needs about " +
                                  zhost::byte_size_text(needed) + " of memory; "))
      << ztest::excerpt(r.err);
  EXPECT_FALSE(ztest::file_exists(out));
#endif
}

// A full disk or a file-size limit: the system's reason and the plug-in's own lines on standard
// error, nothing on standard output, no unplayable file left.
TEST(ProgramFails, WritingSaysWhyAndLeavesNoBrokenFile) {
  const std::string dir = ztest::scratch_dir("write_failures");
  const std::string out = dir + "/limited.mov";
  unlink(out.c_str());
  Outcome r = run_shell(dir, "ulimit -f 64; exec \"$R\" --size 256x256 --frames 20 --quality fast "
                         "--no-snappy --threading off '" + out + "'");
  EXPECT_EQ(r.status, 1) << ztest::excerpt(r.err);
  EXPECT_TRUE(contains(r.err, "zelvo-render: could not add frame ")) << ztest::excerpt(r.err);
  EXPECT_TRUE(contains(r.err, " to the movie: File too large\n")) << ztest::excerpt(r.err);
  EXPECT_TRUE(contains(r.err, "zelvo-render: plug-in: Err add : Error file write"))
      << ztest::excerpt(r.err);
  EXPECT_TRUE(contains(r.err, "removed the unfinished movie; " + out + " was not made"))
      << ztest::excerpt(r.err);
  EXPECT_TRUE(r.out.empty()) << ztest::excerpt(r.out);
  EXPECT_FALSE(ztest::file_exists(out));

  r = run_shell(dir, "\"$R\" --size 64x64 --frames 3 /dev/full");
  EXPECT_EQ(r.status, 1) << ztest::excerpt(r.err);
  EXPECT_TRUE(contains(r.err, "No space left on device")) << ztest::excerpt(r.err);
  EXPECT_TRUE(contains(r.err, "zelvo-render: plug-in: ")) << ztest::excerpt(r.err);
  EXPECT_TRUE(r.out.empty()) << ztest::excerpt(r.out);
  struct stat st;
  ASSERT_EQ(stat("/dev/full", &st), 0);  // a device is never removed
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// The plug-in's lines never reach standard output, even when the movie is written there.
TEST(ProgramFails, DiagnosticsNeverGoIntoTheMovie) {
  const std::string dir = ztest::scratch_dir("stdout_movie");
  const std::string out = dir + "/via_stdout.mov";
  // A display width past 16 bits makes the writer warn on its console while it closes the movie.
  const Outcome r = run_shell(dir, "\"$R\" --size 30000x16 --pixel-aspect 3:1 --frames 2 --quality fast "
                               "--threading off /dev/stdout > '" + out + "'");
  ASSERT_EQ(r.status, 0) << ztest::excerpt(r.err);
  EXPECT_TRUE(contains(r.err, "zelvo-render: plug-in: WARNING : Video Track width_display"))
      << ztest::excerpt(r.err);
  EXPECT_FALSE(contains(slurp(out), "WARNING")) << "a console line went into the movie";
  EXPECT_TRUE(contains(r.err, "Rendered 2 frames")) << "the summary goes where the movie is not";
  EXPECT_EQ(frames_in(out), "2");
}

// Inputs that end early keep the movie of the frames done and say how many it holds.
TEST(ProgramFails, ShortInputKeepsAPlayableMovie) {
  const std::string dir = ztest::scratch_dir("short_input");
  const std::string raw = dir + "/in.raw", partial = dir + "/partial.raw";
  write_bytes(raw, 16 * 16 * 4 * 2);
  write_bytes(partial, 16 * 16 * 4 * 2 + 10);
  struct Case {
    std::string args;
    const char* message;
  } cases[] = {
      {"--input '" + partial + "'", "the input ends inside frame 2 (10 of its 1024 bytes)"},
      {"--frames 5 --input '" + raw + "'", "the input holds only 2 frames (5 asked)"},
  };
  for (const Case& c : cases) {
    const std::string out = dir + "/out.mov";
    unlink(out.c_str());
    const Outcome r = run_shell(dir, "\"$R\" --quality fast --size 16x16 " + c.args + " '" + out + "'");
    EXPECT_EQ(r.status, 3) << c.args << "\n" << ztest::excerpt(r.err);
    EXPECT_TRUE(contains(r.err, c.message)) << ztest::excerpt(r.err);
    EXPECT_TRUE(contains(r.err, "kept " + out + ": a playable movie of 2 frames"))
        << ztest::excerpt(r.err);
    EXPECT_EQ(frames_in(out), "2") << c.args;
  }
  // No frame at all: refused as an empty input, nothing made.
  const std::string out = dir + "/none.mov";
  const Outcome r = run_shell(dir, "printf '' | \"$R\" --quality fast --size 16x16 --input - '" + out + "'");
  EXPECT_EQ(r.status, 2) << ztest::excerpt(r.err);
  EXPECT_TRUE(contains(r.err, "the input - holds no frame: no movie was made"))
      << ztest::excerpt(r.err);
  EXPECT_FALSE(contains(r.err, "unfinished movie")) << ztest::excerpt(r.err);
  EXPECT_FALSE(ztest::file_exists(out));
}

// Every failure ends with the host's own sentence of what failed and why, after the plug-in's
// lines, whole however long the names are; a shortage of memory during the render gives the same
// hint as the check before it.
TEST(ProgramFails, EveryFailureEndsWithAPlainSentence) {
  std::string dir = ztest::scratch_dir("plain_reasons");
  for (int i = 0; i < 3; ++i) {
    dir += "/" + std::string(90, static_cast<char>('a' + i));
    mkdir(dir.c_str(), 0755);
  }
  const std::string out = dir + "/movie.mov";
  struct Case {
    std::string script;
    std::string last_lines;  // the end of standard error
  } cases[] = {
      {"ulimit -f 64; exec \"$R\" --size 256x256 --frames 20 --no-snappy --threading off '" + out +
           "'",
       " to the movie: File too large\nzelvo-render: removed the unfinished movie; " + out +
           " was not made\n"},
      {"\"$R\" --size 64x64 --frames 3 /dev/full",
       "zelvo-render: could not finish the movie: No space left on device\n"},
  };
  for (const Case& c : cases) {
    const Outcome r = run_shell(dir, c.script);
    EXPECT_EQ(r.status, 1) << c.script << "\n" << ztest::excerpt(r.err);
    ASSERT_GE(r.err.size(), c.last_lines.size()) << ztest::excerpt(r.err);
    EXPECT_EQ(r.err.substr(r.err.size() - c.last_lines.size()), c.last_lines) << ztest::excerpt(r.err);
    EXPECT_TRUE(contains(r.err, "zelvo-render: plug-in: ")) << ztest::excerpt(r.err);
  }
#ifndef ZELVO_TEST_SHADOW_MEMORY  // no address-space limit under a sanitizer
  // Frame threading's stacks and copies past an address-space limit the check before could not
  // see: when the render runs short of memory, the sentence says so and how to need less.
  const Outcome r = run_shell(dir, "ulimit -v 450000; exec \"$R\" --size 1024x1024 --threading on "
                                   "--frames 40 --quality fast '" + out + "'");
  if (r.status != 0) {
    EXPECT_EQ(r.status, 1) << ztest::excerpt(r.err);
    EXPECT_TRUE(contains(r.err, " to the movie: not enough memory: a 1024x1024 render at depth 24 "
                                "needs about ")) << ztest::excerpt(r.err);
    EXPECT_TRUE(contains(r.err, " of memory with frame threading (try --threading off); "))
        << ztest::excerpt(r.err);
  }
#endif
}

// Progress is a redrawn line only on a terminal; the summary reads well for one frame.
TEST(ProgramOutput, PlainLinesInALogAndAOneFrameSummary) {
  const std::string dir = ztest::scratch_dir("progress");
  const std::string out = dir + "/one.mov";
  const Outcome r = run_shell(dir, "\"$R\" --quality fast --size 16x16 --frames 1 '" + out + "'");
  ASSERT_EQ(r.status, 0) << ztest::excerpt(r.err);
  EXPECT_FALSE(contains(r.err, "\r")) << ztest::excerpt(r.err);
  EXPECT_TRUE(contains(r.out, "Rendered 1 frame in ")) << ztest::excerpt(r.out);
  EXPECT_FALSE(contains(r.out, "frames per second")) << ztest::excerpt(r.out);
  EXPECT_EQ(frames_in(out), "1");
}

// On a terminal too small for it, the settings dialog is not drawn and nothing is rendered.
TEST(ProgramOutput, DialogSaysWhenTheTerminalIsTooSmall) {
  if (system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
  const std::string dir = ztest::scratch_dir("dialog_small");
  const std::string out = dir + "/never.mov";
  unlink(out.c_str());
  const Outcome r = run_shell(dir, "script -qec \"stty rows 10 cols 40; exec '$R' --dialog --frames 1 "
                               "--size 16x16 '" + out + "'\" /dev/null < /dev/null");
  EXPECT_EQ(r.status, 2) << ztest::excerpt(r.out) << ztest::excerpt(r.err);
  EXPECT_TRUE(contains(r.out, "the terminal (40x10) is too small for the settings dialog"))
      << ztest::excerpt(r.out);
  EXPECT_FALSE(ztest::file_exists(out));
}

}  // namespace
