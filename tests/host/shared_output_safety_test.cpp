// The rules every file the programs write follows, whichever writes it: zelvo-render's movie,
// its options record (--save-options) and zelvo-decode's -o FILE. Each case runs through every
// program, so one that judges a name differently shows.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "tests/host/folder_snapshot.h"
#include "tests/host/other_user.h"
#include "tests/host/program_fixture.h"
#include "tests/host/program_runner.h"
#include "tests/host/scoped_change.h"
#include "tests/host/started_program.h"

namespace {

using zprog::contains;
using zprog::frames_in;
using zprog::Outcome;
using zprog::slurp;
using ztest::excerpt;
using ztest::snapshot;

// What writes the file: the movie, the options record, or the decoded frames.
enum class Prog { Render, Record, Decode };
const Prog kAll[] = {Prog::Render, Prog::Record, Prog::Decode};

const char* name_of(Prog p) {
  return p == Prog::Render ? "zelvo-render" : p == Prog::Record ? "zelvo-render --save-options"
                                                                 : "zelvo-decode -o";
}

const std::string kRender = "timeout -k 5 60 \"$R\" --quality fast --size 16x16 --frames 2 ";

// The command that writes `out` (shell-quoted here), decoding `movie` for zelvo-decode; the
// record's run makes its movie at `movie`.mine.mov, or `record_movie`.
std::string command(Prog p, const std::string& out, const std::string& movie,
                    const std::string& record_movie = "") {
  switch (p) {
    case Prog::Render:
      return kRender + "'" + out + "'";
    case Prog::Record:
      return kRender + "--save-options '" + out + "' '" +
             (record_movie.empty() ? movie + ".mine.mov" : record_movie) + "'";
    case Prog::Decode:
      return "timeout -k 5 60 \"$D\" -o '" + out + "' '" + movie + "'";
  }
  return "";
}

// Whether `file` holds what the program writes.
bool holds_result(Prog p, const std::string& file) {
  switch (p) {
    case Prog::Render:
      return frames_in(file) == "2";
    case Prog::Record:
      return slurp(file).size() == 48 && slurp(file).compare(0, 4, "ZEL!") == 0;
    case Prog::Decode:
      return slurp(file).size() == 2u * 16 * 16 * 4;
  }
  return false;
}

class SharedOutputSafety : public ztest::ScratchTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);  // other users reach the movie, and their folders
    movie_ = path("m.mov");
    const Outcome r = zprog::run_shell(dir_, kRender + "m.mov");
    ASSERT_EQ(r.status, 0) << excerpt(r.err);
    ASSERT_EQ(chmod(movie_.c_str(), 0644), 0);
  }

  // Runs `p` writing `out`, in `cwd`, after `prefix` (as_nobody_in, a umask).
  Outcome run(Prog p, const std::string& cwd, const std::string& out, const std::string& prefix = "") {
    return zprog::run_shell(cwd, "D='" ZELVO_DECODE_PROGRAM "'; " + prefix +
                                     command(p, out, movie_, record_movie_));
  }

  std::string sub(const std::string& name, mode_t mode = 0755) {
    const std::string d = path(name);
    EXPECT_EQ(mkdir(d.c_str(), 0755), 0) << d;
    EXPECT_EQ(chmod(d.c_str(), mode), 0) << d;
    return d;
  }

  std::string movie_;
  std::string record_movie_;  // where the record's run puts its movie, when not beside movie_
};

// The names in a folder, for failure messages.
std::string names(const std::map<std::string, std::string>& files) {
  std::string text;
  for (const auto& f : files) text += f.first + " ";
  return text;
}

