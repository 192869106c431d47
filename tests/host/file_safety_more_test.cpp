// zelvo-render's files against what other programs and users do to them while it runs: a swapped
// temporary name, bind mounts, permissions, odd standard descriptors, stalled pipes, signals, and
// names at the limits.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "host/stop_signals.h"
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

const int kFrameBytes = 16 * 16 * 4;   // --size 16x16
const int kSoundFrameBytes = 1920 * 4;  // one frame of s16 stereo at 48000 Hz and 25 fps

using zprog::render_args;
using ztest::Child;
using ztest::leftovers;
using ztest::snapshot;
using ztest::wait_drained;

std::string listing(const std::map<std::string, std::string>& files) {
  std::string text;
  for (const auto& f : files) text += f.first + " ";
  return excerpt(text, 1000);
}

// A render's temporary file whose name begins with `stem`, waited for at most ten seconds; ""
// if none came.
std::string wait_for_temp_named(const std::string& dir, const std::string& stem) {
  for (int i = 0; i < 1000; ++i) {
    for (const std::string& t : leftovers(dir))
      if (t.compare(0, stem.size(), stem) == 0) return t;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "";
}

// The render's temporary file for the output `name`.
std::string wait_for_temp(const std::string& dir, const std::string& name) {
  return wait_for_temp_named(dir, "." + name + ".zelvo-render-");
}

void write_all(int fd, size_t size, unsigned char value = 0x40) {
  const std::vector<unsigned char> bytes(size, value);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, bytes.data() + done, size - done);
    ASSERT_GT(n, 0) << strerror(errno);
    done += static_cast<size_t>(n);
  }
}

// Bytes in the files without a name that process `pid` made and holds open: made unnamed (shown
// as "#INODE") or unlinked at once ("zelvo-render-XXXXXX"). Other deleted files are not the
// render's: ThreadSanitizer's runtime holds one of its own (tsan.rodata.PID) from the start.
off_t unnamed_file_bytes(pid_t pid) {
  off_t bytes = 0;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* d = opendir(fds.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string link = fds + "/" + e->d_name;
      char target[4096];
      const ssize_t n = readlink(link.c_str(), target, sizeof target);
      const std::string name = n > 0 ? std::string(target, n) : "";
      const std::string base = name.substr(name.rfind('/') + 1);
      const bool renders = base.compare(0, 1, "#") == 0 || base.compare(0, 13, "zelvo-render-") == 0;
      struct stat st;
      if (renders && contains(name, " (deleted)") && stat(link.c_str(), &st) == 0 &&
          S_ISREG(st.st_mode))
        bytes += st.st_size;
    }
    closedir(d);
  }
  return bytes;
}

// A small finished movie, to stand as a user's previous file.
std::string make_movie(const std::string& dir, const std::string& name, int frames) {
  const Outcome r = run_shell(dir, "timeout -k 5 60 \"$R\" --quality fast --size 16x16 --frames " +
                                       std::to_string(frames) + " '" + name + "'");
  EXPECT_EQ(r.status, 0) << excerpt(r.err);
  return slurp(dir + "/" + name);
}

bool is_root() { return geteuid() == 0; }

class RenderFileSafety : public ztest::ScratchTest {
 protected:
  std::string sub(const std::string& name) {
    const std::string dir = path(name);
    EXPECT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
    return dir;
  }
};

// Another user of the folder swaps the render's temporary name for a link to a file of theirs,
// or for a file of theirs, while the render waits for frames: the render writes nothing through
// the link, never renames what was swapped in over the output (the output would be their file),
// fails (the movie) or leaves the movie alone and says the record was not saved, and leaves what
// was swapped in.
TEST_F(RenderFileSafety, ATemporaryNameSwappedForALinkIsNeverWrittenOrRenamed) {
  struct Case {
    const char* swapped;   // the name whose temporary file is swapped
    bool link;             // for a link to the victim; else for a file of another user
    int status;
    std::string message, outcome;
    const char* frames;    // what out.mov holds after
  } cases[] = {
      {"out.mov", true, 1, "cannot put the movie in place as OUT: its temporary file TEMP was removed "
                     "or replaced by another program during the render",
       "OUT is as it was; removed the unfinished options record; REC is as it was", "1"},
      {"out.mov", false, 1, "cannot put the movie in place as OUT: its temporary file TEMP was "
                            "removed or replaced by another program during the render",
       "OUT is as it was; removed the unfinished options record; REC is as it was", "1"},
      {"rec", true, 4, "cannot put the options record in place as REC: its temporary file TEMP was "
                 "removed or replaced by another program during the render",
       "the movie OUT was rendered and put in place; REC is as it was", "3"},
  };
  for (const Case& c : cases) {
    const std::string dir = sub(std::string("swap_") + c.swapped + (c.link ? "_link" : "_file"));
    const std::string out = dir + "/out.mov", rec = dir + "/rec";
    const std::string previous = make_movie(dir, "out.mov", 1);
    zprog::write_bytes(rec, 48, 0x21);
    zprog::write_bytes(dir + "/victim", 100, 0x56);
    const std::string old_rec = slurp(rec), victim = slurp(dir + "/victim");

    Child r(render_args({"--quality", "fast", "--size", "16x16", "--input", "-",
                                 "--save-options", rec, out}),
                    dir, path("err.txt"));
    ASSERT_GT(r.pid, 0);
    write_all(r.feed, kFrameBytes);
    const std::string temp = wait_for_temp(dir, c.swapped);
    ASSERT_FALSE(temp.empty()) << c.swapped << ": " << listing(snapshot(dir));
    struct stat made;
    ASSERT_EQ(lstat((dir + "/" + temp).c_str(), &made), 0);
    EXPECT_TRUE(S_ISREG(made.st_mode));
    EXPECT_EQ(made.st_mode & 07777, 0600u) << "another user could open the file while it is made";
    ASSERT_EQ(unlink((dir + "/" + temp).c_str()), 0);
    if (c.link) {
      ASSERT_EQ(symlink((dir + "/victim").c_str(), (dir + "/" + temp).c_str()), 0);
    } else {
      zprog::write_bytes(dir + "/" + temp, 100, 0x54);
      if (is_root()) {
        ASSERT_EQ(chown((dir + "/" + temp).c_str(), 65534, 65534), 0);
      }
    }
    write_all(r.feed, 2 * kFrameBytes);
    r.close_feed();
    const int status = r.wait(60);
    const std::string err = slurp(path("err.txt"));

    auto fill = [&](std::string text) {
      for (const auto& [key, value] :
           {std::pair<std::string, std::string>{"OUT", out}, {"REC", rec}, {"TEMP", dir + "/" + temp}})
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at))
          text.replace(at, key.size(), value);
      return text;
    };
    EXPECT_EQ(status, c.status) << c.swapped << (c.link ? " for a link" : " for a file") << "\n" << excerpt(err);
    EXPECT_TRUE(contains(err, "zelvo-render: " + fill(c.message) + "\n")) << excerpt(err);
    EXPECT_TRUE(contains(err, "zelvo-render: " + fill(c.outcome) + "\n")) << excerpt(err);
    EXPECT_EQ(slurp(dir + "/victim"), victim) << c.swapped << ": written through the link";
    EXPECT_EQ(slurp(rec), old_rec) << c.swapped;
    EXPECT_EQ(frames_in(out), c.frames) << c.swapped;
    if (std::string(c.frames) == "1") {
      EXPECT_EQ(slurp(out), previous);
    }
    struct stat st;
    if (lstat((dir + "/" + temp).c_str(), &st) != 0) {
      ADD_FAILURE() << c.swapped << ": what was swapped in was removed, or renamed";
    } else {
      EXPECT_EQ(S_ISLNK(st.st_mode), c.link);
    }
    if (!c.link) {
      EXPECT_EQ(slurp(dir + "/" + temp), std::string(100, 0x54)) << "the swapped-in file was written";
    }
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{temp}) << "another temporary file is left";
  }
}

