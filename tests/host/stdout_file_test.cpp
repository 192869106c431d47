// A movie sent to /dev/stdout when standard output is a file: it is made aside and copied in once
// finished. An abort during the copy, what the same redirection writes next, and a shortage of
// room for the copy made aside.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/folder_snapshot.h"
#include "tests/host/program_fixture.h"
#include "tests/host/program_runner.h"
#include "tests/host/scoped_change.h"
#include "tests/host/started_program.h"

namespace {

using zprog::contains;
using zprog::frames_in;
using zprog::Outcome;
using zprog::run_shell;
using zprog::slurp;
using ztest::excerpt;

class StandardOutputsFile : public ztest::ScratchTest {};

// An abort that comes while the finished movie is copied into standard output's file (seen by the
// file starting to grow: nothing reaches it before) waits for the copy, as for a rename: the file
// then holds the whole movie, which decodes to its last frame, the message says so, and the
// shared offset is past the movie. Never a part of a movie that nothing can read.
TEST_F(StandardOutputsFile, AnAbortDuringTheCopyWaitsForTheWholeMovie) {
  struct Case {
    int first;  // a stop before the abort; 0 for none
    int abort;
    const char* why;
  } cases[] = {{0, SIGUSR1, "SIGUSR1"}, {SIGINT, SIGTERM, "second signal"}};
  const int frames = 120;  // at 1920x1080 without Snappy, about 125 MB to copy
  for (const Case& c : cases) {
    bool caught = false;  // the signal came with the copy under way
    for (int round = 0; round < 5 && !caught; ++round) {
      const std::string out = path("so.mov"), err = path("err.txt");
      const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      // Standard output is the test's own open file: its offset is the test's too.
      const pid_t pid = ztest::start_program(
          zprog::render_args({"--quality", "fast", "--size", "1920x1080", "--frames",
                              std::to_string(frames), "--no-snappy", "--threading", "off",
                              "/dev/stdout"}),
          ztest::Streams{err, fd, nullptr, ""});
      ASSERT_GT(pid, 0);
      struct stat st = {};
      int ended = 0;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (fstat(fd, &st) == 0 && st.st_size == 0 && std::chrono::steady_clock::now() < deadline &&
             (ended = waitpid(pid, nullptr, WNOHANG)) == 0)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      if (ended) {
        close(fd);
        FAIL() << "the render ended before its copy began\n" << excerpt(slurp(err));
      }
      const off_t seen = st.st_size;
      if (c.first) kill(pid, c.first);
      kill(pid, c.abort);
      const int status = zprog::wait_status(pid);
      const std::string text = slurp(err);
      ASSERT_EQ(fstat(fd, &st), 0);
      const off_t offset = lseek(fd, 0, SEEK_CUR);
      close(fd);
      if (seen == 0 || seen == st.st_size) continue;  // before the copy, or after it: again
      caught = true;
      EXPECT_EQ(status, 128 + c.abort) << c.why << "\n" << excerpt(text);
      EXPECT_TRUE(contains(text, std::string(c.why) + ": stopped; standard output's file "
                                 "(/dev/stdout) holds the new movie\n"))
          << c.why << "\n" << excerpt(text);
      EXPECT_EQ(offset, st.st_size) << c.why;
      EXPECT_EQ(frames_in(out), std::to_string(frames)) << c.why;
    }
    if (!caught) ADD_FAILURE() << c.why << ": the copy was never under way when the signal came";
  }
}

// After the movie (or the options record) is copied into standard output's file, the shared
// offset is at its end: what the same redirection writes next follows it instead of overwriting
// its start.
TEST_F(StandardOutputsFile, WhatTheRedirectionWritesNextFollowsTheFile) {
  const std::string render = "timeout -k 5 60 \"$R\" --quality fast --size 64x64 --frames 3 ";
  const Outcome r = run_shell(dir_, "{ " + render + "/dev/stdout; echo done; } > g");
  ASSERT_EQ(r.status, 0) << excerpt(r.err);
  const std::string g = slurp(path("g"));
  const std::string written = " bytes written to /dev/stdout";
  const size_t at = r.err.find(written);
  ASSERT_NE(at, std::string::npos) << excerpt(r.err);
  const size_t size = std::stoul(r.err.substr(r.err.rfind(' ', at - 1) + 1));
  ASSERT_EQ(g.size(), size + 5) << excerpt(r.err);
  EXPECT_EQ(g.substr(size), "done\n");
  FILE* f = fopen(path("movie.mov").c_str(), "wb");
  fwrite(g.data(), 1, size, f);
  fclose(f);
  EXPECT_EQ(frames_in(path("movie.mov")), "3");
  EXPECT_TRUE(zprog::decodes_cleanly(path("movie.mov")));

  const Outcome rec =
      run_shell(dir_, "{ " + render + "--save-options /dev/stdout m.mov; echo done; } > rec");
  ASSERT_EQ(rec.status, 0) << excerpt(rec.err);
  const std::string record = slurp(path("rec"));
  ASSERT_EQ(record.size(), 48u + 5) << excerpt(record);
  EXPECT_EQ(record.compare(0, 4, "ZEL!"), 0);
  EXPECT_EQ(record.substr(48), "done\n");
}

// With no room for the movie made aside, or for its copy beside it, the message says that
// standard output's file needs the movie made first and names the folder it is made in; the file
// is left empty and no file is left anywhere.
TEST_F(StandardOutputsFile, NoRoomForTheMovieMadeAsideIsNamed) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  const std::string small = path("small");
  ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
  ztest::Tmpfs mount(small, "1m");
  if (!mount.made()) GTEST_SKIP() << "mount -t tmpfs is not permitted here";
  const std::string frozen = path("frozen");
  ASSERT_EQ(mkdir(frozen.c_str(), 0755), 0);
  zprog::write_bytes(frozen + "/f", 0);
  const std::string render = "timeout -k 5 60 \"$R\" --quality fast --no-snappy ";
  const std::string no_room =
      "no room in " + small + " for the movie, which is made there before it is copied into "
      "standard output's file: No space left on device";
  struct Case {
    const char* name;
    std::string script, file;
    std::vector<std::string> message;  // parts of the failure's line, in order
  } cases[] = {
      // About 2.6 MB: the movie made beside the file, in the tmpfs, does not fit.
      // The filesystem fills while a frame is added or as the movie is finished, as the number
      // of frames the encoder's threads hold (one per processor) decides.
      {"beside", render + "--size 512x512 --frames 20 /dev/stdout > small/f", small + "/f",
       {"could not ", "the movie: " + no_room}},
      // About 590 kB: it fits once, and its copy does not fit beside it.
      {"copy", render + "--size 256x256 --frames 18 /dev/stdout > small/f", small + "/f",
       {"cannot copy the finished movie (",
        " bytes, made in " + small + ") into standard output's file (/dev/stdout): No space left "
        "on device (the movie made aside is on the same filesystem, so that filesystem needs room "
        "for the movie twice)\n"}},
      // No file can be made beside it: the movie is made in $TMPDIR, the tmpfs.
      {"TMPDIR", "TMPDIR='" + small + "' " + render + "--size 512x512 --frames 20 /dev/stdout > frozen/f",
       frozen + "/f", {"could not ", "the movie: " + no_room}},
  };
  for (const Case& c : cases) {
    zprog::write_bytes(c.file, 0);
    std::unique_ptr<ztest::Immutable> lock;
    if (c.file == frozen + "/f") {
      lock.reset(new ztest::Immutable(frozen));
      if (!lock->made()) {
        std::cout << "[ SKIPPED  ] " << c.name << ": this filesystem takes no chattr +i\n";
        continue;
      }
    }
    const Outcome r = run_shell(dir_, c.script);
    lock.reset();
    EXPECT_EQ(r.status, 1) << c.name << "\n" << excerpt(r.err);
    size_t at = r.err.find("zelvo-render: " + c.message[0]);
    for (const std::string& part : c.message) {
      at = at == std::string::npos ? at : r.err.find(part, at);
      EXPECT_NE(at, std::string::npos) << c.name << ": no " << part << "\n" << excerpt(r.err);
    }
    EXPECT_TRUE(contains(r.err, "zelvo-render: standard output's file (/dev/stdout) is empty, as "
                                "it was\n"))
        << c.name << "\n" << excerpt(r.err);
    EXPECT_EQ(slurp(c.file), "") << c.name;
    auto in_small = ztest::snapshot(small);
    in_small.erase("f");
    EXPECT_TRUE(in_small.empty()) << c.name << ": a file was left in the tmpfs";
  }
}

