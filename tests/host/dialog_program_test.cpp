// --dialog through the real program: the settings dialog lives on the controlling terminal (here
// a pseudo-terminal), never on standard input and output, and a stop signal ends it.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "host/stop_signals.h"
#include "tests/host/program_fixture.h"

namespace {

using zprog::contains;
using zprog::slurp;

// Long enough for a loaded machine or a sanitizer build; a hang fails the test instead of CI.
constexpr auto kDeadline = std::chrono::seconds(30);

// One zelvo-render run in a folder of its own: standard input from /dev/null, standard output
// and error into files, and, with `tty`, a pseudo-terminal as its controlling terminal (the
// program gets no descriptor of it: it must open /dev/tty itself).
class DialogRun {
 public:
  DialogRun(const ztest::ScratchDir& dir, const std::vector<std::string>& args, bool tty)
      : out_path_(dir / "stdout.txt"), err_path_(dir / "stderr.txt") {
    if (tty) {
      winsize size{};
      size.ws_row = 40;
      size.ws_col = 120;
      if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
        ADD_FAILURE() << "openpty: " << strerror(errno);
        return;
      }
      fcntl(master_, F_SETFD, FD_CLOEXEC);
      fcntl(slave_, F_SETFD, FD_CLOEXEC);
      tcgetattr(slave_, &modes_before_);
    }
    std::vector<char*> argv{const_cast<char*>(ZELVO_RENDER_PROGRAM)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      setsid();  // a session of its own: no controlling terminal unless the pty becomes it
      if (tty && ioctl(slave_, TIOCSCTTY, 0) != 0) _exit(126);
      const int in = open("/dev/null", O_RDONLY);
      const int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0 || err < 0 || chdir(dir.path().c_str()) != 0) _exit(126);
      dup2(in, STDIN_FILENO);
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      execv(ZELVO_RENDER_PROGRAM, argv.data());
      _exit(127);
    }
    EXPECT_GT(pid_, 0) << "fork: " << strerror(errno);
  }

  ~DialogRun() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }

  // Reads what the program draws on the terminal until `text` shows up; false at the deadline or
  // when the program ended first.
  bool wait_for_screen(const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (!contains(screen_, text)) {
      if (std::chrono::steady_clock::now() > end || finished()) return contains(screen_, text);
      drain(50);
    }
    return true;
  }

  void type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  void signal(int sig) { kill(pid_, sig); }

  // The exit status (128 + N for a death by signal N), reading the terminal meanwhile so the
  // program never blocks on a full one; at the deadline the program is killed and the test fails.
  int wait() {
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (!finished()) {
      if (std::chrono::steady_clock::now() > end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        reaped_ = true;
        ADD_FAILURE() << "zelvo-render did not end in time; the terminal showed:\n"
                      << ztest::excerpt(screen_);
        break;
      }
      drain(50);
    }
    drain(0);
    return status_;
  }

  const std::string& screen() const { return screen_; }
  std::string out() const { return slurp(out_path_); }
  std::string err() const { return slurp(err_path_); }
  int slave() const { return slave_; }
  const termios& modes_before() const { return modes_before_; }

 private:
  bool finished() {
    if (reaped_ || pid_ <= 0) return true;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) != pid_) return false;
    reaped_ = true;
    status_ = WIFSIGNALED(st) ? 128 + WTERMSIG(st) : WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return true;
  }

  void drain(int timeout_ms) {
    if (master_ < 0) {
      usleep(static_cast<useconds_t>(timeout_ms) * 1000);
      return;
    }
    pollfd p{master_, POLLIN, 0};
    while (poll(&p, 1, timeout_ms) > 0 && (p.revents & POLLIN)) {
      char buf[4096];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      screen_.append(buf, static_cast<size_t>(n));
      timeout_ms = 0;
    }
  }

  std::string out_path_, err_path_;
  int master_ = -1, slave_ = -1;
  termios modes_before_{};
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = -1;
  std::string screen_;
};

const std::vector<std::string> kArgs = {"--dialog", "--frames", "2", "--size", "16x16",
                                        "--quality", "fast", "out.mov"};
// The key help under the window, drawn once the dialog is up.
const char kDialogDrawn[] = "Esc: abort";

// Keys come from the terminal, not from standard input (here /dev/null, which would end the
// dialog at once); the picture goes there too, and standard output gets the summary alone.
TEST(DialogProgram, DrawnOnTheControllingTerminalWithTheSummaryAloneOnStandardOutput) {
  ztest::ScratchDir dir;
  DialogRun run(dir, kArgs, true);
  ASSERT_TRUE(run.wait_for_screen(kDialogDrawn))
      << ztest::excerpt(run.screen()) << ztest::excerpt(run.err());
  run.type("\r");  // Return presses Ok
  ASSERT_EQ(run.wait(), 0) << ztest::excerpt(run.err());
  const std::string out = run.out();
  EXPECT_EQ(out.rfind("Rendered 2 frames in ", 0), 0u) << ztest::excerpt(out);
  EXPECT_EQ(out.find('\n'), out.size() - 1) << ztest::excerpt(out);  // one line
  EXPECT_TRUE(contains(run.screen(), "[ Ok ]")) << ztest::excerpt(run.screen());
  EXPECT_TRUE(contains(run.screen(), "\x1b[?1049l")) << ztest::excerpt(run.screen());  // left
  EXPECT_FALSE(contains(run.screen(), "Rendered")) << ztest::excerpt(run.screen());
  EXPECT_EQ(zprog::frames_in(dir / "out.mov"), "2");
}

TEST(DialogProgram, RefusedWithoutAControllingTerminal) {
  ztest::ScratchDir dir;
  DialogRun run(dir, kArgs, false);
  EXPECT_EQ(run.wait(), 2) << ztest::excerpt(run.err());
  EXPECT_EQ(run.err(),
            "zelvo-render: --dialog needs a terminal to show the settings dialog on (/dev/tty: No "
            "such device or address); choose the settings with options instead\n");
  EXPECT_EQ(run.out(), "");
  EXPECT_FALSE(ztest::exists(dir / "out.mov"));
}

// The first stop signal ends the dialog and the program at once, nothing rendered, and leaves
// the terminal in the modes it had (not raw, echo on).
TEST(DialogProgram, AStopSignalEndsTheDialogAndRestoresTheTerminal) {
  for (const int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(zhost::signal_name(sig));
    ztest::ScratchDir dir;
    DialogRun run(dir, kArgs, true);
    ASSERT_TRUE(run.wait_for_screen(kDialogDrawn))
        << ztest::excerpt(run.screen()) << ztest::excerpt(run.err());
    termios during{};
    ASSERT_EQ(tcgetattr(run.slave(), &during), 0);
    EXPECT_EQ(during.c_lflag & ECHO, 0u);  // raw while the dialog is up: the check below means it
    run.signal(sig);
    EXPECT_EQ(run.wait(), 128 + sig) << ztest::excerpt(run.err());
    EXPECT_TRUE(contains(run.err(), std::string("zelvo-render: stopped by ") +
                                        zhost::signal_name(sig) +
                                        " in the settings dialog; nothing rendered\n"))
        << ztest::excerpt(run.err());
    EXPECT_EQ(run.out(), "");
    EXPECT_FALSE(ztest::exists(dir / "out.mov"));
    termios after{};
    ASSERT_EQ(tcgetattr(run.slave(), &after), 0);
    const termios& before = run.modes_before();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_TRUE(contains(run.screen(), "\x1b[?25h\x1b[?1049l")) << ztest::excerpt(run.screen());
  }
}

}  // namespace