// A replaced file keeps its permission bits, group and (as root) owner; a new file gets 0666 less
// the umask. The same for the options record.
TEST_F(RenderFileSafety, AReplacedFileKeepsItsPermissionsGroupAndOwner) {
  if (!is_root()) GTEST_SKIP() << "giving a file another group or owner needs root";
  const group* daemon_group = getgrnam("daemon");
  const group* adm_group = getgrnam("adm");
  if (!daemon_group || !adm_group) GTEST_SKIP() << "no group daemon or adm on this system";
  const gid_t daemon_gid = daemon_group->gr_gid, adm_gid = adm_group->gr_gid;
  struct Case {
    mode_t mode;
    gid_t gid;
    uid_t uid;
  } cases[] = {{0600, daemon_gid, 0}, {0640, adm_gid, 65534}, {0604, daemon_gid, 65534},
               {02750, adm_gid, 0}};
  for (const Case& c : cases) {
    make_movie(dir_, "out.mov", 1);
    zprog::write_bytes(path("rec"), 48, 0x21);
    for (const char* name : {"out.mov", "rec"}) {
      ASSERT_EQ(chown(path(name).c_str(), c.uid, c.gid), 0);
      ASSERT_EQ(chmod(path(name).c_str(), c.mode), 0);
    }
    const Outcome r = run_shell(dir_, "timeout -k 5 60 \"$R\" --quality fast --size 16x16 "
                                      "--frames 2 --save-options rec out.mov");
    ASSERT_EQ(r.status, 0) << excerpt(r.err);
    EXPECT_EQ(frames_in(path("out.mov")), "2");
    EXPECT_EQ(slurp(path("rec")).size(), 48u);
    for (const char* name : {"out.mov", "rec"}) {
      struct stat st;
      ASSERT_EQ(stat(path(name).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.mode) << name << std::oct << " was " << c.mode;
      EXPECT_EQ(st.st_gid, c.gid) << name;
      EXPECT_EQ(st.st_uid, c.uid) << name;
    }
  }
  EXPECT_TRUE(leftovers(dir_).empty());

  // New files under umask 027.
  const Outcome r = run_shell(dir_, "umask 027; timeout -k 5 60 \"$R\" --quality fast --size 16x16 "
                                    "--frames 1 --save-options new.rec new.mov");
  ASSERT_EQ(r.status, 0) << excerpt(r.err);
  for (const char* name : {"new.mov", "new.rec"}) {
    struct stat st;
    ASSERT_EQ(stat(path(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << name;
  }
}

// The start of a command that runs the rest as the user nobody (uid and gid 65534).
// The program, its plug-in and the build's libraries, copied where the user nobody can run them:
// the build folder may lie in one only its owner may enter (a clone in a folder made by
// mktemp -d).
std::string g_nobody_copy;

// A shell prefix that runs the rest of the line as nobody, with $R the copy of the program.
std::string as_nobody(const std::string& extra_groups) {
  return "R='" + g_nobody_copy + "/bin/zelvo-render'; LD_LIBRARY_PATH='" + g_nobody_copy +
         "/lib' setpriv --reuid=65534 --regid=65534 " +
         (extra_groups.empty() ? std::string("--clear-groups") : "--groups=" + extra_groups) + " ";
}

// Whether this run can act as nobody; copies the program into `dir` (made reachable) for it.
bool can_drop_to_nobody(const std::string& dir, std::string* why) {
  if (!is_root()) {
    *why = "dropping to the user nobody needs root";
    return false;
  }
  int status = -1;
  g_nobody_copy = dir + "/prog";
  const std::string lib_dir = ztest::plugin_path().substr(0, ztest::plugin_path().rfind('/'));
  ztest::shell_output("chmod 0755 '" + dir + "' && mkdir -p '" + g_nobody_copy + "/bin' '" +
                          g_nobody_copy + "/lib' && cp '" ZELVO_RENDER_PROGRAM "' '" +
                          g_nobody_copy + "/bin/' && cp '" + lib_dir + "'/*.so '" + g_nobody_copy +
                          "/lib/' && chmod -R a+rX '" + g_nobody_copy + "' 2>&1",
                      &status);
  if (status != 0) {
    *why = "the program could not be copied for the user nobody";
    return false;
  }
  ztest::shell_output(as_nobody("") + "timeout -k 5 30 \"$R\" --help >/dev/null 2>&1", &status);
  if (status != 0) {
    *why = "setpriv cannot drop to the user nobody here, or nobody cannot run the program";
    return false;
  }
  return true;
}

// An unprivileged user may not replace a file they may not write, even in a folder of their own;
// a file they may write is replaced and keeps a group they belong to.
TEST_F(RenderFileSafety, AnUnprivilegedUserCannotReplaceAFileTheyMayNotWrite) {
  std::string why;
  if (!can_drop_to_nobody(dir_, &why)) GTEST_SKIP() << why;
  const group* adm_group = getgrnam("adm");
  if (!adm_group) GTEST_SKIP() << "no group adm on this system";
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  const std::string w = sub("w");
  ASSERT_EQ(chown(w.c_str(), 65534, 65534), 0);
  for (const char* name : {"ro.mov", "root.mov", "grp.mov", "other.mov"}) make_movie(w, name, 1);
  ASSERT_EQ(chown((w + "/ro.mov").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod((w + "/ro.mov").c_str(), 0444), 0);
  ASSERT_EQ(chmod((w + "/root.mov").c_str(), 0644), 0);  // root's, in nobody's folder
  ASSERT_EQ(chown((w + "/grp.mov").c_str(), 65534, adm_group->gr_gid), 0);
  ASSERT_EQ(chmod((w + "/grp.mov").c_str(), 0664), 0);
  ASSERT_EQ(chown((w + "/other.mov").c_str(), 65534, adm_group->gr_gid), 0);
  ASSERT_EQ(chmod((w + "/other.mov").c_str(), 0640), 0);
  const auto before = snapshot(w);
  const std::string render = "timeout -k 5 60 \"$R\" --quality fast --size 16x16 --frames 2 ";

  for (const char* name : {"ro.mov", "root.mov"}) {
    const Outcome r = run_shell(w, as_nobody("") + render + name);
    EXPECT_EQ(r.status, 2) << name << "\n" << excerpt(r.err);
    EXPECT_TRUE(contains(r.err, std::string("cannot write the movie to ") + name +
                                    ": Permission denied"))
        << excerpt(r.err);
    EXPECT_EQ(snapshot(w), before) << name << ": a file changed, or one was made";
  }
  Outcome r = run_shell(w, as_nobody(std::to_string(adm_group->gr_gid)) + render + "grp.mov");
  ASSERT_EQ(r.status, 0) << excerpt(r.err);
  struct stat st;
  ASSERT_EQ(stat((w + "/grp.mov").c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, adm_group->gr_gid) << "the group the user shares was not kept";
  EXPECT_EQ(st.st_mode & 07777, 0664u);
  EXPECT_EQ(frames_in(w + "/grp.mov"), "2");

  // A group the user is not in cannot be given: the new file has the user's group, which its
  // group bits were never meant for, so it gets none, and the warning says so.
  r = run_shell(w, as_nobody("") + render + "other.mov");
  ASSERT_EQ(r.status, 0) << excerpt(r.err);
  EXPECT_TRUE(contains(r.err, "could not be given the group adm of the file it replaces"))
      << excerpt(r.err);
  ASSERT_EQ(stat((w + "/other.mov").c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(frames_in(w + "/other.mov"), "2");

  r = run_shell(w, "umask 022; " + as_nobody("") + render + "new.mov");
  ASSERT_EQ(r.status, 0) << excerpt(r.err);
  ASSERT_EQ(stat((w + "/new.mov").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_TRUE(leftovers(w).empty());

  // In a shared folder with the sticky bit, as /tmp: another user's file, even one anybody may
  // write, cannot be renamed over, which is known before the render; the user's own can.
  const std::string shared = sub("shared");
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  make_movie(shared, "theirs.mov", 1);
  ASSERT_EQ(chmod((shared + "/theirs.mov").c_str(), 0666), 0);
  make_movie(shared, "mine.mov", 1);
  ASSERT_EQ(chown((shared + "/mine.mov").c_str(), 65534, 65534), 0);
  const std::string theirs = slurp(shared + "/theirs.mov");
  r = run_shell(shared, as_nobody("") + render + "theirs.mov");
  EXPECT_EQ(r.status, 2) << excerpt(r.err);
  EXPECT_TRUE(contains(r.err, "cannot write the movie to theirs.mov: it belongs to another user, "
                              "and in . (a folder with the sticky bit) only its owner may replace it"))
      << excerpt(r.err);
  EXPECT_EQ(slurp(shared + "/theirs.mov"), theirs);
  r = run_shell(shared, as_nobody("") + render + "mine.mov");
  EXPECT_EQ(r.status, 0) << excerpt(r.err);
  EXPECT_EQ(frames_in(shared + "/mine.mov"), "2");
  EXPECT_TRUE(leftovers(shared).empty());
}

// The output and the options record are one file reached through a bind mount of its folder:
// refused before anything is made, whether the file exists or not.
TEST_F(RenderFileSafety, OneFileThroughABindMountIsRefused) {
  if (!is_root()) GTEST_SKIP() << "a bind mount needs root";
  const std::string real = sub("real");
  sub("alias");
  ztest::BindMount mount(real, path("alias"));
  if (!mount.made()) GTEST_SKIP() << "mount --bind failed here";
  zprog::write_bytes(real + "/in.raw", 2 * kFrameBytes);
  zprog::write_bytes(real + "/old.rec", 48, 0x21);
  const std::string frames = "--size 16x16 --quality fast --frames 1 ";
  struct Case {
    std::string args, first, second;
  } cases[] = {
      {frames + "--save-options alias/x.mov real/x.mov", "the output real/x.mov",
       "--save-options alias/x.mov"},
      {frames + "--save-options real/x.mov alias/x.mov", "the output alias/x.mov",
       "--save-options real/x.mov"},
      {frames + "--save-options alias/old.rec real/old.rec", "the output real/old.rec",
       "--save-options alias/old.rec"},
      {frames + "--input real/in.raw alias/in.raw", "the output alias/in.raw", "--input real/in.raw"},
      {frames + "--options real/old.rec --save-options alias/old.rec out.mov",
       "--save-options alias/old.rec", "--options real/old.rec"},
  };
  const auto before = snapshot(real);
  for (const Case& c : cases) {
    const Outcome r = run_shell(dir_, "timeout -k 5 60 \"$R\" " + c.args);
    EXPECT_EQ(r.status, 2) << c.args << "\n" << excerpt(r.err);
    EXPECT_TRUE(contains(r.err, c.first + " and " + c.second + " are the same file"))
        << c.args << "\n" << excerpt(r.err);
    EXPECT_EQ(snapshot(real), before) << c.args << ": a file changed, or one was made";
    EXPECT_FALSE(ztest::exists(path("out.mov")));
  }
}

// Two inputs that are one stream are refused at once, before either is opened or read.
TEST_F(RenderFileSafety, TwoInputsThatAreOneStreamAreRefused) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("fifo", path("fifolink").c_str()), 0);
  zprog::write_bytes(path("in.raw"), 2 * kFrameBytes);
  const std::string r = "timeout -k 5 60 \"$R\" --size 16x16 --frames 1 ";
  struct Case {
    std::string script, first, second;
  } cases[] = {
      {"cat in.raw | " + r + "--input - --audio-input /dev/stdin out.mov", "--input - (standard input)",
       "--audio-input /dev/stdin"},
      {"cat in.raw | " + r + "--input /dev/stdin --audio-input - out.mov", "--input /dev/stdin",
       "--audio-input - (standard input)"},
      {"cat in.raw | " + r + "--input /proc/self/fd/0 --audio-input - out.mov",
       "--input /proc/self/fd/0", "--audio-input - (standard input)"},
      {r + "--input fifo --audio-input fifo out.mov", "--input fifo", "--audio-input fifo"},
      {r + "--input fifo --audio-input fifolink out.mov", "--input fifo", "--audio-input fifolink"},
      {r + "--input fifolink --audio-input ./fifo out.mov", "--input fifolink", "--audio-input ./fifo"},
  };
  const auto before = snapshot(dir_);
  for (const Case& c : cases) {
    const Outcome o = run_shell(dir_, c.script);
    EXPECT_EQ(o.status, 2) << c.script << "\n" << excerpt(o.err);
    EXPECT_TRUE(contains(o.err, c.first + " and " + c.second + " are one stream"))
        << c.script << "\n" << excerpt(o.err);
    EXPECT_EQ(snapshot(dir_), before) << c.script;
  }
}

// The movie goes to standard output in place only when that is a device or an empty file: a file
// opened for appending, or one that holds bytes, is refused and keeps its bytes.
TEST_F(RenderFileSafety, StandardOutputThatWouldLoseBytesIsRefused) {
  const std::string render = "timeout -k 5 60 \"$R\" --quality fast --size 16x16 --frames 2 ";
  struct Case {
    const char* file;
    const char* bytes;  // what the file holds before
    std::string script;
    const char* why;
  } cases[] = {
      {"a", "keep", render + "/dev/stdout >> a", "standard output is a file opened for appending"},
      {"b", "", render + "/dev/stdout >> b", "standard output is a file opened for appending"},
      {"c", "keep", render + "/dev/stdout 1<> c", "standard output is a file that holds 4 bytes"},
      {"d", "keep", render + "/proc/self/fd/1 1<> d", "standard output is a file that holds 4 bytes"},
      {"e", "keep", render + "/dev/fd/1 >> e", "standard output is a file opened for appending"},
      {"f", "kept!", render + "/dev/stdout 1<> f", "standard output is a file that holds 5 bytes"},
  };
  for (const Case& c : cases) {
    FILE* f = fopen(path(c.file).c_str(), "wb");
    fputs(c.bytes, f);
    fclose(f);
    const Outcome r = run_shell(dir_, c.script);
    EXPECT_EQ(r.status, 2) << c.script << "\n" << excerpt(r.err);
    EXPECT_TRUE(contains(r.err, c.why)) << c.script << "\n" << excerpt(r.err);
    EXPECT_EQ(slurp(path(c.file)), c.bytes) << c.script;
  }
  // Standard error into the same file would put the program's messages into the movie: refused,
  // the file holding only that refusal.
  const Outcome both = run_shell(dir_, render + "/dev/stdout > h 2>&1");
  EXPECT_EQ(both.status, 2);
  EXPECT_EQ(slurp(path("h")).rfind("zelvo-render: cannot write the movie to /dev/stdout: standard "
                                   "error goes to the same file", 0), 0u)
      << excerpt(slurp(path("h")));
  // An empty file opened for writing takes the movie, or the record, and nothing else.
  const Outcome r = run_shell(dir_, ": > g; " + render + "/dev/stdout 1<> g");
  ASSERT_EQ(r.status, 0) << excerpt(r.err);
  EXPECT_EQ(frames_in(path("g")), "2");
  const Outcome rec = run_shell(dir_, render + "--save-options /dev/stdout m.mov > rec");
  ASSERT_EQ(rec.status, 0) << excerpt(rec.err);
  const std::string record = slurp(path("rec"));
  EXPECT_EQ(record.size(), 48u) << excerpt(record);
  EXPECT_EQ(record.compare(0, 4, "ZEL!"), 0);
  EXPECT_TRUE(leftovers(dir_).empty());
}

// An abort while the movie goes to standard output's file leaves that file empty, as it was,
// even though the plug-in's writers are still at work when the signal comes.
TEST_F(RenderFileSafety, AnAbortLeavesStandardOutputsFileEmpty) {
  for (int round = 0; round < 3; ++round) {
    const int out = open(path("so.mov").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(out, 0);
    Child r(render_args({"--quality", "slow", "--size", "640x360", "--frames", "100000",
                         "--threading", "on", "/dev/stdout"}),
            dir_, path("err.txt"), out);
    close(out);
    ASSERT_GT(r.pid, 0);
    // Frames are being written into the movie made aside; a fixed wait could end before the
    // program has even started on a loaded machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (unnamed_file_bytes(r.pid) == 0 && r.running() &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(unnamed_file_bytes(r.pid), 0) << "no frame was written\n"
                                            << excerpt(slurp(path("err.txt")));
    kill(r.pid, SIGUSR1);
    EXPECT_EQ(r.wait(20), 128 + SIGUSR1) << excerpt(slurp(path("err.txt")));
    EXPECT_TRUE(contains(slurp(path("err.txt")), "SIGUSR1: render aborted; standard output's file "
                                                 "(/dev/stdout) is empty, as it was\n"))
        << excerpt(slurp(path("err.txt")));
    struct stat st;
    ASSERT_EQ(stat(path("so.mov").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0) << "round " << round;
  }
}

// Closed standard descriptors: reading a closed standard input is refused at once; a render with
// its standard output and error closed still puts whole files in place, and nothing else gets
// the movie's or the record's bytes.
TEST_F(RenderFileSafety, ClosedStandardDescriptors) {
  zprog::write_bytes(path("in.raw"), 2 * kFrameBytes);
  const std::string render = "timeout -k 5 60 \"$R\" --quality fast --size 16x16 ";
  struct Case {
    std::string args;  // with the descriptor it closes
    const char* named;
  } cases[] = {
      {"--input - out.mov <&-", "--input - is standard input"},
      {"--frames 2 --audio-input - out.mov <&-", "--audio-input - is standard input"},
      {"--input in.raw --audio stereo --audio-input - out.mov <&-",
       "--audio-input - is standard input"},
      {"--input - --audio-input in.raw out.mov <&-", "--input - is standard input"},
      {"--input /dev/stdin out.mov <&-", "--input /dev/stdin is standard input"},
      // What is written there would be lost in /dev/null.
      {"--frames 2 /dev/stdout >&-", "the output /dev/stdout is standard output"},
      {"--frames 2 /dev/stderr 2>&-", "the output /dev/stderr is standard error"},
      {"--frames 2 /dev/fd/2 2>&-", "the output /dev/fd/2 is standard error"},
      {"--frames 2 /proc/self/fd/2 2>&-", "the output /proc/self/fd/2 is standard error"},
      {"--frames 2 --save-options /dev/fd/2 out.mov 2>&-",
       "--save-options /dev/fd/2 is standard error"},
      {"--frames 2 --save-options /dev/stderr out.mov 2>&-",
       "--save-options /dev/stderr is standard error"},
      {"--frames 2 --save-options /proc/self/fd/1 out.mov >&-",
       "--save-options /proc/self/fd/1 is standard output"},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const Outcome r = run_shell(dir_, render + c.args + "; echo $? > status");
    EXPECT_EQ(slurp(path("status")), "2\n") << c.args << "\n" << excerpt(r.err);
    if (!contains(c.args, "2>&-")) {
      EXPECT_TRUE(contains(r.err, std::string(c.named) + ", which was closed when the program "
                                  "started"))
          << excerpt(r.err);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.args;
    EXPECT_FALSE(ztest::exists(path("out.mov")));
    EXPECT_TRUE(leftovers(dir_).empty());
  }
  for (const char* closed : {"<&- >&- 2>&-", ">&-", "2>&-", "<&- >&-", ">&- 2>&-"}) {
    unlink(path("out.mov").c_str());
    unlink(path("rec").c_str());
    const Outcome r = run_shell(dir_, render + "--frames 3 --save-options rec out.mov " + closed +
                                          "; echo $? > status");
    EXPECT_EQ(slurp(path("status")), "0\n") << closed << "\n" << excerpt(r.err);
    EXPECT_EQ(frames_in(path("out.mov")), "3") << closed;
    EXPECT_TRUE(zprog::decodes_cleanly(path("out.mov"))) << closed;
    EXPECT_EQ(slurp(path("rec")).size(), 48u) << closed;
    EXPECT_EQ(slurp(path("rec")).compare(0, 4, "ZEL!"), 0) << closed;
    EXPECT_TRUE(leftovers(dir_).empty()) << closed;
  }
}

// --save-options naming something that is not a regular file is refused before the render, at
// once (a FIFO is never opened), and no refusal makes a file.
TEST_F(RenderFileSafety, ARecordThatIsNoFileIsRefusedAtOnce) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("fifo", path("fifolink").c_str()), 0);
  ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
  int status = -1;
  ztest::shell_output("cd '" + dir_ + "' && timeout -k 5 30 python3 -c \"import socket; "
                      "socket.socket(socket.AF_UNIX).bind('sock')\" 2>&1",
                      &status);
  struct Case {
    const char* name;
    const char* kind;
  } cases[] = {{"fifo", "a FIFO"},      {"fifolink", "a FIFO"}, {"folder", "a directory"},
               {"folder/", "a directory"}, {"sock", "a socket"}};
  const auto before = snapshot(dir_);
  for (const Case& c : cases) {
    if (!ztest::exists(path(c.name))) {
      ADD_FAILURE() << "could not make " << c.name;
      continue;
    }
    const auto start = std::chrono::steady_clock::now();
    const Outcome r = run_shell(dir_, std::string("timeout -k 5 60 \"$R\" --quality fast --size 16x16 "
                                                  "--frames 2 --save-options ") + c.name + " out.mov");
    EXPECT_EQ(r.status, 2) << c.name << "\n" << excerpt(r.err);
    EXPECT_TRUE(contains(r.err, std::string("cannot save the options record to ") + c.name +
                                    ": it is " + c.kind + ", not a regular file"))
        << excerpt(r.err);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.name;
    EXPECT_EQ(snapshot(dir_), before) << c.name << ": a file changed, or one was made";
  }
}

// Frames and sound both read from pipes that stall: the first SIGINT is seen by every waiting
// thread and ends the render at once with the movie of the frames done. Repeated, since a stop
// seen by one waiting thread only struck now and then.
TEST_F(RenderFileSafety, OneStopEndsARenderWaitingOnTwoStalledPipes) {
  struct Split {
    int frame_bytes, sound_bytes;  // what each pipe holds before it stalls
    int sound_left;                // sound bytes the render leaves in its pipe until the stop
    int kept;                      // frames in the movie
  } splits[] = {
      {2 * kFrameBytes, 2 * kSoundFrameBytes, 0, 2},  // frames awaited, sound idle
      {3 * kFrameBytes, kSoundFrameBytes * 3 / 2, 0, 1},  // sound awaited, frames read ahead
      {kFrameBytes + kFrameBytes / 2, 3 * kSoundFrameBytes, 2 * kSoundFrameBytes, 1},  // in a frame
  };
  const std::string out = path("out.mov"), fifo = path("sound");
  for (int round = 0; round < 12; ++round) {
    const Split& s = splits[round % 3];
    unlink(out.c_str());
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opened for reading too, so the open never waits and the pipe never ends.
    const int sound = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(sound, 0);
    Child r(render_args({"--quality", "fast", "--size", "16x16", "--input", "-",
                                 "--audio-input", fifo, out}),
                    dir_, path("err.txt"));
    ASSERT_GT(r.pid, 0);
    write_all(r.feed, s.frame_bytes);
    write_all(sound, s.sound_bytes);
    wait_drained(r.feed);
    wait_drained(sound, s.sound_left);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(r.pid, SIGINT);
    const int status = r.wait(15);
    r.close_feed();
    close(sound);
    const std::string err = slurp(path("err.txt"));
    ASSERT_EQ(status, 130) << "round " << round << ": one SIGINT did not end the render\n"
                           << excerpt(err);
    EXPECT_TRUE(contains(err, "stopped by SIGINT after " + std::to_string(s.kept) +
                                  (s.kept == 1 ? " frame\n" : " frames\n")))
        << "round " << round << "\n" << excerpt(err);
    EXPECT_EQ(frames_in(out), std::to_string(s.kept)) << "round " << round;
    EXPECT_TRUE(leftovers(dir_).empty());
  }
}

// After the last frame the sound pipe is never waited on: a writer that sent the movie's sound
// and keeps the pipe open, silent, does not hold the render.
TEST_F(RenderFileSafety, ASoundPipeLeftOpenAfterTheLastFrameDoesNotHoldTheRender) {
  struct Case {
    const char* fps;
    int samples;  // sample frames the pipe holds
  } cases[] = {
      {"25", 3 * 1920},        // the frames' sound exactly
      {"25", 3 * 1920 + 100},  // more than the movie takes
      {"30", 3 * 1600},
      {"29.97", 3 * 1602},
      // Not here: 1601 + 1602 + 1601, each frame's share, when the track's rounding asks one
      // more. That sample belongs in the movie and is waited for like any other (a stop ends the
      // wait); taking what came by some moment would make the movie depend on timing.
  };
  const std::string fifo = path("sound");
  for (const Case& c : cases) {
    const std::string out = path(std::string("out_") + c.fps + "_" + std::to_string(c.samples) + ".mov");
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int sound = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(sound, 0);
    write_all(sound, static_cast<size_t>(c.samples) * 4);
    Child r(render_args({"--quality", "fast", "--size", "16x16", "--frames", "3", "--fps",
                                 c.fps, "--audio-input", fifo, out}),
                    dir_, path("err.txt"));
    ASSERT_GT(r.pid, 0);
    const int status = r.wait(20);
    r.close_feed();
    close(sound);
    const std::string err = slurp(path("err.txt"));
    EXPECT_EQ(status, 0) << c.fps << " fps, " << c.samples << " samples: "
                         << (status < 0 ? "still waiting after 20 s\n" : "") << excerpt(err);
    if (status == 0) {
      EXPECT_EQ(frames_in(out), "3") << c.fps << " fps, " << c.samples << " samples";
    }
  }
  EXPECT_TRUE(leftovers(dir_).empty());
}

// SIGINT and SIGQUIT ignored when the program starts (a background job of a script) stay
// ignored; SIGTERM still stops it with the movie of the frames done.
TEST_F(RenderFileSafety, StopSignalsIgnoredAtStartStayIgnored) {
  const std::string out = path("out.mov");
  std::vector<std::string> argv = {"/bin/sh", "-c", "trap '' INT QUIT; exec \"$0\" \"$@\"",
                                   ZELVO_RENDER_PROGRAM, "--quality", "fast", "--size", "16x16",
                                   "--input", "-", out};
  Child r(argv, dir_, path("err.txt"));
  ASSERT_GT(r.pid, 0);
  write_all(r.feed, kFrameBytes);
  ASSERT_FALSE(wait_for_temp(dir_, "out.mov").empty()) << excerpt(slurp(path("err.txt")));
  kill(r.pid, SIGINT);
  kill(r.pid, SIGQUIT);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(r.running()) << excerpt(slurp(path("err.txt")));
  write_all(r.feed, kFrameBytes);
  wait_drained(r.feed);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill(r.pid, SIGTERM);
  const int status = r.wait(30);
  r.close_feed();
  const std::string err = slurp(path("err.txt"));
  EXPECT_EQ(status, 128 + SIGTERM) << excerpt(err);
  EXPECT_FALSE(contains(err, "SIGINT")) << excerpt(err);
  EXPECT_FALSE(contains(err, "SIGQUIT")) << excerpt(err);
  EXPECT_TRUE(contains(err, "stopped by SIGTERM after 2 frames")) << excerpt(err);
  EXPECT_EQ(frames_in(out), "2");
}

// A pipe already full, for a program's standard output: its first write waits.
struct FullPipe {
  int read_end = -1, write_end = -1;
  FullPipe() {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return;
    read_end = p[0];
    write_end = p[1];
    fcntl(write_end, F_SETFL, O_NONBLOCK);
    const std::vector<char> block(4096, 'x');
    while (write(write_end, block.data(), block.size()) > 0) {
    }
    fcntl(write_end, F_SETFL, 0);
  }
  ~FullPipe() {
    if (read_end >= 0) close(read_end);
    if (write_end >= 0) close(write_end);
  }
};

// An abort after the movie was put in place (here while the summary waits on a full standard
// output) tells that the name holds the new movie, never that it is as it was, and exits with
// 128 + the signal.
TEST_F(RenderFileSafety, AnAbortAfterTheMovieIsInPlaceSaysSo) {
#ifdef ZELVO_TEST_TSAN
  // ThreadSanitizer's _exit flushes standard output first, and waits for its lock, which the
  // summary's write into the full pipe holds for good: the abort could never end the program.
  GTEST_SKIP() << "ThreadSanitizer's _exit waits on standard output, which the full pipe holds";
#endif
  // Once the movie is in place nothing is left to finish: a stop ends the program as an abort
  // does, and both say what the names hold.
  for (int sig : {SIGUSR1, SIGUSR2, SIGALRM, SIGINT, SIGTERM}) {
    const std::string out = path("out.mov"), rec = path("rec");
    const std::string previous = make_movie(dir_, "out.mov", 1);
    unlink(rec.c_str());  // the last round's record would pass for this one's
    FullPipe stdout_pipe;
    ASSERT_GE(stdout_pipe.write_end, 0);
    Child r(render_args({"--quality", "fast", "--size", "16x16", "--frames", "2",
                                 "--save-options", rec, out}),
                    dir_, path("err.txt"), stdout_pipe.write_end);
    ASSERT_GT(r.pid, 0);
    r.close_feed();
    // Both names hold their new files before the summary's write waits on the full pipe: the
    // signal comes after that, however slowly the render ran (a sanitizer build under load).
    bool in_place = false;
    for (int i = 0; i < 2000 && !in_place; ++i) {
      in_place = slurp(rec).size() == 48 && slurp(out) != previous;
      if (!in_place) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(in_place) << excerpt(slurp(path("err.txt")));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(r.pid, sig);
    const int status = r.wait(20);
    const std::string err = slurp(path("err.txt"));
    EXPECT_EQ(status, 128 + sig) << zhost::signal_name(sig) << "\n" << excerpt(err);
    EXPECT_TRUE(contains(err, std::string(zhost::signal_name(sig)) + ": stopped; " + out +
                                  " holds the new movie"))
        << excerpt(err);
    EXPECT_TRUE(contains(err, rec + " holds the new options record")) << excerpt(err);
    EXPECT_FALSE(contains(err, "as it was")) << excerpt(err);
    EXPECT_EQ(frames_in(out), "2");
    EXPECT_EQ(slurp(rec).size(), 48u);
    EXPECT_TRUE(leftovers(dir_).empty());
  }
}

bool can_make_immutable(const std::string& dir, std::string* why) {
  if (!is_root()) {
    *why = "chattr +i needs root";
    return false;
  }
  const std::string probe = dir + "/probe";
  mkdir(probe.c_str(), 0755);
  ztest::Immutable f(probe);
  const bool ok = f.made();
  f.undo();
  rmdir(probe.c_str());
  if (!ok) *why = "this filesystem takes no chattr +i";
  return ok;
}

// The movie is in place but its options record cannot be (its folder turned immutable during the
// render): exit 4, saying the movie was put in place, what the record's name holds, and naming the
// record's temporary file that could not be removed.
TEST_F(RenderFileSafety, AMovieInPlaceWithARecordThatCannotBe) {
  std::string why;
  if (!can_make_immutable(dir_, &why)) GTEST_SKIP() << why;
  const std::string recs = sub("recs");
  const std::string out = path("out.mov"), rec = recs + "/rec";
  zprog::write_bytes(rec, 48, 0x21);
  const std::string old_rec = slurp(rec);
  Child r(render_args({"--quality", "fast", "--size", "16x16", "--input", "-",
                               "--save-options", rec, out}),
                  dir_, path("err.txt"));
  ASSERT_GT(r.pid, 0);
  write_all(r.feed, kFrameBytes);
  const std::string temp = wait_for_temp(recs, "rec");
  ASSERT_FALSE(temp.empty()) << listing(snapshot(recs));
  ztest::Immutable frozen(recs);
  ASSERT_TRUE(frozen.made());
  write_all(r.feed, kFrameBytes);
  r.close_feed();
  const int status = r.wait(60);
  frozen.undo();
  const std::string err = slurp(path("err.txt"));
  EXPECT_EQ(status, 4) << excerpt(err);
  EXPECT_TRUE(contains(err, "zelvo-render: cannot put the options record in place as " + rec +
                                ": Operation not permitted\n"))
      << excerpt(err);
  EXPECT_TRUE(contains(err, "zelvo-render: the movie " + out + " was rendered and put in place; "
                                "could not remove the unfinished options record " + recs + "/" +
                                temp + " (Operation not permitted): it is left; " + rec +
                                " is as it was\n"))
      << excerpt(err);
  EXPECT_EQ(frames_in(out), "2");
  EXPECT_EQ(slurp(rec), old_rec);
  EXPECT_EQ(leftovers(recs), std::vector<std::string>{temp});
  EXPECT_TRUE(leftovers(dir_).empty());
}

// An abort whose temporary movie cannot be removed names it as left; the output is as it was.
TEST_F(RenderFileSafety, AnAbortNamesATemporaryFileItCouldNotRemove) {
  std::string why;
  if (!can_make_immutable(dir_, &why)) GTEST_SKIP() << why;
  const std::string work = sub("work");
  const std::string out = work + "/out.mov";
  const std::string previous = make_movie(work, "out.mov", 1);
  Child r(render_args({"--quality", "fast", "--size", "16x16", "--input", "-", out}), dir_,
                  path("err.txt"));
  ASSERT_GT(r.pid, 0);
  write_all(r.feed, kFrameBytes);
  const std::string temp = wait_for_temp(work, "out.mov");
  ASSERT_FALSE(temp.empty()) << listing(snapshot(work));
  ztest::Immutable frozen(work);
  ASSERT_TRUE(frozen.made());
  kill(r.pid, SIGALRM);
  const int status = r.wait(30);
  frozen.undo();
  r.close_feed();
  const std::string err = slurp(path("err.txt"));
  EXPECT_EQ(status, 128 + SIGALRM) << excerpt(err);
  EXPECT_TRUE(contains(err, "SIGALRM: render aborted; could not remove the unfinished movie " +
                                work + "/" + temp + " (Operation not permitted): it is left; " +
                                out + " is as it was\n"))
      << excerpt(err);
  EXPECT_EQ(slurp(out), previous);
}

// An output named through a relative link in another folder: the link's target is replaced, from
// any working folder and through a linked folder, and the link stays.
TEST_F(RenderFileSafety, AnOutputThroughARelativeLinkInASubfolder) {
  sub("sub");
  sub("real");
  sub("nest");
  sub("nest/inner");
  ASSERT_EQ(symlink("../real/out.mov", path("sub/link.mov").c_str()), 0);
  ASSERT_EQ(symlink("link.mov", path("sub/chain.mov").c_str()), 0);
  ASSERT_EQ(symlink("../real/rec", path("sub/rec.lnk").c_str()), 0);
  // A link in a linked folder: its ".." is the folder it is really in (nest), not this one.
  ASSERT_EQ(symlink("nest/inner", path("inner").c_str()), 0);
  ASSERT_EQ(symlink("../nested.mov", path("nest/inner/link.mov").c_str()), 0);
  struct Case {
    const char* cwd;
    const char* output;
    const char* file;  // the file made, from dir_
    int frames;
  } cases[] = {
      {".", "sub/link.mov", "real/out.mov", 2},   {".", "sub/link.mov", "real/out.mov", 3},
      {"sub", "link.mov", "real/out.mov", 4},      {"sub", "chain.mov", "real/out.mov", 5},
      {"real", "../sub/link.mov", "real/out.mov", 2}, {".", "inner/link.mov", "nest/nested.mov", 2},
      {"inner", "link.mov", "nest/nested.mov", 3},
  };
  for (const Case& c : cases) {
    const std::string record = std::string(c.cwd) == "sub" ? "--save-options rec.lnk " : "";
    const Outcome r = run_shell(path(c.cwd), "timeout -k 5 60 \"$R\" --quality fast --size 16x16 "
                                             "--frames " + std::to_string(c.frames) + " " + record +
                                                 c.output);
    ASSERT_EQ(r.status, 0) << c.cwd << ": " << c.output << "\n" << excerpt(r.err);
    EXPECT_EQ(frames_in(path(c.file)), std::to_string(c.frames)) << c.cwd << ": " << c.output;
  }
  EXPECT_EQ(slurp(path("real/rec")).size(), 48u);
  const std::map<std::string, std::string> links = {{"link.mov", "-> ../real/out.mov"},
                                                    {"chain.mov", "-> link.mov"},
                                                    {"rec.lnk", "-> ../real/rec"}};
  EXPECT_EQ(snapshot(path("sub")), links);
  EXPECT_EQ(snapshot(path("nest/inner")),
            (std::map<std::string, std::string>{{"link.mov", "-> ../nested.mov"}}));
  for (const char* d : {".", "sub", "real", "nest"}) EXPECT_TRUE(leftovers(path(d)).empty()) << d;
}

// An output on another filesystem than the working folder: the temporary file is made beside the
// output, so the rename works there.
TEST_F(RenderFileSafety, AnOutputOnAnotherFilesystem) {
  struct stat here, there;
  if (stat(dir_.c_str(), &here) != 0 || stat("/dev/shm", &there) != 0 || !S_ISDIR(there.st_mode))
    GTEST_SKIP() << "no /dev/shm";
  if (here.st_dev == there.st_dev) GTEST_SKIP() << "/dev/shm is on the same filesystem as " << dir_;
  char tmpl[] = "/dev/shm/zelvo-host-XXXXXX";
  const char* made = mkdtemp(tmpl);
  ASSERT_NE(made, nullptr);
  const std::string shm = made;
  struct Cleanup {
    std::string dir;
    ~Cleanup() { ztest::shell_output("rm -rf '" + dir + "'"); }
  } cleanup{shm};
  ASSERT_EQ(symlink((shm + "/linked.mov").c_str(), path("linked.mov").c_str()), 0);
  const std::string render = "timeout -k 5 60 \"$R\" --quality fast --size 16x16 ";
  Outcome r = run_shell(dir_, render + "--frames 2 --save-options '" + shm + "/rec' '" + shm +
                                  "/out.mov'");
  ASSERT_EQ(r.status, 0) << excerpt(r.err);
  r = run_shell(dir_, render + "--frames 3 --save-options '" + shm + "/rec' '" + shm + "/out.mov'");
  ASSERT_EQ(r.status, 0) << excerpt(r.err);
  EXPECT_TRUE(contains(r.out, "(replacing the previous file)")) << r.out;
  r = run_shell(dir_, render + "--frames 4 linked.mov");
  ASSERT_EQ(r.status, 0) << excerpt(r.err);
  EXPECT_EQ(frames_in(shm + "/out.mov"), "3");
  EXPECT_EQ(frames_in(shm + "/linked.mov"), "4");
  EXPECT_EQ(slurp(shm + "/rec").size(), 48u);
  EXPECT_TRUE(leftovers(shm).empty());
  EXPECT_TRUE(leftovers(dir_).empty());
}

bool valid_utf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3
                                    : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > text.size()) return false;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

// Names of 255 bytes, the most a folder takes: the temporary names are cut to fit, never through
// a UTF-8 character, and the files take their whole names.
TEST_F(RenderFileSafety, NamesOfTheLongestLengthRender) {
  std::string accents;
  for (int i = 0; i < 125; ++i) accents += "\xc3\xa9";  // é
  const std::string ascii = std::string(251, 'a') + ".mov";
  const std::string utf8 = accents + "x.mov";
  const std::string odd = "b" + accents + "x.re";  // a cut that falls inside a character
  ASSERT_EQ(ascii.size(), 255u);
  ASSERT_EQ(utf8.size(), 255u);
  ASSERT_EQ(odd.size(), 255u);
  // One byte more than the folder holds: refused before the render, nothing made.
  const Outcome too_long = run_shell(dir_, "timeout -k 5 60 \"$R\" --quality fast --size 16x16 '" +
                                               ascii + "x'");
  EXPECT_EQ(too_long.status, 2) << excerpt(too_long.err);
  EXPECT_TRUE(contains(too_long.err, "File name too long")) << excerpt(too_long.err);
  EXPECT_TRUE(snapshot(dir_).empty());
  for (const std::string& name : {ascii, utf8}) {
    const Outcome r = run_shell(dir_, "timeout -k 5 60 \"$R\" --quality fast --size 16x16 --frames 2 "
                                      "--save-options '" + odd + "' '" + name + "'");
    ASSERT_EQ(r.status, 0) << excerpt(r.err);
    EXPECT_EQ(frames_in(path(name)), "2");
    EXPECT_EQ(slurp(path(odd)).size(), 48u);
    // Replaced too.
    const Outcome again = run_shell(dir_, "timeout -k 5 60 \"$R\" --quality fast --size 16x16 "
                                          "--frames 3 '" + name + "'");
    ASSERT_EQ(again.status, 0) << excerpt(again.err);
    EXPECT_EQ(frames_in(path(name)), "3");
    EXPECT_TRUE(leftovers(dir_).empty()) << leftovers(dir_).size();
  }
  // While a render waits for frames, its temporary names fit and end on whole characters, for
  // a cut at an odd or an even byte.
  const std::string odd_movie = "b" + accents + "x.mo";
  for (const std::string& name : {utf8, odd_movie}) {
    Child r(render_args({"--quality", "fast", "--size", "16x16", "--input", "-", name}),
                    dir_, path("err.txt"));
    ASSERT_GT(r.pid, 0);
    write_all(r.feed, kFrameBytes);
    const std::string temp = wait_for_temp_named(dir_, "." + name.substr(0, 100));
    r.close_feed();
    EXPECT_EQ(r.wait(60), 0) << excerpt(slurp(path("err.txt")));
    ASSERT_FALSE(temp.empty());
    EXPECT_LE(temp.size(), 255u);
    EXPECT_TRUE(valid_utf8(temp)) << "a character was cut in " << temp.substr(200);
    EXPECT_EQ(frames_in(path(name)), "1");
  }
}

// A process id that no process has.
pid_t dead_pid(pid_t from) {
  for (pid_t p = from; p < from + 100000; ++p)
    if (kill(p, 0) != 0 && errno == ESRCH) return p;
  return 0;
}

// Temporary files that a killed render of the same output left are named in a warning, and left
// alone; those of a live process, of another output, or of no render are not named.
TEST_F(RenderFileSafety, TemporaryFilesOfAKilledRenderAreNamed) {
  const pid_t dead = dead_pid(999999);
  ASSERT_GT(dead, 0);
  const std::string d = std::to_string(dead);
  const std::string left[] = {".out.mov.zelvo-render-" + d + "-0.tmp",
                              ".out.mov.zelvo-render-" + d + "-17.tmp"};
  const std::string not_named[] = {
      ".out.mov.zelvo-render-" + std::to_string(getpid()) + "-0.tmp",  // alive
      ".other.mov.zelvo-render-" + d + "-0.tmp",
      ".out.mov.zelvo-render-" + d + "-0.tmp.bak",
      ".out.mov.zelvo-render-x" + d + "-0.tmp",
      "out.mov.zelvo-render-" + d + "-0.tmp",
  };
  for (const std::string& n : left) zprog::write_bytes(path(n), 10, 0x11);
  for (const std::string& n : not_named) zprog::write_bytes(path(n), 10, 0x11);
  const auto before = snapshot(dir_);
  const Outcome r = run_shell(dir_, "timeout -k 5 60 \"$R\" --quality fast --size 16x16 --frames 2 "
                                    "out.mov");
  ASSERT_EQ(r.status, 0) << excerpt(r.err);
  for (const std::string& n : left)
    EXPECT_TRUE(contains(r.err, "zelvo-render: warning: ./" + n + " was left by an earlier render "
                                "of out.mov that did not finish (its process is gone); remove it "
                                "if nothing else uses it\n"))
        << n << "\n" << excerpt(r.err);
  for (const std::string& n : not_named)
    EXPECT_FALSE(contains(r.err, "./" + n + " was left")) << excerpt(r.err);
  auto after = snapshot(dir_);
  after.erase("out.mov");
  EXPECT_EQ(after, before) << "a file left by another render was touched";
}

// With a name long enough to be cut, the cut depends on the length of the process id: a file left
// by a killed render is named whatever the length of its id.
TEST_F(RenderFileSafety, TemporaryFilesOfAKilledRenderOfALongNameAreNamed) {
  const std::string name = std::string(251, 'a') + ".mov";
  const size_t mark = strlen(".zelvo-render-");
  // The render runs alone in a process-id namespace of its own, where every id but its own is
  // certainly dead: the test's free ids of four digits and fewer could be taken by another test's
  // process before the render looks (a parallel run goes through them every few seconds).
  std::string alone;
  for (const char* unshare : {"unshare --pid --kill-child ",
                              "unshare --user --map-root-user --pid --kill-child "}) {
    int status = -1;
    ztest::shell_output(std::string(unshare) + "true 2>&1", &status);
    if (status == 0) {
      alone = unshare;
      break;
    }
  }
  std::vector<std::string> left;
  for (pid_t from : {99, 999, 9999, 99999, 999999}) {
    const pid_t dead = alone.empty() ? dead_pid(from) : from;
    if (dead <= 0 || std::to_string(dead).size() != std::to_string(from).size()) continue;
    const std::string tail = std::to_string(dead) + "-0.tmp";
    // The name is cut to fit, and a hash of the whole name (64-bit FNV-1a) follows the cut.
    const size_t room = 255 - 1 - mark - (std::to_string(dead).size() + 1) - 8;
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char ch : name) hash = (hash ^ ch) * 1099511628211ull;
    char tag[18];
    snprintf(tag, sizeof tag, "~%016llx", static_cast<unsigned long long>(hash));
    left.push_back("." + name.substr(0, room - 17) + tag + ".zelvo-render-" + tail);
    ASSERT_LE(left.back().size(), 255u);
    zprog::write_bytes(path(left.back()), 10, 0x11);
  }
  ASSERT_GE(left.size(), 3u);
  const Outcome r = run_shell(dir_, "timeout -k 5 60 " + alone + "\"$R\" --quality fast --size 16x16 "
                                    "--frames 2 '" + name + "'");
  ASSERT_EQ(r.status, 0) << excerpt(r.err);
  for (const std::string& n : left)
    EXPECT_TRUE(contains(r.err, "warning: ./" + n + " was left by an earlier render"))
        << n.substr(n.size() - 30) << " was not named\n" << excerpt(r.err);
}

// Standard error a full pipe that nobody reads (a pager left waiting): the stop's note cannot be
// written, yet the next signal is still taken, and an abort ends the render with its temporary
// file removed, never a render that no signal but SIGKILL can end.
TEST_F(RenderFileSafety, SignalsAreTakenWhileStandardErrorIsAFullPipe) {
  const std::string fifo = path("err.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int held = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);  // a reader that never reads
  ASSERT_GE(held, 0);
  const std::vector<char> block(4096, 'x');
  while (write(held, block.data(), block.size()) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN);
  {
    Child render(render_args({"--quality", "fast", "--size", "16x16", "--frames", "50", "--input",
                              "-", "out.mov"}),
                 dir_, fifo);
    write_all(render.feed, 2 * kFrameBytes);
    ASSERT_NE(wait_for_temp(dir_, "out.mov"), "");
    wait_drained(render.feed);
    kill(render.pid, SIGINT);
    kill(render.pid, SIGUSR1);
    EXPECT_EQ(render.wait(60), 128 + SIGUSR1) << "the render did not end";
  }
  close(held);
  EXPECT_TRUE(leftovers(dir_).empty()) << listing(snapshot(dir_));
  // The abort came before the movie was put in place, or after: never a part of one.
  if (access(path("out.mov").c_str(), F_OK) == 0) {
    EXPECT_EQ(frames_in(path("out.mov")), "2");
  }
}

// Standard output's file, empty when the render started, gets bytes from another program during
// it: the finished movie is not copied over them, the render fails saying so, and the file keeps
// them.
TEST_F(RenderFileSafety, BytesWrittenToStandardOutputsFileDuringTheRenderAreKept) {
  const std::string out = path("f");
  const int fd = open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const std::string err = path("err.txt");
  {
    Child render(render_args({"--quality", "fast", "--size", "16x16", "--frames", "3", "--input",
                              "-", "/dev/stdout"}),
                 dir_, err, fd);
    write_all(render.feed, kFrameBytes);
    wait_drained(render.feed);  // the render is under way
    const int other = open(out.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(write(other, "theirs\n", 7), 7);
    close(other);
    write_all(render.feed, 2 * kFrameBytes);
    render.close_feed();
    EXPECT_EQ(render.wait(60), 1) << excerpt(slurp(err));
  }
  close(fd);
  const std::string text = slurp(err);
  EXPECT_TRUE(contains(text, "cannot copy the finished movie into standard output's file "
                             "(/dev/stdout): it now holds 7 bytes that another program wrote "
                             "there during the render"))
      << excerpt(text);
  EXPECT_TRUE(contains(text, "standard output's file (/dev/stdout) is left as another program "
                             "wrote it\n"))
      << excerpt(text);
  EXPECT_EQ(slurp(out), "theirs\n");
}

}  // namespace
