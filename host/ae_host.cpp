// The host's suites, memory handles, output specifications and plug-in loading.
#include "host/ae_host.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <stdexcept>

// Plays the host for one plug-in: it hands out tables of suite functions that work on the single
// live AeHost, and loads the library whose entry point receives them. The plug-in registers a
// function block through those suites, and the host later uses it to dispose of output options.
// Memory handles, their locks and suite acquisitions are counted, and wrong use is noted as
// misuse, so leaks can be read from the totals. The host must exist before a suite function is
// called, and outputs should be deleted while the plug-in is still loaded.
struct _AEGP_MemHandle {
  std::vector<unsigned char> bytes;
  int locks = 0;
  std::string what;
};

namespace zhost {
namespace {

// The suite functions get no host argument and find it through this pointer. The constructor sets
// it and the destructor clears it, which is why two hosts cannot exist at once.
AeHost* g_host = nullptr;
const AEGP_PluginID kPluginId = 0x5A48;

// A suite call made without a live host ends in a logic_error, not in a null access.
AeHost& H() {
  if (!g_host) throw std::logic_error("no host");
  return *g_host;
}

// Records the call before looking for an injected error, so a call that is made to fail still
// appears in the list. It returns from the enclosing function, which leaves the caller's output
// arguments untouched in that case.
#define ZH_ENTER(name)                  \
  A_Err injected_err = A_Err_NONE;      \
  H().calls.push_back(name);            \
  if (H().injected(name, &injected_err)) return injected_err

// ---- basic suite
SPErr sp_acquire(const char* name, int32_t version, const void** suite) {
  return H().acquire_suite(name, version, suite);
}
SPErr sp_release(const char* name, int32_t version) { return H().release_suite(name, version); }
const SPBasicSuite kBasic = {sp_acquire, sp_release};

// ---- register suite
A_Err reg_death_hook(AEGP_PluginID, AEGP_DeathHook hook, AEGP_DeathRefcon) {
  ZH_ENTER("AEGP_RegisterDeathHook");
  H().note_death_hook(hook);
  return A_Err_NONE;
}
A_Err reg_io(AEGP_PluginID, AEGP_IORefcon, const AEIO_ModuleInfo* info,
             const AEIO_FunctionBlock4* block) {
  ZH_ENTER("AEGP_RegisterIO");
  // Both pointers are tested here because note_registration dereferences them without a check.
  if (!info || !block) return A_Err_PARAMETER;
  H().note_registration(info, block);
  return A_Err_NONE;
}
const AEGP_RegisterSuite5 kRegister = {reg_death_hook, reg_io};

// ---- utility suite
A_Err util_report(AEGP_PluginID, const A_char* info) {
  ZH_ENTER("AEGP_ReportInfo");
  if (!info) return A_Err_PARAMETER;
  // The scan stops at 4096 characters. A text of 4095 passes; at 4096 without a terminator the
  // misuse is noted and those 4096 characters are still kept.
  size_t n = strnlen(info, 4096);
  if (n == 4096) H().misuse("report text without terminator");
  H().reports.emplace_back(info, n);
  return A_Err_NONE;
}
A_Err util_register_with(AEGP_GlobalRefcon, const A_char* name, AEGP_PluginID* id) {
  ZH_ENTER("AEGP_RegisterWithAEGP");
  H().note_name(name);
  if (id) *id = kPluginId;
  return A_Err_NONE;
}
const AEGP_UtilitySuite6 kUtility = {util_report, util_register_with};

// ---- memory suite
A_Err mem_new(AEGP_PluginID, const A_char* what, AEGP_MemSize size, AEGP_MemFlag,
              AEGP_MemHandle* memH) {
  ZH_ENTER("AEGP_NewMemHandle");
  if (!memH) return A_Err_PARAMETER;
  *memH = nullptr;
  // Exactly 1 GiB is accepted and one byte more is refused. The caller's handle is already null by
  // then.
  if (size > (1u << 30)) return A_Err_ALLOC;
  *memH = H().new_handle(nullptr, static_cast<size_t>(size), what ? what : "");
  return A_Err_NONE;
}
A_Err mem_free(AEGP_MemHandle memH) {
  ZH_ENTER("AEGP_FreeMemHandle");
  // Tested here because free_handle ignores an unknown handle silently. A second free of the same
  // handle is thus recorded as misuse.
  if (!H().is_live_handle(memH)) {
    H().misuse("free of an unknown handle");
    return A_Err_PARAMETER;
  }
  H().free_handle(memH);
  return A_Err_NONE;
}
A_Err mem_lock(AEGP_MemHandle memH, void** ptr) {
  ZH_ENTER("AEGP_LockMemHandle");
  return H().lock(memH, ptr);
}
A_Err mem_unlock(AEGP_MemHandle memH) {
  ZH_ENTER("AEGP_UnlockMemHandle");
  return H().unlock(memH);
}
A_Err mem_size(AEGP_MemHandle memH, AEGP_MemSize* size) {
  ZH_ENTER("AEGP_GetMemHandleSize");
  // Gives null for a handle that is not live. A null size pointer is reported through the same
  // misuse text.
  std::vector<unsigned char>* b = H().handle_bytes(memH);
  if (!b || !size) {
    H().misuse("size of an unknown handle");
    return A_Err_PARAMETER;
  }
  *size = b->size();
  return A_Err_NONE;
}
const AEGP_MemorySuite1 kMemory = {mem_new, mem_free, mem_lock, mem_unlock, mem_size};

// ---- IO out suite
#define ZH_SPEC(outH)                                \
  OutputSpec* spec = H().find_spec(outH);            \
  if (!spec) {                                       \
    H().misuse("unknown output specification");     \
    return A_Err_PARAMETER;                          \
  }

A_Err out_get_options(AEIO_OutSpecH outH, void** optionsPPV) {
  ZH_ENTER("AEGP_GetOutSpecOptionsHandle");
  ZH_SPEC(outH);
  if (!optionsPPV) return A_Err_PARAMETER;
  *optionsPPV = spec->options;
  return A_Err_NONE;
}
A_Err out_set_options(AEIO_OutSpecH outH, void* optionsPV, void** old_optionsPPV) {
  ZH_ENTER("AEGP_SetOutSpecOptionsHandle");
  ZH_SPEC(outH);
  // The old pointer must go back to the caller, because the specification forgets it here and
  // delete_output will dispose only of the new one.
  if (!old_optionsPPV) return A_Err_PARAMETER;
  *old_optionsPPV = spec->options;
  spec->options = optionsPV;
  return A_Err_NONE;
}
A_Err out_get_path(AEIO_OutSpecH outH, AEGP_MemHandle* pathPH, A_Boolean* reservedPB) {
  ZH_ENTER("AEGP_GetOutSpecFilePath");
  ZH_SPEC(outH);
  if (!pathPH) return A_Err_PARAMETER;
  *pathPH = nullptr;
  if (reservedPB) *reservedPB = false;
  // A missing path is a success with a null handle, so the caller must test the handle as well as
  // the error.
  if (!spec->has_path) return A_Err_NONE;
  std::u16string z = spec->path;
  // The terminator is part of the handle: a path of 5 units gives 6 x 2 = 12 bytes. The handle is
  // independent of the specification and stays live until it is freed.
  z.push_back(u'\0');
  *pathPH = H().new_handle(z.data(), z.size() * sizeof(char16_t), "output path");
  return A_Err_NONE;
}
// The plain getters: one field of the output specification each.
#define ZH_OUT_GETTER(function, type, field)        \
  A_Err function(AEIO_OutSpecH outH, type* value) { \
    ZH_ENTER(#function);                            \
    ZH_SPEC(outH);                                  \
    if (!value) return A_Err_PARAMETER;             \
    *value = spec->field;                           \
    return A_Err_NONE;                              \
  }
// The macro turns the function name into the string that is recorded and used to look up an
// injected error, so renaming a getter changes both.
ZH_OUT_GETTER(AEGP_GetOutSpecFPS, A_Fixed, fps)
ZH_OUT_GETTER(AEGP_GetOutSpecDepth, A_short, depth)
ZH_OUT_GETTER(AEGP_GetOutSpecHSF, A_Ratio, hsf)
ZH_OUT_GETTER(AEGP_GetOutSpecSoundRate, A_FpLong, sound_rate)
ZH_OUT_GETTER(AEGP_GetOutSpecSoundEncoding, AEIO_SndEncoding, sound_encoding)
ZH_OUT_GETTER(AEGP_GetOutSpecSoundSampleSize, AEIO_SndSampleSize, sample_size)
ZH_OUT_GETTER(AEGP_GetOutSpecSoundChannels, AEIO_SndChannels, channels)
ZH_OUT_GETTER(AEGP_GetOutSpecDuration, A_Time, duration)
ZH_OUT_GETTER(AEGP_GetOutSpecIsMissing, A_Boolean, missing)
#undef ZH_OUT_GETTER

A_Err out_set_depth(AEIO_OutSpecH outH, A_short depth) {
  ZH_ENTER("AEGP_SetOutSpecDepth");
  ZH_SPEC(outH);
  spec->depth = depth;
  return A_Err_NONE;
}
A_Err out_get_dimensions(AEIO_OutSpecH outH, A_long* w, A_long* h) {
  ZH_ENTER("AEGP_GetOutSpecDimensions");
  ZH_SPEC(outH);
  if (!w || !h) return A_Err_PARAMETER;
  *w = spec->width;
  *h = spec->height;
  return A_Err_NONE;
}
const AEGP_IOOutSuite4 kIOOut = {
    out_get_options,
    out_set_options,
    out_get_path,
    AEGP_GetOutSpecFPS,
    AEGP_GetOutSpecDepth,
    out_set_depth,
    AEGP_GetOutSpecHSF,
    AEGP_GetOutSpecSoundRate,
    AEGP_GetOutSpecSoundEncoding,
    AEGP_GetOutSpecSoundSampleSize,
    AEGP_GetOutSpecSoundChannels,
    out_get_dimensions,
    AEGP_GetOutSpecDuration,
    AEGP_GetOutSpecIsMissing};

// ---- ANSI suite
char* ansi_strcpy(char* dst, const char* src) { return strcpy(dst, src); }
int ansi_sprintf(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vsprintf(buffer, format, args);
  va_end(args);
  return n;
}
const PF_ANSICallbacksSuite1 kAnsi = {ansi_strcpy, ansi_sprintf};

// ---- world suite
A_Err world_pixel_format(const PF_EffectWorld* worldP, PF_PixelFormat* fmt) {
  ZH_ENTER("PF_GetPixelFormat");
  if (!worldP || !fmt) return A_Err_PARAMETER;
  // A forced format overrides the world's own flags. Otherwise the deep flag gives ARGB64 and its
  // absence ARGB32.
  if (H().force_pixel_format)
    *fmt = H().forced_pixel_format;
  else
    *fmt = (worldP->world_flags & PF_WorldFlag_DEEP) ? PF_PixelFormat_ARGB64
                                                     : PF_PixelFormat_ARGB32;
  return A_Err_NONE;
}
const PF_WorldSuite2 kWorld = {world_pixel_format};

// This callback does not pass through ZH_ENTER, so it is missing from the recorded calls and
// cannot be made to fail. A null message is stored as an empty one.
A_Err post_message(A_Err, const A_char* msg) {
  H().messages.emplace_back(msg ? msg : "");
  return A_Err_NONE;
}

struct SuiteEntry {
  const char* name;
  int32_t version;
  const void* suite;
};
// A suite can be acquired only if it is listed here, with both name and version matching exactly.
const SuiteEntry kSuites[] = {
    {kAEGPRegisterSuite, kAEGPRegisterSuiteVersion, &kRegister},
    {kAEGPUtilitySuite, kAEGPUtilitySuiteVersion, &kUtility},
    {kAEGPMemorySuite, kAEGPMemorySuiteVersion, &kMemory},
    {kAEGPIOOutSuite, kAEGPIOOutSuiteVersion, &kIOOut},
    {kPFANSISuite, kPFANSISuiteVersion, &kAnsi},
    {kPFWorldSuite, kPFWorldSuiteVersion2, &kWorld},
};

// The version is part of the key, so each version is counted apart. Acquiring version 1 and
// releasing version 2 is misuse and leaves version 1 held.
std::string suite_key(const char* name, int32_t version) {
  return std::string(name ? name : "") + " v" + std::to_string(version);
}

}  // namespace

AeHost::AeHost() {
  if (g_host) throw std::logic_error("only one host at a time");
  g_host = this;
  in_data_.pica_basicP = &kBasic;
  in_data_.aegp_plug_id = kPluginId;
  in_data_.msg_func = post_message;
}

// Outputs that still exist are dropped without calling the plug-in's dispose function, so delete
// them first if their options must be released.
AeHost::~AeHost() {
  unload_plugin();
  g_host = nullptr;
}

AeHost* AeHost::current() { return g_host; }
const SPBasicSuite* AeHost::basic_suite() const { return &kBasic; }

A_Err AeHost::load_plugin(const std::string& path, std::string* error) {
  // Drops the previous plug-in first, so its function block cannot be used with the new one.
  unload_plugin();
  // Like a compositing host, keep the module mapped for the life of the process once loaded.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!module) {
    if (error) *error = std::string("cannot load the plug-in: ") + dlerror();
    return A_Err_GENERIC;
  }
  // A library without this symbol is closed again before module_ is set, so the host stays without
  // a plug-in.
  auto entry = reinterpret_cast<AEGP_PluginInitFuncPrototype>(dlsym(module, "EntryPointFunc"));
  if (!entry) {
    if (error) *error = "the plug-in " + path + " has no EntryPointFunc";
    dlclose(module);
    return A_Err_GENERIC;
  }
  // Set before the entry point runs. If that returns an error, the plug-in still counts as loaded
  // and is closed by the next load, by unload_plugin or by the destructor.
  module_ = module;
  AEGP_GlobalRefcon refcon = nullptr;
  return entry(const_cast<SPBasicSuite*>(&kBasic), 18, 0, kPluginId, &refcon);
}

void AeHost::unload_plugin() {
  if (!module_) return;
  // Because of RTLD_NODELETE this gives back the reference but leaves the code mapped, so the
  // library's static data survives into a later load.
  dlclose(module_);
  module_ = nullptr;
  functions_ = AEIO_FunctionBlock4{};
  io_registered_ = false;
}

// Both structures are copied, so the plug-in may build them on its stack. A second registration
// replaces the first.
void AeHost::note_registration(const AEIO_ModuleInfo* info, const AEIO_FunctionBlock4* block) {
  module_info_ = *info;
  functions_ = *block;
  io_registered_ = true;
}

AEIO_OutSpecH AeHost::new_output() {
  auto spec = std::make_unique<OutputSpec>();
  spec->self = reinterpret_cast<_AEIO_OutSpec*>(spec.get());
  // The handle is the address of a member inside the heap object. Moving the unique_ptr into the
  // map does not move that object, so the handle stays valid until delete_output erases it.
  AEIO_OutSpecH h = &spec->self;
  outputs_[h] = std::move(spec);
  return h;
}

OutputSpec* AeHost::find_spec(AEIO_OutSpecH outH) {
  auto it = outputs_.find(outH);
  return it == outputs_.end() ? nullptr : it->second.get();
}

OutputSpec& AeHost::spec(AEIO_OutSpecH outH) {
  OutputSpec* s = find_spec(outH);
  if (!s) throw std::logic_error("unknown output specification");
  return *s;
}

// The options are released while the specification still exists. It is erased even if the
// plug-in's dispose function fails, and that error is returned.
A_Err AeHost::delete_output(AEIO_OutSpecH outH) {
  OutputSpec* s = find_spec(outH);
  if (!s) return A_Err_PARAMETER;
  A_Err err = A_Err_NONE;
  if (s->options) {
    // Without a dispose function, the options are freed only if they are a live memory handle;
    // another kind of pointer is left alone.
    if (functions_.AEIO_DisposeOutputOptions)
      err = functions_.AEIO_DisposeOutputOptions(&in_data_, s->options);
    else if (is_live_handle(s->options))
      free_handle(static_cast<AEGP_MemHandle>(s->options));
  }
  outputs_.erase(outH);
  return err;
}

AEGP_MemHandle AeHost::new_handle(const void* bytes, size_t size, const char* what) {
  auto h = std::make_unique<_AEGP_MemHandle>();
  // The bytes are zeroed first, so a handle made without source data reads as zeros.
  h->bytes.assign(size, 0);
  if (bytes && size) memcpy(h->bytes.data(), bytes, size);
  h->what = what ? what : "";
  // Taken before the move, which empties h. The address serves both as the handle given out and as
  // the map key.
  AEGP_MemHandle raw = h.get();
  handles_[raw] = std::move(h);
  return raw;
}

std::vector<unsigned char>* AeHost::handle_bytes(AEGP_MemHandle memH) {
  auto it = handles_.find(memH);
  return it == handles_.end() ? nullptr : &it->second->bytes;
}

// The pointer is only compared with the keys and not dereferenced, so a stale or foreign address
// may be passed.
bool AeHost::is_live_handle(const void* memH) const {
  return handles_.count(static_cast<_AEGP_MemHandle*>(const_cast<void*>(memH))) != 0;
}

void AeHost::free_handle(AEGP_MemHandle memH) {
  auto it = handles_.find(memH);
  if (it == handles_.end()) return;
  // A locked handle is still freed, but its locks move to locks_on_freed_, so locks_held keeps
  // showing them.
  if (it->second->locks) {
    misuse("free of a locked handle: " + it->second->what);
    locks_on_freed_ += it->second->locks;
  }
  handles_.erase(it);
}

A_Err AeHost::lock(AEGP_MemHandle memH, void** ptr) {
  auto it = handles_.find(memH);
  if (it == handles_.end() || !ptr) {
    misuse("lock of an unknown handle");
    return A_Err_PARAMETER;
  }
  // A failure chosen by the handle's label: it adds no lock and is not counted as misuse.
  if (!fail_lock_of.empty() && it->second->what == fail_lock_of) return A_Err_GENERIC;
  // Locks nest, and each needs its own unlock. An empty handle is counted as locked too, though
  // the pointer returned is null.
  it->second->locks++;
  *ptr = it->second->bytes.empty() ? nullptr : it->second->bytes.data();
  return A_Err_NONE;
}

A_Err AeHost::unlock(AEGP_MemHandle memH) {
  auto it = handles_.find(memH);
  if (it == handles_.end()) {
    misuse("unlock of an unknown handle");
    return A_Err_PARAMETER;
  }
  // Refused so that the count cannot go below zero and hide another handle's lock in the total.
  if (it->second->locks == 0) {
    misuse("unlock of a handle that is not locked: " + it->second->what);
    return A_Err_PARAMETER;
  }
  it->second->locks--;
  return A_Err_NONE;
}

long AeHost::locks_held() const {
  // Starts from the locks lost with freed handles. Two of those plus one on a live handle give 3.
  long n = locks_on_freed_;
  for (const auto& h : handles_) n += h.second->locks;
  return n;
}

long AeHost::suites_held() const {
  long n = 0;
  for (const auto& s : suites_) n += s.second;
  return n;
}

// The error is written only when an entry exists, so the caller's default of A_Err_NONE otherwise
// stands.
bool AeHost::injected(const char* function, A_Err* err) {
  auto it = failing_.find(function);
  if (it == failing_.end()) return false;
  *err = it->second;
  return true;
}

SPErr AeHost::acquire_suite(const char* name, int32_t version, const void** suite) {
  if (!suite || !name) return kSPSuiteNotFoundError;
  *suite = nullptr;
  // The refusal goes by name alone and so covers every version. The caller's pointer is already
  // null at this point.
  if (refused_suites_.count(name)) return kSPSuiteNotFoundError;
  for (const SuiteEntry& e : kSuites) {
    if (strcmp(e.name, name) == 0 && e.version == version) {
      *suite = e.suite;
      suites_[suite_key(name, version)]++;
      return kSPNoError;
    }
  }
  return kSPSuiteNotFoundError;
}

SPErr AeHost::release_suite(const char* name, int32_t version) {
  // The lookup creates an entry of 0 for a key not seen before, so a suite never acquired and one
  // released too often take the same path below.
  long& n = suites_[suite_key(name, version)];
  if (n == 0) {
    misuse("release of a suite not held: " + suite_key(name, version));
    return kSPSuiteNotFoundError;
  }
  n--;
  return kSPNoError;
}

// Looks for the plug-in relative to the running program: for /opt/app/bin/host it tries
// /opt/app/bin/../lib. If no readable file is there, the path set at build time or the bare file
// name is returned.
std::string default_plugin_path() {
  char exe[PATH_MAX];
  // readlink writes no terminator, so one byte of the buffer is kept back for it.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    exe[n] = '\0';
    std::string dir(exe);
    dir.erase(dir.find_last_of('/') + 1);
    std::string candidate = dir + "../lib/ZelvoZivOvEncoder.so";
    if (access(candidate.c_str(), R_OK) == 0) return candidate;
  }
#ifdef ZELVO_PLUGIN_BUILD_PATH
  return ZELVO_PLUGIN_BUILD_PATH;
#else
  // A name without a slash makes dlopen look through the system's library search path.
  return "ZelvoZivOvEncoder.so";
#endif
}

}  // namespace zhost
