// The checks made before a render, where they are not seen through the program.
#include "host/preflight.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/sanitizers.h"

namespace {

// The memory left is asked again when an allocation fails during the render, to say how much
// there is: with the address space used up to its limit, it is what the limit leaves (next to
// nothing), not the whole limit as if nothing were mapped.
TEST(MemoryAvailable, TrueWhenTheAddressSpaceIsUsedUp) {
#ifdef ZELVO_TEST_SHADOW_MEMORY
  GTEST_SKIP() << "an address-space limit and a sanitizer's shadow memory do not mix";
#else
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  unsigned long long pages = 0;
  FILE* f = fopen("/proc/self/statm", "r");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fscanf(f, "%llu", &pages), 1);
  fclose(f);
  const uint64_t spare = 64ull << 20;
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    alarm(60);  // a child that hangs is ended by its own deadline
    struct rlimit limit;
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = pages * page + spare;
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    // Every mapping, large and small, and the allocator's own spare room, used up.
    for (size_t size = 1 << 20; size >= page; size /= 2)
      while (mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != MAP_FAILED) {
      }
    for (size_t size = 8192; size >= 16; size -= 16) {
      void* volatile taken;  // kept: an allocation whose pointer is unused may be left out
      while ((taken = malloc(size)) != nullptr) {
      }
    }
    const uint64_t available = zhost::memory_available();
    _exit(write(p[1], &available, sizeof available) == sizeof available ? 0 : 4);
  }
  close(p[1]);
  uint64_t available = UINT64_MAX;
  const ssize_t got = read(p[0], &available, sizeof available);
  close(p[0]);
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof available));
  EXPECT_LT(available, spare / 4) << zhost::byte_size_text(available) << " said to be available";
#endif
}

}  // namespace
