// Logical processor counts, in place of sysctl's hw.availcpu and hw.ncpu.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Logical processors this process may run on now (at least 1).
unsigned zsys_available_cpus(void);
// Logical processors installed in the machine (at least 1).
unsigned zsys_installed_cpus(void);

#ifdef __cplusplus
}
#endif
