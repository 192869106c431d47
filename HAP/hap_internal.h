// Shared helpers of the texture and Hap frame modules: always-on assertions and the registry
// of the data blocks the records allocated themselves.
#pragma once

#include <cstdint>

[[noreturn]] void zhap_assert_fail(const char* module, const char* function, const char* condition);

// Stops the program with the module, function and condition when cond is false (in every build:
// these guard sizes that the following code trusts).
#define ZHAP_ASSERT(module, cond)                                \
  do {                                                           \
    if (!(cond)) zhap_assert_fail(module, __func__, #cond);      \
  } while (0)

// Allocates bytes with array new and remembers them as owned by a frame record.
unsigned char* zhap_alloc_owned(uint64_t bytes);
// Releases p when a record allocated it (once); a borrowed pointer is left alone. Returns
// whether p was released.
bool zhap_release_owned(unsigned char* p);