// A name that leads to standard output through a link (to /dev/stdout or /proc/self/fd/1) is
// standard output as /dev/stdout is: a file opened with >> or holding bytes is refused and keeps
// its bytes, never replaced by a rename; a file removed since it was opened gets the movie, and
// no file named after its /proc link ("x (deleted)") is made; one closed at start is refused.
TEST_F(StandardOutputsFile, ALinkToStandardOutputIsStandardOutput) {
  const std::string render = "\"$R\" --quality fast --size 64x64 --frames 3 ";
  const Outcome made = run_shell(dir_, "ln -s /dev/stdout so && ln -s /proc/self/fd/1 fd1 && "
                                       "printf hello > a && printf hello > b");
  ASSERT_EQ(made.status, 0) << excerpt(made.err);
  struct Case {
    const char* script;
    const char* file;
    const char* message;
  } refused[] = {
      {"so >> a", "a", "cannot write the movie to so: standard output is a file opened for "
                       "appending (>>)"},
      {"fd1 1<> b", "b", "cannot write the movie to fd1: standard output is a file that holds 5 "
                         "bytes"},
      // Closed at start, standard output is /dev/null: the movie would be lost.
      {"so >&-", "", "the output so is standard output, which was closed when the program "
                     "started\n"},
  };
  for (const Case& c : refused) {
    const Outcome r = run_shell(dir_, "timeout -k 5 60 " + render + c.script);
    EXPECT_EQ(r.status, 2) << c.script << "\n" << excerpt(r.err);
    EXPECT_TRUE(contains(r.err, c.message)) << c.script << "\n" << excerpt(r.err);
    if (*c.file) {
      EXPECT_EQ(slurp(path(c.file)), "hello") << c.script;
    }
  }

  const Outcome r = run_shell(dir_, "exec 3> x 4< x; rm x; timeout -k 5 60 " + render +
                                        "so >&3; s=$?; cat <&4 > y; exit $s");
  ASSERT_EQ(r.status, 0) << excerpt(r.err);
  EXPECT_EQ(frames_in(path("y")), "3");
  EXPECT_TRUE(contains(r.err, "bytes written to so\n")) << excerpt(r.err);  // the summary too
  auto files = ztest::snapshot(dir_);
  for (const char* kept : {"so", "fd1", "a", "b", "y"}) files.erase(kept);
  std::string names;
  for (const auto& f : files) names += f.first + " ";
  EXPECT_TRUE(files.empty()) << "made: " << names;
}

