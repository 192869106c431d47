// Acquires host suites on first use and releases all of them when it goes out of scope.
#pragma once

#include <exception>

#include "platform/ae_sdk/AE_Suites.h"

// Thrown when the host cannot provide a suite; callbacks catch it before returning to the host.
class AEGP_MissingSuiteError : public std::exception {
 public:
  // Keeps the pointer, not a copy: the name must outlive the exception, as the suite name literals
  // do.
  explicit AEGP_MissingSuiteError(const char* name) : name_(name) {}
  // The text is the same for every suite; suite_name() tells which one was missing.
  const char* what() const noexcept override { return "missing host suite"; }
  const char* suite_name() const { return name_; }

 private:
  const char* name_;
};

// Each getter hands its own slot to acquire() with a name and version, and the destructor must
// release that slot with the same pair. A new suite therefore needs a slot, a getter and a release
// line.
class AEGP_SuiteHandler {
 public:
  explicit AEGP_SuiteHandler(const SPBasicSuite* pica_basicP) : basic_(pica_basicP) {}
  ~AEGP_SuiteHandler() {
    release(register_, kAEGPRegisterSuite, kAEGPRegisterSuiteVersion);
    release(utility_, kAEGPUtilitySuite, kAEGPUtilitySuiteVersion);
    release(memory_, kAEGPMemorySuite, kAEGPMemorySuiteVersion);
    release(io_out_, kAEGPIOOutSuite, kAEGPIOOutSuiteVersion);
    release(ansi_, kPFANSISuite, kPFANSISuiteVersion);
  }
  // A copy would release the same suites a second time.
  AEGP_SuiteHandler(const AEGP_SuiteHandler&) = delete;
  AEGP_SuiteHandler& operator=(const AEGP_SuiteHandler&) = delete;

  const AEGP_RegisterSuite5* RegisterSuite5() const {
    return acquire(register_, kAEGPRegisterSuite, kAEGPRegisterSuiteVersion);
  }
  const AEGP_UtilitySuite6* UtilitySuite6() const {
    return acquire(utility_, kAEGPUtilitySuite, kAEGPUtilitySuiteVersion);
  }
  const AEGP_MemorySuite1* MemorySuite1() const {
    return acquire(memory_, kAEGPMemorySuite, kAEGPMemorySuiteVersion);
  }
  const AEGP_IOOutSuite4* IOOutSuite4() const {
    return acquire(io_out_, kAEGPIOOutSuite, kAEGPIOOutSuiteVersion);
  }
  const PF_ANSICallbacksSuite1* ANSICallbacksSuite1() const {
    return acquire(ansi_, kPFANSISuite, kPFANSISuiteVersion);
  }

 private:
  template <typename T>
  const T* acquire(const T*& slot, const char* name, int32_t version) const {
    // The slot is filled only after a successful acquire, so a getter that threw asks the host
    // again on its next call, and the destructor skips that suite.
    if (!slot) {
      const void* suite = nullptr;
      if (!basic_ || basic_->AcquireSuite(name, version, &suite) != kSPNoError || !suite)
        throw AEGP_MissingSuiteError(name);
      slot = static_cast<const T*>(suite);
    }
    return slot;
  }
  template <typename T>
  void release(const T*& slot, const char* name, int32_t version) {
    // A filled slot implies that basic_ is not null, so a handler built on null is destroyed
    // without a call.
    if (slot) basic_->ReleaseSuite(name, version);
    slot = nullptr;
  }

  const SPBasicSuite* basic_;
  // Mutable because the const getters fill the slots on first use.
  mutable const AEGP_RegisterSuite5* register_ = nullptr;
  mutable const AEGP_UtilitySuite6* utility_ = nullptr;
  mutable const AEGP_MemorySuite1* memory_ = nullptr;
  mutable const AEGP_IOOutSuite4* io_out_ = nullptr;
  mutable const PF_ANSICallbacksSuite1* ansi_ = nullptr;
};
