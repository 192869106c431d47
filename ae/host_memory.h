// Scoped locks of host memory handles, so that every lock is matched by one unlock.
#pragma once

#include "platform/ae_sdk/AEGP_SuiteHandler.h"

class ZHE_HandleLock {
 public:
  explicit ZHE_HandleLock(const AEGP_MemorySuite1* memory) : memory_(memory) {}
  ~ZHE_HandleLock() { unlock(); }
  ZHE_HandleLock(const ZHE_HandleLock&) = delete;
  ZHE_HandleLock& operator=(const ZHE_HandleLock&) = delete;

  // Locks `handle`; the returned status is the host's. The pointer may be null.
  A_Err lock(AEGP_MemHandle handle) {
    unlock();
    void* p = nullptr;
    A_Err err = memory_->AEGP_LockMemHandle(handle, &p);
    if (err == A_Err_NONE) {
      handle_ = handle;
      ptr_ = p;
    }
    return err;
  }
  // Unlocks when locked; returns the host's status (0 when nothing was locked).
  A_Err unlock() {
    if (!handle_) return A_Err_NONE;
    AEGP_MemHandle h = handle_;
    handle_ = nullptr;
    ptr_ = nullptr;
    return memory_->AEGP_UnlockMemHandle(h);
  }
  bool locked() const { return handle_ != nullptr; }
  void* ptr() const { return ptr_; }
  AEGP_MemHandle handle() const { return handle_; }

 private:
  const AEGP_MemorySuite1* memory_;
  AEGP_MemHandle handle_ = nullptr;
  void* ptr_ = nullptr;
};

// The options record in `handle`, or null when the handle is too small or lacks the magic.
// The handle must be locked by `lock`.
struct ZHE_FlatFileOutputOptions;
ZHE_FlatFileOutputOptions* ZHE_CheckedOptions(const AEGP_MemorySuite1* memory,
                                              const ZHE_HandleLock& lock);