bool same_time(const struct stat& a, const struct stat& b) {
  return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// In a group-writable project folder, a member swaps a folder on the way to the output for a
// link to a folder of theirs that leads anywhere: root's run follows no link that another user
// planted, be it the last part of the name or a folder on the way, and names the link as it met
// it. Root's own links, the folder owner's, and links in folders only their owner writes are
// followed.
TEST_F(SharedOutputSafety, EveryLinkOnTheWayIsJudged) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as a member of a group needs root";
  const std::string team = "4242";  // a group of root's project; nobody is added to it
  sub("roots", 0700);
  const std::string secret = path("roots/secret.mov");
  zprog::write_bytes(secret, 100, 0x53);
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  const std::string before = slurp(secret);
  struct stat secret_was;
  ASSERT_EQ(stat(secret.c_str(), &secret_was), 0);

  const std::string shared = sub("shared");
  ASSERT_EQ(chown(shared.c_str(), 0, 4242), 0);
  ASSERT_EQ(chmod(shared.c_str(), 02775), 0);
  sub("shared/proj");
  const std::string member = "setpriv --reuid=65534 --regid=65534 --groups=" + team + " ";
  const Outcome swap = zprog::run_shell(
      shared, member + "sh -c 'mv proj proj.old && mkdir evil && ln -s " + secret +
                  " evil/out.mov && ln -s evil proj && ln -s " + secret + " planted.out'");
  ASSERT_EQ(swap.status, 0) << excerpt(swap.err);
  struct stat link;
  ASSERT_EQ(lstat((shared + "/proj").c_str(), &link), 0);
  ASSERT_TRUE(S_ISLNK(link.st_mode));
  ASSERT_EQ(link.st_uid, 65534u) << "the member's link is not theirs";
  const auto shared_was = snapshot(shared), evil_was = snapshot(shared + "/evil");

  struct Refused {
    Prog prog;
    std::string cwd, out, link;  // the link as the program meets it
  } refused[] = {
      {Prog::Render, dir_, "shared/proj/out.mov", "shared/proj"},
      {Prog::Record, dir_, "shared/proj/out.mov", "shared/proj"},
      {Prog::Decode, dir_, "shared/proj/out.mov", "shared/proj"},
      {Prog::Render, shared, "proj/out.mov", "proj"},
      {Prog::Decode, dir_, dir_ + "/shared/proj/out.mov", dir_ + "/shared/proj"},
      // The last part of the name.
      {Prog::Decode, dir_, "shared/planted.out", "shared/planted.out"},
      {Prog::Record, dir_, "shared/planted.out", "shared/planted.out"},
  };
  for (const Refused& c : refused) {
    zprog::write_bytes(secret, 100, 0x53);
    ASSERT_EQ(stat(secret.c_str(), &secret_was), 0);
    const std::string what = std::string(name_of(c.prog)) + " " + c.out + " in " + c.cwd;
    const Outcome r = run(c.prog, c.cwd, c.out);
    EXPECT_EQ(r.status, 2) << what << "\n" << excerpt(r.err);
    EXPECT_TRUE(contains(r.err, c.link + " is a symbolic link owned by nobody"))
        << what << "\n" << excerpt(r.err);
    EXPECT_FALSE(contains(r.err, "Hap (Hap1)")) << what << ": the movie was read first";
    struct stat now;
    ASSERT_EQ(stat(secret.c_str(), &now), 0);
    EXPECT_TRUE(slurp(secret) == before) << what << ": root's file was replaced";
    EXPECT_TRUE(same_time(now, secret_was)) << what << ": root's file was written";
    EXPECT_TRUE(snapshot(shared) == shared_was) << what << ": " << names(snapshot(shared));
    EXPECT_TRUE(snapshot(shared + "/evil") == evil_was) << what << ": "
                                                        << names(snapshot(shared + "/evil"));
    EXPECT_FALSE(ztest::exists(movie_ + ".mine.mov")) << what << ": the render ran";
    unlink((movie_ + ".mine.mov").c_str());
  }

  // Followed: root's own folder link in the shared folder, the link of a shared folder's owner,
  // and another user's link in a folder only its owner may write.
  ASSERT_EQ(symlink("proj.old", (shared + "/mine").c_str()), 0);
  const std::string theirs = sub("theirs");
  ASSERT_EQ(chown(theirs.c_str(), 65534, 4242), 0);
  ASSERT_EQ(chmod(theirs.c_str(), 02775), 0);
  const Outcome owners = zprog::run_shell(theirs, member + "sh -c 'mkdir sub && ln -s sub link'");
  ASSERT_EQ(owners.status, 0) << excerpt(owners.err);
  const std::string closed = sub("closed");
  sub("closed_to");
  ASSERT_EQ(symlink("../closed_to", (closed + "/link").c_str()), 0);
  ASSERT_EQ(lchown((closed + "/link").c_str(), 65534, 65534), 0);
  struct Followed {
    std::string out, file;  // from dir_
  } followed[] = {{"shared/mine/out", "shared/proj.old/out"},
                  {"theirs/link/out", "theirs/sub/out"},
                  {"closed/link/out", "closed_to/out"}};
  for (const Followed& f : followed) {
    for (Prog p : kAll) {
      const std::string what = std::string(name_of(p)) + " " + f.out;
      const Outcome r = run(p, dir_, f.out);
      EXPECT_EQ(r.status, 0) << what << "\n" << excerpt(r.err);
      EXPECT_TRUE(holds_result(p, path(f.file))) << what;
      unlink(path(f.file).c_str());
      unlink((movie_ + ".mine.mov").c_str());
    }
  }
  EXPECT_TRUE(slurp(secret) == before);
}

