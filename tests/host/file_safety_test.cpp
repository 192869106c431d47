// zelvo-render never loses a file: the output's name only ever holds the old file or a whole new
// movie, whatever goes wrong, however the run is stopped, and whatever names its files share.
#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/render_job.h"
#include "host/stop_signals.h"
#include "tests/host/folder_snapshot.h"
#include "tests/host/program_fixture.h"
#include "tests/host/program_runner.h"

namespace {

using zprog::contains;
using zprog::frames_in;
using zprog::Outcome;
using zprog::run_shell;
using zprog::slurp;

using ztest::leftovers;
using ztest::snapshot;

// A small finished movie, to stand as a user's previous file.
std::string make_movie(const std::string& dir, const std::string& name, int frames) {
  const Outcome r = run_shell(dir, "\"$R\" --quality fast --size 32x32 --frames " +
                                       std::to_string(frames) + " '" + name + "'");
  EXPECT_EQ(r.status, 0) << r.err;
  return slurp(dir + "/" + name);
}

class OutputSafety : public ztest::ScratchTest {};

// An output (or saved options record) that is one of the run's other files is refused before
// anything is written, and says which two options meet, however the names are spelled.
TEST_F(OutputSafety, AnOutputThatIsAnotherFileOfTheRunIsRefused) {
  zprog::write_bytes(path("in.raw"), 16 * 16 * 4 * 2, 0x5A);
  zprog::write_bytes(path("a.raw"), 4800, 0x11);
  make_movie(dir_, "saved.mov", 1);
  ASSERT_EQ(run_shell(dir_, "\"$R\" --frames 1 --size 16x16 --save-options o.rec x.mov").status, 0);
  unlink(path("x.mov").c_str());
  unlink(path("saved.mov").c_str());
  ASSERT_EQ(symlink("in.raw", path("link.raw").c_str()), 0);
  ASSERT_EQ(link(path("in.raw").c_str(), path("hard.raw").c_str()), 0);
  ASSERT_EQ(symlink("new.mov", path("dangling.mov").c_str()), 0);
  ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
  const std::string frames = "--size 16x16 --quality fast ";
  struct Case {
    std::string args;
    std::string first, second;  // the two options the message names
  } cases[] = {
      {frames + "--input in.raw in.raw", "the output in.raw", "--input in.raw"},
      {frames + "--input in.raw link.raw", "the output link.raw", "--input in.raw"},
      {frames + "--input link.raw in.raw", "the output in.raw", "--input link.raw"},
      {frames + "--input in.raw hard.raw", "the output hard.raw", "--input in.raw"},
      {frames + "--input ./sub/../in.raw '" + dir_ + "/in.raw'", "the output " + dir_ + "/in.raw",
       "--input ./sub/../in.raw"},
      {frames + "--input - in.raw < in.raw", "the output in.raw", "--input - (standard input)"},
      {"--audio stereo --audio-input a.raw a.raw", "the output a.raw", "--audio-input a.raw"},
      {"--options o.rec o.rec", "the output o.rec", "--options o.rec"},
      {"--save-options new.mov new.mov", "the output new.mov", "--save-options new.mov"},
      {"--save-options dangling.mov new.mov", "the output new.mov", "--save-options dangling.mov"},
      {frames + "--input in.raw --save-options hard.raw out.mov", "--save-options hard.raw",
       "--input in.raw"},
      {"--options o.rec --save-options sub/../o.rec out.mov", "--save-options sub/../o.rec",
       "--options o.rec"},
  };
  const auto before = snapshot(dir_);
  for (const Case& c : cases) {
    const Outcome r = run_shell(dir_, "\"$R\" " + c.args);
    EXPECT_EQ(r.status, 2) << c.args << "\n" << r.err;
    EXPECT_TRUE(contains(r.err, c.first + " and " + c.second + " are the same file")) << r.err;
    EXPECT_EQ(snapshot(dir_), before) << c.args << ": a file changed, or one was made";
  }
}

// A render that fails or is aborted leaves an existing output exactly as it was, and no
// temporary file.
TEST_F(OutputSafety, AnExistingOutputSurvivesEveryFailure) {
  zprog::write_bytes(path("in.raw"), 16 * 16 * 4 * 3, 0x33);
  const std::string previous = make_movie(dir_, "out.mov", 2);
  ASSERT_FALSE(previous.empty());
  struct Case {
    const char* what;
    std::string script;
    int status;
    const char* message;
  } cases[] = {
      {"a full file-size limit",
       "ulimit -f 64; exec \"$R\" --size 256x256 --frames 20 --no-snappy --threading off out.mov",
       1, "File too large"},
      {"a piped input with no frame", "printf '' | \"$R\" --size 16x16 --input - out.mov", 2,
       "the input - holds no frame"},
      {"a piped input that ends inside frame 0",
       "head -c 100 in.raw | \"$R\" --size 16x16 --input - out.mov", 2,
       "the input ends inside frame 0"},
      {"a frame size past the memory the process may have",
       "ulimit -v 6000000; exec \"$R\" --size 30000x30000 --threading on out.mov", 2,
       "of memory"},
  };
  for (const Case& c : cases) {
#ifdef ZELVO_TEST_SHADOW_MEMORY
    if (contains(c.script, "ulimit -v")) continue;  // no address-space limit under a sanitizer
#endif
    const Outcome r = run_shell(dir_, c.script);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
    EXPECT_TRUE(contains(r.err, c.message)) << c.what << "\n" << r.err;
    EXPECT_EQ(slurp(path("out.mov")), previous) << c.what << ": the previous movie changed";
    EXPECT_TRUE(leftovers(dir_).empty()) << c.what << ": " << leftovers(dir_)[0];
  }
}

// The plug-in fails to start after it has made its file: the host removes that file and the
// previous output is untouched.
TEST_F(OutputSafety, AStartThatFailsAfterThePluginMadeItsFile) {
  // A long name: the sentence still holds all of it.
  const std::string sub = std::string(120, 'd') + "/" + std::string(120, 'e');
  ASSERT_EQ(system(("mkdir -p '" + path(sub) + "'").c_str()), 0);
  const std::string previous = make_movie(dir_, sub + "/out.mov", 2);
  zhost::AeHost host;
  std::string error;
  ASSERT_EQ(host.load_plugin(ztest::plugin_path(), &error), A_Err_NONE) << error;
  zhost::RenderSettings s;
  s.output = path(sub + "/out.mov");
  s.width = s.height = 16;
  s.frames = 2;
  s.fps_num = 1;       // a rate the command line refuses: the movie writer takes it as 0/1000
  s.fps_den = 65536;   // when it opens the file
  const zhost::RenderResult r = zhost::run_render(host, s);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.refused);
  EXPECT_EQ(r.message, "could not start the movie " + s.output + ": Invalid frame rate : 0/1000");
  EXPECT_TRUE(contains(r.outcome, s.output + " is as it was")) << r.outcome;
  EXPECT_EQ(slurp(s.output), previous);
  EXPECT_TRUE(leftovers(path(sub)).empty());
}

