// A render whose standard error is stalled (a full pipe nobody reads): its progress lines are
// dropped, never waited for, so the first stop signal still finishes the movie.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/program_fixture.h"

namespace {

using zprog::contains;
using ztest::excerpt;

const int kFrameBytes = 16 * 16 * 4;  // --size 16x16

void write_frames(int fd, int frames) {
  const std::vector<unsigned char> bytes(static_cast<size_t>(frames) * kFrameBytes, 0x40);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

bool whole_movie_in_place(const std::string& dir) {
  const std::string listing = ztest::shell_output("ls -A '" + dir + "'");
  return ztest::exists(dir + "/out.mov") && !contains(listing, ".out.mov");
}

// Standard error a FIFO filled to the brim, whose reader never reads. The render is fed a frame,
// then a second one once more than 5 s have passed, so a progress line falls due after it; then
// SIGINT. The movie of the two frames is finished and put in place while standard error is still
// full (a render waiting in the progress line's write never gets there); once standard error is
// read, the program ends as a first stop does, 128 + SIGINT, saying so.
TEST(StalledStandardError, FirstStopFinishesTheMovieWhileStandardErrorIsFull) {
  ztest::ScratchDir scratch;
  const std::string dir = scratch.path(), fifo = dir + "/err.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int held = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);  // a reader that never reads
  ASSERT_GE(held, 0);
  const std::vector<char> block(4096, 'x');
  size_t filled = 0;
  for (ssize_t n; (n = write(held, block.data(), block.size())) > 0;) filled += static_cast<size_t>(n);
  ASSERT_EQ(errno, EAGAIN);

  std::string err;
  int status = -1;
  {
    ztest::Child render(zprog::render_args({"--quality", "fast", "--size", "16x16", "--frames", "50",
                                            "--input", "-", "out.mov"}),
                        dir, fifo);
    write_frames(render.feed, 1);
    ztest::wait_drained(render.feed);
    std::this_thread::sleep_for(std::chrono::milliseconds(5500));  // the log's lines come every 5 s
    write_frames(render.feed, 1);
    ztest::wait_drained(render.feed);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // its progress line is due
    ASSERT_TRUE(render.running());
    kill(render.pid, SIGINT);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!whole_movie_in_place(dir) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(whole_movie_in_place(dir)) << "the movie was not finished: " << ztest::shell_output("ls -A '" + dir + "'");
    // Now standard error is read, and what the program says comes after the bytes put there first.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char buf[65536];
    for (bool ended = false; std::chrono::steady_clock::now() < end;) {
      const ssize_t n = read(held, buf, sizeof buf);
      if (n > 0) {
        err.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (ended) break;  // read once more after its end: its last lines are in by then
      ended = !render.running();
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    status = render.wait(1);
  }
  close(held);
  ASSERT_GE(err.size(), filled);
  err.erase(0, filled);
  EXPECT_EQ(status, 128 + SIGINT) << excerpt(err);
  EXPECT_TRUE(contains(err, "stopped by SIGINT after 2 frames")) << excerpt(err);
  EXPECT_TRUE(contains(err, "kept out.mov: a playable movie of 2 frames")) << excerpt(err);
  EXPECT_EQ(zprog::frames_in(dir + "/out.mov"), "2");
  EXPECT_TRUE(zprog::decodes_cleanly(dir + "/out.mov"));
}

}  // namespace
