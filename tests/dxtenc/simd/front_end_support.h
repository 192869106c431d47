// Shared by the front-end twins' tests: inputs laid against an unreadable page, so that a read
// past them faults, and float comparisons where NaN equals NaN and -0 equals +0.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstring>

namespace frontendtest {

// One readable page (filled with NaN bytes) followed by one that cannot be read.
class PageEnd {
 public:
  PageEnd() : size_(size_t(sysconf(_SC_PAGESIZE))) {
    void* p = mmap(nullptr, 2 * size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = p == MAP_FAILED ? nullptr : static_cast<unsigned char*>(p);
    if (base_) {
      mprotect(base_ + size_, size_, PROT_NONE);
      std::memset(base_, 0xFF, size_);
    }
  }
  ~PageEnd() {
    if (base_) munmap(base_, 2 * size_);
  }
  PageEnd(const PageEnd&) = delete;
  PageEnd& operator=(const PageEnd&) = delete;
  bool ok() const { return base_ != nullptr; }
  // Copies `bytes` bytes so that they end `gap` bytes before the unreadable page.
  template <class T>
  T* place(const void* data, size_t bytes, size_t gap = 0) {
    unsigned char* at = base_ + size_ - gap - bytes;
    std::memcpy(at, data, bytes);
    return reinterpret_cast<T*>(at);
  }
  // The first byte of the unreadable page.
  template <class T>
  const T* unreadable() const {
    return reinterpret_cast<const T*>(base_ + size_);
  }

 private:
  size_t size_;
  unsigned char* base_;
};

inline bool same_float(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace frontendtest