// Replacing: a symlink's target is replaced (the link stays), a device is written in place, a new
// file gets the permissions a new output gets, and the summary says a file was replaced.
TEST_F(OutputSafety, WhatTheNameHoldsAfterARender) {
  make_movie(dir_, "real.mov", 1);
  ASSERT_EQ(symlink("real.mov", path("link.mov").c_str()), 0);
  ASSERT_EQ(symlink("made.mov", path("dangling.mov").c_str()), 0);
  const std::string render = "\"$R\" --quality fast --size 32x32 --frames 3 ";

  Outcome r = run_shell(dir_, render + "link.mov");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "bytes written to link.mov (replacing the previous file)")) << r.out;
  struct stat st;
  ASSERT_EQ(lstat(path("link.mov").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link itself was replaced";
  EXPECT_EQ(frames_in(path("real.mov")), "3");
  EXPECT_TRUE(contains(r.out, std::to_string(slurp(path("real.mov")).size()) + " bytes written"));

  r = run_shell(dir_, render + "dangling.mov");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(contains(r.out, "replacing")) << r.out;
  ASSERT_EQ(lstat(path("dangling.mov").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(frames_in(path("made.mov")), "3");

  r = run_shell(dir_, "umask 027; " + render + "fresh.mov");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(stat(path("fresh.mov").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  r = run_shell(dir_, render + "/dev/null");
  EXPECT_EQ(r.status, 0) << r.err;
  // A device keeps no count of what it took: the summary gives none rather than "0 bytes".
  EXPECT_TRUE(contains(r.out, ", written to /dev/null\n")) << r.out;
  EXPECT_FALSE(contains(r.out, "bytes")) << r.out;
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_TRUE(leftovers(dir_).empty());
}

// In a folder others may write, a link that another user put in the way of the output or the
// record is not followed, at any step of a chain of links: a render as root would otherwise
// replace the file it points to with the movie. Links of the user running the render, or of
// the folder's owner, are followed.
TEST_F(OutputSafety, ALinkAnotherUserPlantedInASharedFolderIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  ASSERT_EQ(mkdir(path("private").c_str(), 0700), 0);
  const std::string secret = path("private/secret");
  zprog::write_bytes(secret, 100, 0x53);
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  const std::string before = slurp(secret);
  // A folder of the scratch folder, with its mode and owner.
  auto folder = [&](const std::string& name, mode_t mode, uid_t owner) {
    const std::string dir = path(name);
    EXPECT_EQ(mkdir(dir.c_str(), 0755), 0);
    EXPECT_EQ(chown(dir.c_str(), owner, owner), 0);
    EXPECT_EQ(chmod(dir.c_str(), mode), 0);
    return dir;
  };
  // A link at `at` to `to`, owned by `uid`.
  auto link_of = [](uid_t uid, const std::string& to, const std::string& at) {
    EXPECT_EQ(symlink(to.c_str(), at.c_str()), 0) << at;
    EXPECT_EQ(lchown(at.c_str(), uid, uid), 0) << at;
  };
  const std::string group = folder("group", 0775, 0), world = folder("world", 0777, 0),
                    sticky = folder("sticky", 01777, 0), theirs = folder("theirs", 0775, 65534);
  link_of(65534, secret, group + "/out.mov");
  link_of(65534, secret, world + "/out.mov");
  link_of(65534, secret, sticky + "/out.mov");
  link_of(0, "hop", group + "/chain.mov");  // the root's own link, to one of nobody's
  link_of(65534, secret, group + "/hop");
  const std::string render = "timeout -k 5 60 \"$R\" --quality fast --size 16x16 --frames 2 ";
  struct Refused {
    std::string dir, args, message;
  } refused[] = {
      {group, "out.mov", "cannot write the movie to out.mov: out.mov is a symbolic link owned by "
                         "nobody in a folder others may write (the current folder); not "
                         "following it"},
      {world, "out.mov", "out.mov is a symbolic link owned by nobody in a folder others may write"},
      {sticky, "out.mov", "out.mov is a symbolic link owned by nobody in a folder others may write"},
      {group, "chain.mov", "cannot write the movie to chain.mov: hop is a symbolic link owned "
                           "by nobody in a folder others may write"},
      {dir_, "--save-options '" + group + "/out.mov' mine.mov",
       "cannot write the options record to " + group + "/out.mov: " + group + "/out.mov is a "
       "symbolic link owned by nobody in a folder others may write (" + group + "); not "
       "following it"},
  };
  for (const Refused& c : refused) {
    const auto files = snapshot(c.dir);
    const Outcome r = run_shell(c.dir, render + c.args);
    EXPECT_EQ(r.status, 2) << c.dir << " " << c.args << "\n" << r.err;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_EQ(slurp(secret), before) << c.dir << " " << c.args << ": the linked file was replaced";
    EXPECT_EQ(snapshot(c.dir), files) << c.args << ": a file changed, or one was made";
    EXPECT_FALSE(ztest::file_exists(path("mine.mov")));
  }

  // Followed: the user's own link (in their folder and in another's), the folder owner's, and
  // any link in a folder only its owner writes.
  struct Followed {
    std::string dir;
    uid_t uid;
    const char* movie;  // in the private folder
  } followed[] = {{group, 0, "mine.mov"},
                  {theirs, 0, "mine_in_theirs.mov"},
                  {theirs, 65534, "owners.mov"},
                  {folder("closed", 0755, 0), 65534, "closed.mov"}};
  for (const Followed& f : followed) {
    link_of(f.uid, path(std::string("private/") + f.movie), f.dir + "/link.mov");
    const Outcome r = run_shell(f.dir, render + "--save-options rec link.mov");
    EXPECT_EQ(r.status, 0) << f.movie << "\n" << r.err;
    EXPECT_EQ(frames_in(path(std::string("private/") + f.movie)), "2") << f.movie;
    unlink((f.dir + "/link.mov").c_str());
  }
  EXPECT_EQ(slurp(secret), before);
}

// A file another user put at the name the render's temporary file would take is never opened:
// the render takes another name, the file stays as it was and never becomes the output (which
// would then be theirs). The names are planted for the render's own pid, by the shell it is
// started from.
TEST_F(OutputSafety, AFilePlantedAtTheTemporaryNameIsNeverWritten) {
  const bool root = geteuid() == 0;
  std::string plant;
  for (const char* name : {"out.mov", "rec"}) {
    for (int n = 0; n < 4; ++n) {
      const std::string temp = std::string("\".") + name + ".zelvo-render-$$-" +
                               std::to_string(n) + ".tmp\"";
      plant += "printf planted > " + temp + "; chmod 666 " + temp + "; " +
               (root ? "chown 65534:65534 " + temp + "; " : "");
    }
  }
  const Outcome r = run_shell(dir_, "sh -c '" + plant + "exec \"$R\" --quality fast --size 16x16 "
                                    "--frames 2 --save-options rec out.mov'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(frames_in(path("out.mov")), "2");
  EXPECT_EQ(slurp(path("rec")).size(), 48u);
  std::set<ino_t> planted;
  for (const std::string& name : leftovers(dir_)) {
    struct stat st;
    ASSERT_EQ(lstat(path(name).c_str(), &st), 0);
    EXPECT_EQ(slurp(path(name)), "planted") << name << " was written";
    if (root) {
      EXPECT_EQ(st.st_uid, 65534u) << name;
    }
    planted.insert(st.st_ino);
  }
  EXPECT_EQ(planted.size(), 8u) << "a planted file was renamed or removed";
  for (const char* name : {"out.mov", "rec"}) {
    struct stat st;
    ASSERT_EQ(stat(path(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid()) << name << " belongs to the user who planted its file";
    EXPECT_EQ(planted.count(st.st_ino), 0u) << name << " is a planted file";
  }
}

// A process id that no process has.
pid_t dead_pid(pid_t from) {
  for (pid_t p = from; p < from + 100000; ++p)
    if (kill(p, 0) != 0 && errno == ESRCH) return p;
  return 0;
}

// The warning about a killed render's files names only regular files by the exact name a render
// of this output makes, never what else lies under such a name (a folder, a FIFO, a link, the
// output itself through another name a render renamed it from), another output's file whose name
// only begins like this one's, or a name in another form.
TEST_F(OutputSafety, OnlyAKilledRendersOwnFilesAreNamedAsLeft) {
  // Long, so that a longer name is cut to one that begins with it whole.
  const std::string name = std::string(220, 'n') + ".mov";
  const pid_t dead = dead_pid(999999);
  ASSERT_GT(dead, 0);
  const std::string temp = "." + name + ".zelvo-render-", d = std::to_string(dead);
  const size_t room = 255 - 1 - strlen(".zelvo-render-") - (d.size() + 1) - 8;
  ASSERT_GE(room, name.size()) << "this output's name is cut too";
  make_movie(dir_, name, 1);
  zprog::write_bytes(path("plain"), 10, 0x11);
  const std::string left = temp + d + "-7.tmp";
  zprog::write_bytes(path(left), 10, 0x11);
  struct Case {
    const char* what;
    std::string entry;
  } cases[] = {
      {"a folder", temp + d + "-0.tmp"},
      {"a FIFO", temp + d + "-1.tmp"},
      {"a link to a regular file", temp + d + "-2.tmp"},
      {"the output under another name", temp + d + "-3.tmp"},
      {"a longer name's file", "." + (name + ".old").substr(0, room) + ".zelvo-render-" + d +
                                   "-4.tmp"},
      {"a pid with a leading zero", temp + "0" + d + "-5.tmp"},
      {"no count", temp + d + "-.tmp"},
      {"two counts", temp + d + "-5-6.tmp"},
      {"a count past 9999", temp + d + "-10000.tmp"},
  };
  ASSERT_EQ(mkdir(path(cases[0].entry).c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(path(cases[1].entry).c_str(), 0600), 0);
  ASSERT_EQ(symlink("plain", path(cases[2].entry).c_str()), 0);
  ASSERT_EQ(link(path(name).c_str(), path(cases[3].entry).c_str()), 0);
  for (size_t i = 4; i < sizeof cases / sizeof cases[0]; ++i)
    zprog::write_bytes(path(cases[i].entry), 10, 0x11);
  auto before = snapshot(dir_);
  before.erase(name);
  const Outcome r = run_shell(dir_, "timeout -k 5 60 \"$R\" --quality fast --size 16x16 --frames 2 '" +
                                        name + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const Case& c : cases)
    EXPECT_FALSE(contains(r.err, "./" + c.entry + " was left")) << c.what << " was named";
  EXPECT_TRUE(contains(r.err, "warning: ./" + left + " was left by an earlier render of " + name))
      << "a real leftover was not named\n" << r.err;
  auto after = snapshot(dir_);
  after.erase(name);
  EXPECT_EQ(after, before) << "a file under a leftover's name was touched";
  EXPECT_EQ(frames_in(path(name)), "2");
}

// A closed standard output loses only the summary; SIGPIPE sent by hand changes nothing.
TEST_F(OutputSafety, SigpipeNeverKillsARender) {
  const Outcome r = run_shell(
      dir_, "{ \"$R\" --quality fast --size 32x32 --frames 4 out.mov; echo $? > status; } | true");
  EXPECT_EQ(slurp(path("status")), "0\n") << r.err;
  EXPECT_EQ(frames_in(path("out.mov")), "4");

  int feed = -1;
  const std::vector<unsigned char> frame(16 * 16 * 4, 0x44);
  const pid_t pid = zprog::start_render({"--quality", "fast", "--size", "16x16", "--input", "-",
                                         path("piped.mov")},
                                        path("err.txt"), &feed);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(write(feed, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  zprog::wait_drained(feed);
  kill(pid, SIGPIPE);
  ASSERT_EQ(write(feed, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  close(feed);
  EXPECT_EQ(zprog::wait_status(pid), 0) << slurp(path("err.txt"));
  EXPECT_EQ(frames_in(path("piped.mov")), "2");
}

// The exit status, the program given about ten seconds to end; killed, and a failure, if not.
int wait_promptly(pid_t pid) { return zprog::wait_status(pid, 10); }

// A stop while the program waits for a FIFO to open, or for the first frame, ends it at once
// with no file made.
TEST_F(OutputSafety, AStopWhileWaitingEndsTheProgramWithNoFile) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  const std::vector<std::vector<std::string>> waits = {
      {"--options", path("fifo")},
      {"--size", "16x16", "--input", path("fifo")},
      {"--audio", "stereo", "--audio-input", path("fifo")},
      {"--size", "16x16", "--input", "-"},
  };
  for (const auto& wait : waits) {
    for (int sig : {SIGINT, SIGTERM}) {
      std::vector<std::string> args = wait;
      args.push_back(path("out.mov"));
      int feed = -1;
      const pid_t pid = zprog::start_render(args, path("err.txt"), &feed);
      ASSERT_GT(pid, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      kill(pid, sig);
      const int status = wait_promptly(pid);
      close(feed);
      EXPECT_EQ(status, 128 + sig) << wait[wait.size() - 2] << " " << slurp(path("err.txt"));
      EXPECT_FALSE(ztest::file_exists(path("out.mov"))) << wait[wait.size() - 2];
      EXPECT_TRUE(leftovers(dir_).empty()) << wait[wait.size() - 2];
    }
  }
}

// Whether the program is blocked opening a FIFO that has no writer yet.
bool waits_on_fifo(pid_t pid) {
  return zprog::slurp("/proc/" + std::to_string(pid) + "/wchan").find("wait_for_partner") !=
         std::string::npos;
}

// A stop that comes just before the program starts waiting for a FIFO is not lost in the wait:
// the signal thread found no one waiting, and the wait began just after. Signals are sent at
// delays swept densely across the time the program takes to reach the wait (measured first, so
// a slow build is swept as well), with and without the wait's other partner ever coming.
TEST_F(OutputSafety, AStopJustBeforeAWaitIsNotLost) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  const std::vector<std::string> args = {"--options", path("fifo"), path("out.mov")};
  // How long the program takes to reach the FIFO's open.
  auto reach = std::chrono::microseconds::max();
  for (int i = 0; i < 3; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = zprog::start_render(args, path("err.txt"), nullptr);
    ASSERT_GT(pid, 0);
    for (int k = 0; k < 200000 && !waits_on_fifo(pid); ++k)
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    reach = std::min(reach, std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now() - t0));
    kill(pid, SIGTERM);
    ASSERT_EQ(wait_promptly(pid), 128 + SIGTERM) << ztest::excerpt(slurp(path("err.txt")));
  }
  const int tries = 400;
  int handled = 0;
  for (int i = 0; i < tries; ++i) {
    const auto delay = reach * (i + 1) / tries;
    const pid_t pid = zprog::start_render(args, path("err.txt"), nullptr);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(delay);
    kill(pid, SIGTERM);
    const int status = zprog::wait_status(pid, 5);
    ASSERT_EQ(status, 128 + SIGTERM) << "signal " << delay.count() << " us after the start: "
                                     << ztest::excerpt(slurp(path("err.txt")));
    if (!slurp(path("err.txt")).empty()) ++handled;  // taken by the program, not its default
    ASSERT_FALSE(ztest::file_exists(path("out.mov")));
  }
  // Some signals came after the program took over its stops: the sweep reached the gap.
  EXPECT_GT(handled, 0);
}

// Two renders to one name: it ends up holding one whole movie, whose size the render that made it
// reports; a failing second render leaves the first's movie.
TEST_F(OutputSafety, TwoRendersToOneOutput) {
  const std::string render = "\"$R\" --quality normal --size 128x128 --threading off ";
  Outcome r = run_shell(dir_, render + "--frames 30 out.mov > a.txt 2>&1 & " + render +
                                  "--frames 40 out.mov > b.txt 2>&1 & wait");
  const std::string a = slurp(path("a.txt")), b = slurp(path("b.txt"));
  EXPECT_TRUE(contains(a, "Rendered 30 frames")) << a;
  EXPECT_TRUE(contains(b, "Rendered 40 frames")) << b;
  const std::string frames = frames_in(path("out.mov"));
  ASSERT_TRUE(frames == "30" || frames == "40") << frames;
  EXPECT_TRUE(zprog::decodes_cleanly(path("out.mov")));
  const std::string size = std::to_string(slurp(path("out.mov")).size());
  EXPECT_TRUE(contains(frames == "30" ? a : b, size + " bytes written to out.mov")) << a << b;

  // The second fails half way: the first's movie keeps the name.
  r = run_shell(dir_, render + "--frames 30 out.mov > a.txt 2>&1 & (ulimit -f 64; exec " + render +
                          "--frames 40 --no-snappy --size 512x512 out.mov > b.txt 2>&1) & wait");
  EXPECT_TRUE(contains(slurp(path("b.txt")), "File too large")) << slurp(path("b.txt"));
  EXPECT_EQ(frames_in(path("out.mov")), "30");
  EXPECT_TRUE(leftovers(dir_).empty());
}

// Every stop signal, with frames from each source: the movie of the frames done is finished and
// put in place, the status is 128 + the signal, and the user is told at once what happens.
struct StopCase {
  int sig;
  const char* source;  // "composition", "file" or "pipe"
};

void PrintTo(const StopCase& c, std::ostream* os) {
  *os << zhost::signal_name(c.sig) << ", frames from " << c.source;
}

class StopSignals : public OutputSafety, public testing::WithParamInterface<StopCase> {};

TEST_P(StopSignals, FinishTheMovieOfTheFramesDone) {
  const StopCase c = GetParam();
  const std::string out = path("out.mov"), err = path("err.txt");
  std::vector<std::string> args = {"--quality", "normal", "--threading", "off", "--size"};
  const std::string source = c.source;
  const std::vector<unsigned char> frame(64 * 64 * 4, 0x77);
  if (source == "composition") {
    args.insert(args.end(), {"320x240", "--frames", "100000"});
  } else if (source == "file") {
    // Noise keeps each frame busy; the file holds more than is done before the stop.
    std::vector<unsigned char> noise(300 * 128 * 128 * 4);
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<unsigned char>((i * 2654435761u) >> 24);
    FILE* f = fopen(path("in.raw").c_str(), "wb");
    fwrite(noise.data(), 1, noise.size(), f);
    fclose(f);
    args[1] = "slow";
    args.insert(args.end(), {"128x128", "--input", path("in.raw")});
  } else {
    args.insert(args.end(), {"64x64", "--input", "-"});
  }
  args.push_back(out);
  int feed = -1;
  const pid_t pid = zprog::start_render(args, err, &feed);
  ASSERT_GT(pid, 0);
  if (source == "pipe") {
    for (int f = 0; f < 3; ++f)
      ASSERT_EQ(write(feed, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    zprog::wait_drained(feed);
  }
  // Some frames are in the temporary file before the stop.
  for (int i = 0; i < 1000 && source != "pipe"; ++i) {
    const auto left = leftovers(dir_);
    struct stat st;
    if (!left.empty() && stat(path(left[0]).c_str(), &st) == 0 && st.st_size > 16384) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill(pid, c.sig);
  const int status = zprog::wait_status(pid);
  close(feed);
  const std::string text = slurp(err);
  ASSERT_EQ(status, 128 + c.sig) << text;
  EXPECT_TRUE(contains(text, std::string(zhost::signal_name(c.sig)) +
                                 ": finishing the movie with the frames done; a second signal "
                                 "aborts without a movie"))
      << text;
  const size_t at = text.find(std::string("stopped by ") + zhost::signal_name(c.sig) + " after ");
  ASSERT_NE(at, std::string::npos) << text;
  const int done = atoi(text.c_str() + at + strlen("stopped by  after ") +
                        strlen(zhost::signal_name(c.sig)));
  EXPECT_GT(done, 0) << text;
  EXPECT_TRUE(contains(text, "kept " + out + ": a playable movie of " + std::to_string(done)))
      << text;
  EXPECT_EQ(frames_in(out), std::to_string(done));
  EXPECT_TRUE(zprog::decodes_cleanly(out));
  EXPECT_TRUE(leftovers(dir_).empty());
}

std::vector<StopCase> stop_cases() {
  std::vector<StopCase> cases;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    for (const char* source : {"composition", "file", "pipe"}) cases.push_back({sig, source});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Program, StopSignals, testing::ValuesIn(stop_cases()),
                         [](const testing::TestParamInfo<StopCase>& info) {
                           return std::string(zhost::signal_name(info.param.sig) + 3) + "_" +
                                  info.param.source;
                         });

// A second signal aborts: the unfinished file goes, the previous output stays; the same for each
// signal that aborts at once.
TEST_F(OutputSafety, AnAbortLeavesThePreviousOutput) {
  struct Case {
    int first;   // a stop before the abort; 0 for none
    int second;  // the signal that aborts
    const char* why;
  } cases[] = {{SIGINT, SIGTERM, "second signal"},
               {0, SIGUSR1, "SIGUSR1"},
               {0, SIGUSR2, "SIGUSR2"},
               {0, SIGALRM, "SIGALRM"}};
  for (const Case& c : cases) {
    const int second = c.second;
    const std::string previous = make_movie(dir_, "out.mov", 2);
    int feed = -1;
    const pid_t pid = zprog::start_render({"--quality", "slow", "--size", "1280x720", "--frames",
                                           "100000", "--threading", "on", path("out.mov")},
                                          path("err.txt"), &feed);
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 3000 && leftovers(dir_).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (c.first) {
      kill(pid, c.first);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the first is being honoured
    }
    kill(pid, second);
    const int status = wait_promptly(pid);
    close(feed);
    const std::string text = slurp(path("err.txt"));
    EXPECT_EQ(status, 128 + second) << c.why << "\n" << ztest::excerpt(text);
    EXPECT_TRUE(contains(text, std::string(c.why) + ": render aborted; removed the unfinished "
                               "movie; " + path("out.mov") + " is as it was\n"))
        << ztest::excerpt(text);
    EXPECT_EQ(slurp(path("out.mov")), previous);
    EXPECT_TRUE(leftovers(dir_).empty());
  }
}

}  // namespace
