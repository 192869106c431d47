// Helpers shared by the texture and Hap frame tests.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace hap_test {

using Bytes = std::vector<unsigned char>;

// The text of the runtime failure f throws, or "(no exception)".
template <class F>
std::string throw_message(F&& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no exception)";
}

// What f writes to standard output.
template <class F>
std::string stdout_of(F&& f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

}  // namespace hap_test