// Whether this filesystem takes access lists; *why says why not.
bool takes_acls(const std::string& file, std::string* why) {
  const std::string acl = ztest::acl_bytes({{ztest::kUserObj, 6, ztest::kNoId},
                                            {ztest::kGroupObj, 4, ztest::kNoId},
                                            {ztest::kOther, 0, ztest::kNoId}});
  if (setxattr(file.c_str(), ztest::kAccessAcl, acl.data(), acl.size(), 0) == 0) return true;
  *why = std::string("this filesystem takes no access list: ") + strerror(errno);
  return false;
}

// A replaced file keeps its access list, byte for byte, and its mode; a new file in a folder
// with a default access list gets what any program's new file gets there (touch), mode and list.
TEST_F(SharedOutputSafety, AccessListsAreKeptAndInherited) {
  std::string why;
  zprog::write_bytes(path("probe"), 1);
  if (!takes_acls(path("probe"), &why)) GTEST_SKIP() << why;
  using namespace ztest;
  // user::rw- user:nobody:rw- group::--- mask::rw- other::---
  const std::string named = acl_bytes({{kUserObj, 6, kNoId},
                                       {kUser, 6, 65534},
                                       {kGroupObj, 0, kNoId},
                                       {kMask, 6, kNoId},
                                       {kOther, 0, kNoId}});
  for (Prog p : kAll) {
    const std::string out = path(std::string("acl_") + (p == Prog::Decode ? "out.rgba" : "out.mov"));
    zprog::write_bytes(out, 100, 0x31);
    ASSERT_EQ(setxattr(out.c_str(), kAccessAcl, named.data(), named.size(), 0), 0) << strerror(errno);
    struct stat was, now;
    ASSERT_EQ(stat(out.c_str(), &was), 0);
    const std::string list = xattr_of(out, kAccessAcl);
    const Outcome r = run(p, dir_, out);
    EXPECT_EQ(r.status, 0) << name_of(p) << "\n" << excerpt(r.err);
    EXPECT_TRUE(holds_result(p, out)) << name_of(p);
    ASSERT_EQ(stat(out.c_str(), &now), 0);
    EXPECT_EQ(hex(xattr_of(out, kAccessAcl)), hex(list)) << name_of(p) << ": the access list changed";
    EXPECT_EQ(now.st_mode & 07777, was.st_mode & 07777) << name_of(p) << std::oct << ": mode "
                                                         << (now.st_mode & 07777) << ", was "
                                                         << (was.st_mode & 07777);
  }

  // Default lists: without named entries (the new file then has no access list), and with a
  // named user and a mask.
  const struct {
    const char* folder;
    std::string list;
  } defaults[] = {
      {"plain", acl_bytes({{kUserObj, 7, kNoId}, {kGroupObj, 5, kNoId}, {kOther, 0, kNoId}})},
      {"named", acl_bytes({{kUserObj, 7, kNoId},
                           {kUser, 7, 65534},
                           {kGroupObj, 5, kNoId},
                           {kMask, 7, kNoId},
                           {kOther, 0, kNoId}})},
  };
  for (const auto& d : defaults) {
    const std::string folder = sub(d.folder);
    ASSERT_EQ(setxattr(folder.c_str(), kDefaultAcl, d.list.data(), d.list.size(), 0), 0)
        << strerror(errno);
    const std::string touched = folder + "/touched";
    const int fd = open(touched.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    close(fd);
    struct stat want;
    ASSERT_EQ(stat(touched.c_str(), &want), 0);
    for (Prog p : kAll) {
      const std::string out = folder + "/new_" + std::to_string(static_cast<int>(p));
      const Outcome r = run(p, dir_, out, "umask 022; ");
      EXPECT_EQ(r.status, 0) << d.folder << ", " << name_of(p) << "\n" << excerpt(r.err);
      struct stat got;
      ASSERT_EQ(stat(out.c_str(), &got), 0) << d.folder << ", " << name_of(p);
      EXPECT_EQ(got.st_mode & 07777, want.st_mode & 07777)
          << d.folder << ", " << name_of(p) << std::oct << ": mode " << (got.st_mode & 07777)
          << ", a new file there gets " << (want.st_mode & 07777);
      EXPECT_EQ(hex(xattr_of(out, kAccessAcl)), hex(xattr_of(touched, kAccessAcl)))
          << d.folder << ", " << name_of(p) << ": not the access list a new file gets there";
    }
  }
}

// A user replacing a file of theirs whose group they are not in cannot give the new file that
// group: it gets their own, so neither the group write bit nor the setgid bit, both meant for the
// other group, may stay; a warning says the group was lost.
TEST_F(SharedOutputSafety, ALostGroupTakesTheGroupBitsAndSetgid) {
  const std::string why = ztest::copy_programs_for_nobody(dir_);
  if (!why.empty()) GTEST_SKIP() << why;
  const std::string w = sub("w");
  ASSERT_EQ(chown(w.c_str(), 65534, 65534), 0);
  record_movie_ = w + "/mine.mov";
  for (Prog p : kAll) {
    const std::string out = w + "/out" + std::to_string(static_cast<int>(p));
    zprog::write_bytes(out, 48, 0x21);
    ASSERT_EQ(chown(out.c_str(), 65534, 4243), 0);  // a group nobody is not in
    ASSERT_EQ(chmod(out.c_str(), 02664), 0);
    const Outcome r = run(p, dir_, out, ztest::as_nobody_in(dir_));
    EXPECT_EQ(r.status, 0) << name_of(p) << "\n" << excerpt(r.err);
    EXPECT_TRUE(holds_result(p, out)) << name_of(p);
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, 65534u) << name_of(p);
    EXPECT_EQ(st.st_mode & 02020, 0u) << name_of(p) << std::oct << ": mode " << (st.st_mode & 07777);
    EXPECT_TRUE(contains(r.err, "group") && contains(r.err, "of the file it replaces"))
        << name_of(p) << ": no warning that the group was lost\n" << excerpt(r.err);
  }
}

