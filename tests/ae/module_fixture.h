// Loads the real plug-in module into a fresh stand-in host for each test.
#pragma once

#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "host/ae_host.h"

namespace ztest {

inline std::string plugin_path() { return std::string(ZELVO_BINARY_DIR) + "/lib/ZelvoZivOvEncoder.so"; }

namespace detail {

// The folders scratch_dir made, removed with their files when the test program ends (not when a
// child it forked does).
class ScratchFolders {
 public:
  ~ScratchFolders() {
    if (getpid() != owner_) return;
    std::error_code ec;
    for (const std::string& dir : made_) std::filesystem::remove_all(dir, ec);
  }
  void add(const std::string& dir) {
    std::lock_guard<std::mutex> lock(mutex_);
    made_.push_back(dir);
  }

 private:
  const pid_t owner_ = getpid();
  std::mutex mutex_;
  std::vector<std::string> made_;
};

inline ScratchFolders& scratch_folders() {
  static ScratchFolders folders;
  return folders;
}

}  // namespace detail

// A new, empty folder under the build tree's test_scratch for one test's files, named after
// `name` and unique to this call, so nothing a run leaves can meet the next; removed when the test
// program ends.
inline std::string scratch_dir(const std::string& name) {
  const std::string root = std::string(ZELVO_BINARY_DIR) + "/test_scratch";
  mkdir(root.c_str(), 0755);  // may exist already
  std::string dir = root + "/" + name + "_XXXXXX";
  if (!mkdtemp(dir.data()))
    throw std::runtime_error("cannot make a folder like " + dir + ": " + strerror(errno));
  detail::scratch_folders().add(dir);
  return dir;
}

inline bool file_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Captures what the plug-in prints on standard output.
class StdoutCapture {
 public:
  StdoutCapture() { testing::internal::CaptureStdout(); }
  std::string text() {
    if (!done_) {
      fflush(stdout);
      text_ = testing::internal::GetCapturedStdout();
      done_ = true;
    }
    return text_;
  }
  ~StdoutCapture() { text(); }

 private:
  bool done_ = false;
  std::string text_;
};

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host = std::make_unique<zhost::AeHost>();
    std::string error;
    ASSERT_EQ(host->load_plugin(plugin_path(), &error), A_Err_NONE) << error;
    ASSERT_TRUE(host->io_registered());
    cb = &host->callbacks();
    in = host->in_data();
  }
  void TearDown() override { host.reset(); }

  // Every handle freed, every lock undone, every suite released, nothing misused.
  void expect_balanced() {
    EXPECT_EQ(host->locks_held(), 0);
    EXPECT_EQ(host->suites_held(), 0);
    EXPECT_TRUE(host->misuses().empty()) << host->misuses().front();
  }

  // A new output with its options record made by the plug-in.
  AEIO_OutSpecH new_output_with_options() {
    AEIO_OutSpecH outH = host->new_output();
    A_Boolean interacted = true;
    EXPECT_EQ(cb->AEIO_InitOutputSpec(in, outH, &interacted), A_Err_NONE);
    EXPECT_FALSE(interacted);
    return outH;
  }

  std::vector<unsigned char>& record_bytes(AEIO_OutSpecH outH) {
    return *host->handle_bytes(static_cast<AEGP_MemHandle>(host->spec(outH).options));
  }

  std::unique_ptr<zhost::AeHost> host;
  const AEIO_FunctionBlock4* cb = nullptr;
  AEIO_InData* in = nullptr;
};

}  // namespace ztest
