// zelvo-decode with standard output a terminal (a pseudo-terminal here): raw frames there help
// nobody, whether standard output is the default or named as -o -.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/host/movie_bytes.h"
#include "tests/host/program_fixture.h"

namespace {

// Each is refused (exit 2) before the movie is read, saying so, and nothing reaches the terminal.
TEST(DecodeTerminal, StandardOutputOnATerminalIsRefusedHoweverItIsNamed) {
  ztest::ScratchDir scratch;
  const std::string d = scratch.path();
  ASSERT_EQ(zmovie::run(d, "\"$R\" --size 16x16 --frames 1 m.mov").status, 0);
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0) << strerror(errno);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  fcntl(master, F_SETFL, O_NONBLOCK);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"m.mov"},
                                               std::vector<std::string>{"-o", "-", "m.mov"},
                                               std::vector<std::string>{"m.mov", "--output", "-"}}) {
    std::vector<std::string> argv = {ZELVO_DECODE_PROGRAM};
    std::string line = "zelvo-decode";
    for (const std::string& a : args) {
      argv.push_back(a);
      line += " " + a;
    }
    SCOPED_TRACE(line);
    const pid_t pid = ztest::start_program(argv, ztest::Streams{d + "/err.txt", slave, nullptr, d});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(ztest::exit_code(ztest::wait_limited(pid, "zelvo-decode")), 2);
    const std::string err = zmovie::slurp(d + "/err.txt");
    EXPECT_EQ(err, "zelvo-decode: standard output is a terminal; pipe it or give -o FILE\n");
    char buf[256];
    EXPECT_LE(read(master, buf, sizeof buf), 0) << "bytes reached the terminal";
  }
  close(slave);
  close(master);
}

}  // namespace