// With no folder to make the movie in before the copy (standard output's file's folder and /tmp
// read-only, $TMPDIR missing), the message names each folder and why, not standard output's file,
// which is left empty. /tmp, which holds the scratch folder, is made read-only by a bind mount in
// a mount namespace of the render's own: nothing is hidden, so the program runs wherever the
// checkout lies.
TEST_F(StandardOutputsFile, NoFolderForTheMovieMadeAsideIsNamed) {
  if (geteuid() != 0) GTEST_SKIP() << "a mount namespace needs root";
  int status = -1;
  ztest::shell_output("timeout -k 5 30 unshare -m sh -c 'mount --bind /tmp /tmp && "
                      "mount -o remount,bind,ro /tmp' 2>&1",
                      &status);
  if (status != 0) GTEST_SKIP() << "unshare -m, or a read-only bind mount in it, is not permitted here";
  // Standard output is opened before /tmp turns read-only.
  const Outcome r = run_shell(
      dir_, "timeout -k 5 60 unshare -m sh -c 'mount --bind /tmp /tmp && "
            "mount -o remount,bind,ro /tmp && TMPDIR=/nonexistent exec \"$R\" --quality fast "
            "--size 64x64 --frames 3 /dev/stdout' > f");
  EXPECT_EQ(r.status, 2) << excerpt(r.err);
  EXPECT_TRUE(contains(r.err, "cannot write the movie to /dev/stdout: the movie is made aside before "
                              "it is copied into standard output's file, and no file could be "
                              "made for it (" + dir_ + ": Read-only file system; /nonexistent: "
                              "No such file or directory; /tmp: Read-only file system)\n"))
      << excerpt(r.err);
  EXPECT_EQ(slurp(path("f")), "");
}

