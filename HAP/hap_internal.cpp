// Assertions and the owned-block registry. A frame record may hold memory it allocated or memory
// it borrows from a Buffer or a caller, with no field to tell which; the registry tells.
#include "HAP/hap_internal.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_set>

namespace {
std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}
std::unordered_set<const unsigned char*>& registry() {
  static auto* set = new std::unordered_set<const unsigned char*>();  // outlives static dtors
  return *set;
}
}  // namespace

void zhap_assert_fail(const char* module, const char* function, const char* condition) {
  std::fprintf(stderr, "Assertion failed : %s : %s : %s\n", module, function, condition);
  std::fflush(stderr);
  std::abort();
}

unsigned char* zhap_alloc_owned(uint64_t bytes) {
  if (bytes > SIZE_MAX) throw std::bad_alloc();
  unsigned char* p = new unsigned char[size_t(bytes)];
  try {
    std::lock_guard<std::mutex> lock(registry_mutex());
    registry().insert(p);
  } catch (...) {
    delete[] p;
    throw;
  }
  return p;
}

bool zhap_release_owned(unsigned char* p) {
  if (!p) return false;
  {
    std::lock_guard<std::mutex> lock(registry_mutex());
    if (registry().erase(p) == 0) return false;
  }
  delete[] p;
  return true;
}
