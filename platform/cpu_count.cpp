// Logical processor counts from the scheduler's affinity mask and sysconf.
#include "platform/cpu_count.h"

#include <sched.h>
#include <unistd.h>

// Counts the processors in the calling thread's affinity mask, falling back to those online if
// that query fails; the installed count ignores affinity, and neither returns 0.
extern "C" unsigned zsys_available_cpus(void) {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1u;
}

extern "C" unsigned zsys_installed_cpus(void) {
  long n = sysconf(_SC_NPROCESSORS_CONF);
  return n > 0 ? static_cast<unsigned>(n) : 1u;
}