// A loop device over a file, detached when this goes.
class LoopDevice {
 public:
  explicit LoopDevice(const std::string& backing) {
    int status = -1;
    std::string name = ztest::shell_output("timeout -k 5 30 losetup -f --show '" + backing +
                                           "' 2>/dev/null", &status);
    while (!name.empty() && name.back() == '\n') name.pop_back();
    if (status == 0 && name.rfind("/dev/", 0) == 0) name_ = name;
  }
  ~LoopDevice() {
    if (!name_.empty()) ztest::shell_output("timeout -k 5 30 losetup -d '" + name_ + "' 2>&1");
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// A block device (a disk, a partition) holds a filesystem or someone's data: it is refused, by
// its name or through a link, before anything is written; /dev/null still takes the output.
TEST_F(SharedOutputSafety, ABlockDeviceIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "a loop device needs root";
  const std::string backing = path("disk.img");
  zprog::write_bytes(backing, 1 << 20, 0x5A);
  const std::string bytes = slurp(backing);
  {
    LoopDevice loop(backing);
    if (loop.name().empty()) GTEST_SKIP() << "losetup cannot attach a loop device here";
    ASSERT_EQ(slurp(loop.name()), bytes);
    ASSERT_EQ(symlink(loop.name().c_str(), path("disk").c_str()), 0);
    for (const std::string& out : {loop.name(), path("disk")}) {
      for (Prog p : {Prog::Render, Prog::Decode}) {  // a record is never a device
        FILE* f = fopen(loop.name().c_str(), "r+b");  // as it was, whatever an earlier case did
        ASSERT_NE(f, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
        const std::string what = std::string(name_of(p)) + " " + out;
        const Outcome r = run(p, dir_, out);
        EXPECT_EQ(r.status, 2) << what << "\n" << excerpt(r.err);
        EXPECT_TRUE(contains(r.err, "block device")) << what << "\n" << excerpt(r.err);
        EXPECT_TRUE(slurp(loop.name()) == bytes) << what << ": the device was written";
        EXPECT_FALSE(ztest::exists(movie_ + ".mine.mov")) << what << ": the render ran";
      unlink((movie_ + ".mine.mov").c_str());
        unlink((movie_ + ".mine.mov").c_str());
      }
    }
  }
  EXPECT_TRUE(slurp(backing) == bytes) << "the device's file was written";
  for (Prog p : {Prog::Render, Prog::Decode}) {
    const Outcome r = run(p, dir_, "/dev/null");
    EXPECT_EQ(r.status, 0) << name_of(p) << " /dev/null\n" << excerpt(r.err);
  }
}

// A name the system keeps from being replaced (an append-only or immutable file, a folder that
// only takes new files, a file mounted over the name) is refused before any work, saying why;
// the file is as it was and nothing is left in its folder.
TEST_F(SharedOutputSafety, NamesTheSystemGuardsAreRefusedBeforeAnyWork) {
  if (geteuid() != 0) GTEST_SKIP() << "chattr and mount need root";
  {
    const std::string probe = path("probe");
    zprog::write_bytes(probe, 1);
    ztest::ScopedChange a("chattr +a '" + probe + "'", "chattr -a '" + probe + "'");
    if (!a.made()) GTEST_SKIP() << "this filesystem takes no chattr +a (tmpfs?), or chattr is refused";
  }
  struct Case {
    const char* what;
    std::string make, undo;  // shell, with F the output file, D its folder
    const char* says;
  } cases[] = {
      {"an append-only file", "chattr +a F", "chattr -a F", "append-only"},
      {"an immutable file", "chattr +i F", "chattr -i F", "immutable"},
      {"an append-only folder", "chattr +a D", "chattr -a D", "append-only"},
      {"a file mounted over the name", "mount --bind D/other F", "umount -l F", "mount point"},
  };
  int n = 0;
  for (const Case& c : cases) {
    for (Prog p : kAll) {
      const std::string what = std::string(c.what) + ", " + name_of(p);
      const std::string folder = sub("case" + std::to_string(n++));
      const std::string out = folder + "/out";
      zprog::write_bytes(out, 100, 0x31);
      zprog::write_bytes(folder + "/other", 50, 0x32);
      auto fill = [&](const std::string& s) {
        std::string text;
        for (char ch : s) text += ch == 'F' ? "'" + out + "'" : ch == 'D' ? "'" + folder + "'" : std::string(1, ch);
        return text;
      };
      ztest::ScopedChange change(fill(c.make), fill(c.undo));
      if (!change.made()) {  // a bind mount refused here, or this chattr
        std::cout << "[ SKIPPED  ] " << what << ": not permitted here\n";
        continue;
      }
      const auto before = snapshot(folder);
      const Outcome r = run(p, dir_, out);
      EXPECT_EQ(r.status, 2) << what << "\n" << excerpt(r.err);
      EXPECT_TRUE(contains(r.err, c.says)) << what << "\n" << excerpt(r.err);
      EXPECT_FALSE(contains(r.err, "Hap (Hap1)")) << what << ": the movie was read first";
      EXPECT_FALSE(ztest::exists(movie_ + ".mine.mov")) << what << ": the render ran";
      unlink((movie_ + ".mine.mov").c_str());
      EXPECT_TRUE(snapshot(folder) == before) << what << ": a file changed, or one was left: "
                                              << names(snapshot(folder));
    }
  }
}

// The output named as a file while standard output appends to that same file (the summary goes
// into the file the rename replaces): a whole new file, exit 0.
TEST_F(SharedOutputSafety, StandardOutputAppendingToTheOutputIsNoReasonToRefuse) {
  for (Prog p : {Prog::Render, Prog::Decode}) {
    for (bool existing : {true, false}) {
      const std::string out = path(std::string("out_") + (existing ? "old" : "new"));
      unlink(out.c_str());
      if (existing) zprog::write_bytes(out, 100, 0x31);
      const Outcome r = zprog::run_shell(
          dir_, "D='" ZELVO_DECODE_PROGRAM "'; " + command(p, out, movie_) + " >> '" + out + "'");
      EXPECT_EQ(r.status, 0) << name_of(p) << (existing ? " over a file" : " a new file") << "\n"
                             << excerpt(r.err);
      EXPECT_TRUE(holds_result(p, out)) << name_of(p) << (existing ? " over a file" : " a new file");
    }
  }
}

// Two long names that are cut to the same start in a temporary name: the file a killed render of
// one left is named as left only to a render of that one.
TEST_F(SharedOutputSafety, ALeftoverIsNamedOnlyToARenderOfItsOwnOutput) {
  const std::string a = std::string(245, 'n') + "a.mov", b = std::string(245, 'n') + "b.mov";
  {
    ztest::Child killed(zprog::render_args({"--quality", "fast", "--size", "16x16", "--input", "-", a}),
                        dir_, path("err.txt"));
    ASSERT_GT(killed.pid, 0);
    const std::vector<unsigned char> frame(16 * 16 * 4, 0x44);
    ASSERT_EQ(write(killed.feed, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    std::string temp;
    for (int i = 0; i < 1000 && temp.empty(); ++i) {
      for (const std::string& t : ztest::leftovers(dir_)) temp = t;
      if (temp.empty()) usleep(10000);
    }
    ASSERT_FALSE(temp.empty()) << excerpt(slurp(path("err.txt")));
    kill(killed.pid, SIGKILL);
    EXPECT_EQ(killed.wait(10), 128 + SIGKILL);
  }
  const std::vector<std::string> left = ztest::leftovers(dir_);
  ASSERT_EQ(left.size(), 1u);
  ASSERT_EQ(left[0].compare(0, 201, "." + std::string(200, 'n')), 0);
  Outcome r = zprog::run_shell(dir_, kRender + "'" + b + "'");
  ASSERT_EQ(r.status, 0) << excerpt(r.err);
  EXPECT_FALSE(contains(r.err, "was left")) << "a render of the other name was told of it\n"
                                            << excerpt(r.err);
  r = zprog::run_shell(dir_, kRender + "'" + a + "'");
  ASSERT_EQ(r.status, 0) << excerpt(r.err);
  EXPECT_TRUE(contains(r.err, "./" + left[0] + " was left by an earlier render of " + a))
      << excerpt(r.err);
}

}  // namespace
