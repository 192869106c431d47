// A stand-in for the compositing host: serves the six suites an output module uses, owns the
// memory handles and output specifications, loads the plug-in and keeps books on how the
// plug-in used the host (suites held, handles locked, reports shown) so tests can check them.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/ae_sdk/AE_Suites.h"

struct _AEGP_MemHandle;
struct _AEIO_OutSpec;

namespace zhost {

// Host-side state of one output specification.
struct OutputSpec {
  std::u16string path;
  bool has_path = true;
  A_long width = 0;
  A_long height = 0;
  A_short depth = 24;
  A_Fixed fps = 25 << 16;
  A_Ratio hsf = {1, 1};
  A_FpLong sound_rate = 48000.0;
  AEIO_SndEncoding sound_encoding = AEIO_E_SIGNED_PCM;
  AEIO_SndSampleSize sample_size = 2;
  AEIO_SndChannels channels = 0;
  A_Time duration = {0, 1};
  bool missing = false;
  void* options = nullptr;            // the plug-in's options handle, owned by the output
  _AEIO_OutSpec* self = nullptr;      // an AEIO_OutSpecH points at this field
};

class AeHost {
 public:
  AeHost();
  ~AeHost();
  AeHost(const AeHost&) = delete;
  AeHost& operator=(const AeHost&) = delete;

  // The host whose suites are being served (one at a time).
  static AeHost* current();

  // Loads the module and calls its entry point; returns the entry point's status, or
  // A_Err_GENERIC with *error set when the module cannot be loaded at all.
  A_Err load_plugin(const std::string& path, std::string* error);
  void unload_plugin();
  bool plugin_loaded() const { return module_ != nullptr; }
  const AEIO_FunctionBlock4& callbacks() const { return functions_; }
  const AEIO_ModuleInfo& module_info() const { return module_info_; }
  bool io_registered() const { return io_registered_; }
  bool death_hook_registered() const { return death_hook_ != nullptr; }
  const std::string& registered_name() const { return registered_name_; }
  AEIO_InData* in_data() { return &in_data_; }
  const SPBasicSuite* basic_suite() const;

  // Output specifications.
  AEIO_OutSpecH new_output();
  OutputSpec& spec(AEIO_OutSpecH outH);
  // Disposes of the output's options through the plug-in and forgets the output.
  A_Err delete_output(AEIO_OutSpecH outH);

  // Host memory handles.
  AEGP_MemHandle new_handle(const void* bytes, size_t size, const char* what);
  std::vector<unsigned char>* handle_bytes(AEGP_MemHandle memH);  // null for unknown handles
  void free_handle(AEGP_MemHandle memH);
  bool is_live_handle(const void* memH) const;

  // Books kept on the plug-in.
  size_t live_handles() const { return handles_.size(); }
  long locks_held() const;              // locks not yet unlocked, freed handles included
  long suites_held() const;             // acquisitions not yet released
  const std::vector<std::string>& misuses() const { return misuses_; }
  std::vector<std::string> reports;     // texts shown with AEGP_ReportInfo
  std::vector<std::string> messages;    // texts posted through the in-data message function
  std::vector<std::string> calls;       // suite functions in the order the plug-in called them

  // Faults to inject: a suite function that returns `err`, suites the host does not have, and a
  // pixel format to report for every frame.
  void fail_call(const std::string& function, A_Err err) { failing_[function] = err; }
  void clear_failures() { failing_.clear(); }
  void refuse_suite(const std::string& name) { refused_suites_.insert(name); }
  std::string fail_lock_of;  // locks of handles with this description fail
  bool force_pixel_format = false;
  PF_PixelFormat forced_pixel_format = PF_PixelFormat_ARGB32;

  // Used by the suite functions.
  bool injected(const char* function, A_Err* err);
  void misuse(const std::string& what) { misuses_.push_back(what); }
  OutputSpec* find_spec(AEIO_OutSpecH outH);
  SPErr acquire_suite(const char* name, int32_t version, const void** suite);
  SPErr release_suite(const char* name, int32_t version);
  void note_registration(const AEIO_ModuleInfo* info, const AEIO_FunctionBlock4* block);
  void note_death_hook(AEGP_DeathHook hook) { death_hook_ = hook; }
  void note_name(const char* name) { registered_name_ = name ? name : ""; }
  A_Err lock(AEGP_MemHandle memH, void** ptr);
  A_Err unlock(AEGP_MemHandle memH);

 private:
  void* module_ = nullptr;
  AEIO_ModuleInfo module_info_{};
  AEIO_FunctionBlock4 functions_{};
  bool io_registered_ = false;
  AEGP_DeathHook death_hook_ = nullptr;
  std::string registered_name_;
  AEIO_InData in_data_{};
  std::map<_AEGP_MemHandle*, std::unique_ptr<_AEGP_MemHandle>> handles_;
  long locks_on_freed_ = 0;
  std::map<std::string, long> suites_;
  std::map<_AEIO_OutSpec**, std::unique_ptr<OutputSpec>> outputs_;
  std::map<std::string, A_Err> failing_;
  std::set<std::string> refused_suites_;
  std::vector<std::string> misuses_;
};

// Where the plug-in module lives: next to the program (../lib), else where it was built.
std::string default_plugin_path();

}  // namespace zhost
