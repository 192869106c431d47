// Holds one host suite for the lifetime of a scope.
#pragma once

#include "platform/ae_sdk/AEGP_SuiteHandler.h"

// Acquires one suite in the constructor, or throws AEGP_MissingSuiteError, and releases it in the
// destructor by the same name and version. Copying is off, so each acquire has one release. The
// name is kept as a pointer, so its text must outlive the object.
template <typename SuiteType>
class AEFX_SuiteScoper {
 public:
  AEFX_SuiteScoper(const SPBasicSuite* pica_basicP, const char* name, int32_t version)
      : basic_(pica_basicP), name_(name), version_(version) {
    const void* suite = nullptr;
    if (!basic_ || basic_->AcquireSuite(name, version, &suite) != kSPNoError || !suite)
      throw AEGP_MissingSuiteError(name);
    suite_ = static_cast<const SuiteType*>(suite);
  }
  ~AEFX_SuiteScoper() { basic_->ReleaseSuite(name_, version_); }
  AEFX_SuiteScoper(const AEFX_SuiteScoper&) = delete;
  AEFX_SuiteScoper& operator=(const AEFX_SuiteScoper&) = delete;

  const SuiteType* operator->() const { return suite_; }
  const SuiteType* get() const { return suite_; }

 private:
  const SPBasicSuite* basic_;
  const char* name_;
  int32_t version_;
  const SuiteType* suite_ = nullptr;
};