// Another program writes at the start of standard output's file while the finished movie is
// copied in (seen by the file growing, short of the movie's size, before and after the write):
// the file no longer holds the movie, so the render must not say it wrote it there; it fails
// saying the file changed during the copy. A round where the copy was not seen under way shows
// nothing and is done again; a success is only ever told of a file that holds the whole movie.
TEST_F(StandardOutputsFile, AnotherWriterDuringTheCopyFailsTheRender) {
  const std::vector<std::string> args = {"--quality", "fast", "--size", "1920x1080", "--frames",
                                         "40", "--no-snappy", "--threading", "off"};
  std::string line = "timeout -k 5 120 \"$R\"";
  for (const std::string& a : args) line += " " + a;
  const Outcome whole = run_shell(dir_, line + " whole.mov");
  ASSERT_EQ(whole.status, 0) << excerpt(whole.err);
  struct stat st;
  ASSERT_EQ(stat(path("whole.mov").c_str(), &st), 0);
  const off_t full = st.st_size;  // about 40 MB: its copy takes a while
  unlink(path("whole.mov").c_str());
  std::vector<std::string> render = args;
  render.push_back("/dev/stdout");
  bool caught = false;
  for (int round = 0; round < 6 && !caught; ++round) {
    const std::string out = path("g"), err = path("err.txt");
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const int other = open(out.c_str(), O_WRONLY | O_CLOEXEC);  // the other program's own
    ASSERT_GE(other, 0);
    const pid_t pid =
        ztest::start_program(zprog::render_args(render), ztest::Streams{err, fd, nullptr, ""});
    close(fd);
    ASSERT_GT(pid, 0);
    off_t before = 0, after = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (fstat(other, &st) == 0 && st.st_size == 0 && std::chrono::steady_clock::now() < deadline &&
           waitpid(pid, nullptr, WNOHANG) == 0)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    before = st.st_size;
    if (before > 0 && before < full) {
      EXPECT_EQ(pwrite(other, "CORRUPT", 7, 0), 7);
      if (fstat(other, &st) == 0) after = st.st_size;
    }
    close(other);
    const int status = zprog::wait_status(pid);
    const std::string text = slurp(err);
    if (before == 0 && status != 0) {
      ADD_FAILURE() << "the render failed before its copy began\n" << excerpt(text);
      break;
    }
    if (!(before > 0 && after > 0 && after < full)) continue;  // not seen during the copy
    caught = true;
    if (status == 0) {
      EXPECT_EQ(frames_in(out), "40") << "the render said it wrote its movie, and the file does "
                                         "not hold it\n" << excerpt(text);
    } else {
      EXPECT_EQ(status, 1) << excerpt(text);
      EXPECT_TRUE(contains(text, "during the copy")) << excerpt(text);
      EXPECT_FALSE(contains(text, "bytes written")) << excerpt(text);
    }
  }
  if (!caught) std::cout << "[   NOTE   ] the copy was never seen under way when the bytes came\n";
}

// Two renders into one redirection, with the same options or not: the file can hold one movie at
// most, so never do both say they wrote theirs there.
TEST_F(StandardOutputsFile, TwoRendersIntoOneRedirectionNeverBothSucceed) {
  const std::string r = "timeout -k 5 60 \"$R\" --quality fast --no-snappy --threading off ";
  struct Case {
    const char* what;
    std::string first, second;
    const char *first_frames, *second_frames;
  } cases[] = {
      {"the same options", r + "--size 320x240 --frames 20", r + "--size 320x240 --frames 20", "20", "20"},
      {"other options", r + "--size 320x240 --frames 20", r + "--size 256x256 --frames 24", "20", "24"},
  };
  for (const Case& c : cases) {
    for (int round = 0; round < 3; ++round) {
      const Outcome o = run_shell(
          dir_, "{ { " + c.first + " /dev/stdout 2>a.txt; echo $? > a.status; } & { " + c.second +
                    " /dev/stdout 2>b.txt; echo $? > b.status; } & wait; } > g");
      const std::string a = slurp(path("a.status")), b = slurp(path("b.status"));
      EXPECT_FALSE(a == "0\n" && b == "0\n")
          << c.what << ", round " << round << ": both said they wrote their movie\n"
          << excerpt(slurp(path("a.txt"))) << "\n" << excerpt(slurp(path("b.txt")));
      if (a == "0\n") {
        EXPECT_EQ(frames_in(path("g")), c.first_frames) << c.what;
      } else if (b == "0\n") {
        EXPECT_EQ(frames_in(path("g")), c.second_frames) << c.what;
      }
    }
  }
}

}  // namespace
