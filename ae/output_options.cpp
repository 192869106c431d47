// The options record: defaults, copy, flatten and inflate, and the host callbacks that keep it.
#include "ae/output_options.h"

#include <stdio.h>
#include <string.h>

#include "ae/host_memory.h"
#include "platform/ae_sdk/AEGP_SuiteHandler.h"

namespace {

// Keeps one options record per output in a memory handle owned through the host's output
// specification, and serves the host callbacks that create, save, describe and free it. A new
// record gets defaults first and then takes over the values of a previous one, while saving makes
// a second, flattened copy and leaves the live record in place. Callbacks that read the record
// take the handle from the host, lock it, have ZHE_CheckedOptions confirm size and magic, and
// unlock before returning. Exceptions are turned into A_Err_GENERIC at each callback.
const AEGP_MemSize kOptionsSize = sizeof(ZHE_FlatFileOutputOptions);

// Reads four bytes without a length or null check, so the caller must know that they exist.
// ZHE_IsOptionsRecord establishes that by testing the pointer and the size first.
bool has_magic(const unsigned char* b) {
  return b[0] == 'Z' && b[1] == 'E' && b[2] == 'L' && b[3] == '!';
}

}  // namespace

// Gives every byte of the record a known value, and is the only place here that writes the magic.
// CopyOptions leaves the magic and the zero_ bytes of its destination alone, so a destination must
// pass through here first.
void InitOptions(ZHE_FlatFileOutputOptions* o) {
  // Clears the zero_ filler bytes too, so that no leftover memory ends up in a stored project. It
  // has to come before the assignments, which it would otherwise wipe out.
  memset(o, 0, sizeof *o);
  o->magic[0] = 'Z';
  o->magic[1] = 'E';
  o->magic[2] = 'L';
  o->magic[3] = '!';
  o->flattened = false;
  o->codec = DialogCodec_Hap;
  o->reserved_flag_12 = true;
  o->reserved_flag_13 = true;
  // With the two values below, a fresh Hap record is described by My_GetOutputInfo as "Mov HAP ;
  // Normal ; 8 chunks".
  o->use_snappy = true;
  o->chunks_count = 8;
  o->lossy_quality = 2;
  o->frame_threading_mode = 0;
  o->reserved_28 = 0;
  o->reserved_flag_32 = false;
  o->reserved_36 = 0;
  o->reserved_40 = 0;
  o->reserved_44 = 0;
}

// The two forms differ in this flag alone: there are no pointers in the record to convert, so the
// same 48 bytes serve live and stored.
void InflateOptions(ZHE_FlatFileOutputOptions* o) { o->flattened = false; }
void FlattenOptions(ZHE_FlatFileOutputOptions* o) { o->flattened = true; }

// The tests run from left to right and stop at the first failure, so the magic is not read from a
// null or short block. A block larger than 48 bytes passes, and its extra bytes are ignored.
bool ZHE_IsOptionsRecord(const void* bytes, uint64_t size) {
  return bytes && size >= kOptionsSize && has_magic(static_cast<const unsigned char*>(bytes));
}

// Copies field by field instead of with one memcpy, so that flags are reduced to real bools and
// the destination keeps its own magic and filler. The flattened flag is copied as well, which is
// why callers set it on the right side of this call. Numbers are taken over without a range check;
// start_adding, for one, clamps the quality when it uses it.
void CopyOptions(ZHE_FlatFileOutputOptions* dst, const ZHE_FlatFileOutputOptions* src) {
  // The source may come from a stored project: read its boolean bytes as bytes, not as bool.
  const unsigned char* s = reinterpret_cast<const unsigned char*>(src);
  // Only the magic is tested here, not the size: src must already be known to span 48 bytes, as it
  // is after ZHE_CheckedOptions.
  if (!has_magic(s)) {
    puts("ERR Not ZHE Options");
    return;
  }
  // Only the lowest bit counts: a stored byte of 3 gives true and 2 gives false. Loading such a
  // byte as a bool would be undefined behaviour.
  auto flag = [s](size_t offset) { return (s[offset] & 1) != 0; };
  auto word = [s](size_t offset) {
    int32_t v;
    // Goes through memcpy so that the read depends neither on alignment nor on the type of the
    // stored bytes.
    memcpy(&v, s + offset, sizeof v);
    return v;
  };
  dst->flattened = flag(offsetof(ZHE_FlatFileOutputOptions, flattened));
  dst->codec = static_cast<DialogCodec>(word(offsetof(ZHE_FlatFileOutputOptions, codec)));
  dst->reserved_flag_12 = flag(offsetof(ZHE_FlatFileOutputOptions, reserved_flag_12));
  dst->reserved_flag_13 = flag(offsetof(ZHE_FlatFileOutputOptions, reserved_flag_13));
  dst->use_snappy = flag(offsetof(ZHE_FlatFileOutputOptions, use_snappy));
  dst->chunks_count = word(offsetof(ZHE_FlatFileOutputOptions, chunks_count));
  dst->lossy_quality = word(offsetof(ZHE_FlatFileOutputOptions, lossy_quality));
  dst->frame_threading_mode = word(offsetof(ZHE_FlatFileOutputOptions, frame_threading_mode));
  dst->reserved_28 = static_cast<uint32_t>(word(offsetof(ZHE_FlatFileOutputOptions, reserved_28)));
  dst->reserved_flag_32 = flag(offsetof(ZHE_FlatFileOutputOptions, reserved_flag_32));
  dst->reserved_36 = static_cast<uint32_t>(word(offsetof(ZHE_FlatFileOutputOptions, reserved_36)));
  dst->reserved_40 = static_cast<uint32_t>(word(offsetof(ZHE_FlatFileOutputOptions, reserved_40)));
  dst->reserved_44 = static_cast<uint32_t>(word(offsetof(ZHE_FlatFileOutputOptions, reserved_44)));
}

// The text ends up in the output description built by My_GetOutputInfo, whose buffer relies on
// these names staying short. DialogCodec_FromDepth has no name of its own and gives "Invalid
// codec", so it must be resolved before this is called.
const char* codec_enum_to_str_ui(DialogCodec codec) {
  switch (codec) {
    case DialogCodec_Hap: return "Mov HAP";
    case DialogCodec_HapAlpha: return "Mov HAPA";
    case DialogCodec_HapQ: return "Mov HAPQ";
    case DialogCodec_HapQAlpha: return "Mov HAPQA";
    case DialogCodec_HapAlphaOnly: return "Mov HAPAlpha Only";
    case DialogCodec_HapR: return "Mov HAP R";
    default: return "Invalid codec";
  }
}

// A quality outside 1 to 3 yields an empty string, not null, so the result can go straight into a
// %s.
const char* lossy_qual_to_str_ui(int quality) {
  switch (quality) {
    case 1: return "Fast";
    case 2: return "Normal";
    case 3: return "Slow";
    default: return "";
  }
}

// The two codecs with alpha accept only the depths with an alpha channel, 32 and 64. HapR accepts
// all four, and every other value, unknown numbers included, gets 24 and 48.
AEIO_SupportedDepthFlags ZHE_DepthFlagsForCodec(DialogCodec codec) {
  switch (codec) {
    case DialogCodec_HapAlpha:
    case DialogCodec_HapQAlpha:
      return AEIO_SupportedDepthFlags_DEPTH_32 | AEIO_SupportedDepthFlags_DEPTH_64;
    case DialogCodec_HapR:
      return AEIO_SupportedDepthFlags_DEPTH_24 | AEIO_SupportedDepthFlags_DEPTH_32 |
             AEIO_SupportedDepthFlags_DEPTH_48 | AEIO_SupportedDepthFlags_DEPTH_64;
    default:
      return AEIO_SupportedDepthFlags_DEPTH_24 | AEIO_SupportedDepthFlags_DEPTH_48;
  }
}

// The size comes from the host and not from the record, so a truncated handle is caught before its
// fields are read. The returned pointer aims into the locked memory and is good only while `lock`
// holds it.
ZHE_FlatFileOutputOptions* ZHE_CheckedOptions(const AEGP_MemorySuite1* memory,
                                              const ZHE_HandleLock& lock) {
  if (!lock.locked() || !lock.ptr()) return nullptr;
  AEGP_MemSize size = 0;
  if (memory->AEGP_GetMemHandleSize(lock.handle(), &size) != A_Err_NONE) return nullptr;
  if (!ZHE_IsOptionsRecord(lock.ptr(), size)) return nullptr;
  return static_cast<ZHE_FlatFileOutputOptions*>(lock.ptr());
}

// Installs the new handle before filling it, because that call is also what hands back the
// previous one. The new record then gets defaults, overlaid with the old values if the old record
// is usable. Nothing is asked of the user, hence user_interacted is set to false.
A_Err My_InitOutputSpec(AEIO_InData* basic_dataP, AEIO_OutSpecH outH, A_Boolean* user_interacted) {
  try {
    AEGP_SuiteHandler suites(basic_dataP->pica_basicP);
    const AEGP_MemorySuite1* memory = suites.MemorySuite1();
    const AEGP_IOOutSuite4* io = suites.IOOutSuite4();
    if (user_interacted) *user_interacted = false;

    AEGP_MemHandle optionsH = nullptr;
    A_Err err = memory->AEGP_NewMemHandle(basic_dataP->aegp_plug_id, "Output Options",
                                          kOptionsSize, AEGP_MemFlag_CLEAR, &optionsH);
    if (err) return err;
    void* old_optionsPV = nullptr;
    // From here on the new handle belongs to the output specification, so later failures return an
    // error without freeing it.
    err = io->AEGP_SetOutSpecOptionsHandle(outH, optionsH, &old_optionsPV);
    if (err) {
      memory->AEGP_FreeMemHandle(optionsH);  // never installed: ours to free
      return err;
    }

    ZHE_HandleLock live(memory);
    err = live.lock(optionsH);
    auto* options = static_cast<ZHE_FlatFileOutputOptions*>(live.ptr());
    // A lock may succeed and still give a null pointer; that is turned into an allocation error so
    // that InitOptions is not run on null.
    if (!err && !options) err = A_Err_ALLOC;
    if (!err) InitOptions(options);

    // The previous record is ours to free once it was handed back, whatever else fails.
    if (old_optionsPV) {
      AEGP_MemHandle oldH = static_cast<AEGP_MemHandle>(old_optionsPV);
      // After an earlier failure the old record is not read, but it is still freed below.
      if (!err) {
        ZHE_HandleLock old(memory);
        err = old.lock(oldH);
        if (!err) {
          // A stored record is read only when it is whole and carries the magic.
          if (ZHE_FlatFileOutputOptions* old_options = ZHE_CheckedOptions(memory, old)) {
            // Has to precede the copy, since CopyOptions carries the flag over: a flattened source
            // would otherwise leave the live record marked as flattened.
            InflateOptions(old_options);
            CopyOptions(options, old_options);
          } else {
            puts("ERR Not ZHE Options");
          }
          err = old.unlock();
        }
      }
      // The inner lock has gone out of scope by now, so the old handle is unlocked when it is
      // freed. A failure here is reported only if nothing failed earlier.
      A_Err free_err = memory->AEGP_FreeMemHandle(oldH);
      if (!err) err = free_err;
    }
    A_Err unlock_err = live.unlock();
    return err ? err : unlock_err;
  } catch (...) {
    return A_Err_GENERIC;
  }
}

// Builds a separate handle with a flattened copy and passes it out through flat_optionsPH; the
// live record is only read. If that record fails its check, the copy holds the defaults, so the
// output is still a valid record.
A_Err My_GetFlatOutputOptions(AEIO_InData* basic_dataP, AEIO_OutSpecH outH,
                              AEIO_Handle* flat_optionsPH) {
  try {
    AEGP_SuiteHandler suites(basic_dataP->pica_basicP);
    const AEGP_MemorySuite1* memory = suites.MemorySuite1();
    const AEGP_IOOutSuite4* io = suites.IOOutSuite4();

    void* optionsPV = nullptr;
    A_Err err = io->AEGP_GetOutSpecOptionsHandle(outH, &optionsPV);
    // With no record to copy, the status of the query is returned as it is and flat_optionsPH is
    // not written.
    if (err || !optionsPV) {
      puts("ERR: GetFlatOutputOptions no optionsH");
      return err;
    }
    ZHE_HandleLock live(memory);
    err = live.lock(static_cast<AEGP_MemHandle>(optionsPV));
    if (err) {
      puts("ERR: GetFlatOutputOptions fail lockMem");
      return err;
    }
    A_Err first = A_Err_NONE;
    AEGP_MemHandle flatH = nullptr;
    first = memory->AEGP_NewMemHandle(basic_dataP->aegp_plug_id, "Flat Options ZHE", kOptionsSize,
                                      AEGP_MemFlag_CLEAR, &flatH);
    // Written before the status is looked at, so the caller gets null after a failed allocation
    // and the new handle otherwise, even if locking it fails later.
    if (flat_optionsPH) *flat_optionsPH = flatH;
    if (first) {
      puts("ERR: GetFlatOutputOptions fail newMem");
    } else {
      ZHE_HandleLock flat(memory);
      first = flat.lock(flatH);
      if (first || !flat.ptr()) {
        puts("ERR: GetFlatOutputOptions fail LockMem");
        if (!first) first = A_Err_ALLOC;
      } else {
        auto* copy = static_cast<ZHE_FlatFileOutputOptions*>(flat.ptr());
        InitOptions(copy);
        if (const ZHE_FlatFileOutputOptions* options = ZHE_CheckedOptions(memory, live))
          CopyOptions(copy, options);
        else
          puts("ERR Not ZHE Options");
        // Must follow the copy, which has just overwritten the flag with the live record's value.
        FlattenOptions(copy);
        first = flat.unlock();
        if (first) puts("ERR: GetFlatOutputOptions fail unLockMem");
      }
    }
    A_Err unlock_err = live.unlock();
    // The first failure wins; the unlock status counts only when the copy itself went well.
    return first ? first : unlock_err;
  } catch (...) {
    return A_Err_GENERIC;
  }
}

// Frees the handle that My_InitOutputSpec created. Null counts as success and is answered before
// any suite is requested.
A_Err My_DisposeOutputOptions(AEIO_InData* basic_dataP, void* optionsPV) {
  try {
    if (!optionsPV) return A_Err_NONE;
    AEGP_SuiteHandler suites(basic_dataP->pica_basicP);
    return suites.MemorySuite1()->AEGP_FreeMemHandle(static_cast<AEGP_MemHandle>(optionsPV));
  } catch (...) {
    return A_Err_GENERIC;
  }
}

// Fills in three texts for the host. A missing or unreadable record is not an error for the
// caller: the subtype then reads "Error".
A_Err My_GetOutputInfo(AEIO_InData* basic_dataP, AEIO_OutSpecH outH, AEIO_Verbiage* verbiageP) {
  try {
    AEGP_SuiteHandler suites(basic_dataP->pica_basicP);
    const AEGP_MemorySuite1* memory = suites.MemorySuite1();
    const AEGP_IOOutSuite4* io = suites.IOOutSuite4();
    const PF_ANSICallbacksSuite1* ansi = suites.ANSICallbacksSuite1();

    void* optionsPV = nullptr;
    A_Err err = io->AEGP_GetOutSpecOptionsHandle(outH, &optionsPV);
    if (err) return err;
    ansi->strcpy(verbiageP->name, "filename");
    ansi->strcpy(verbiageP->type, "Zelvo HAP Mov files");
    if (!optionsPV) {
      ansi->strcpy(verbiageP->sub_type, "Error");
      return A_Err_NONE;
    }
    ZHE_HandleLock live(memory);
    // The status can be dropped because ZHE_CheckedOptions returns null for a lock that is not
    // held, which leads to the "Error" text.
    live.lock(static_cast<AEGP_MemHandle>(optionsPV));
    ZHE_FlatFileOutputOptions* options = ZHE_CheckedOptions(memory, live);
    if (!options) {
      ansi->strcpy(verbiageP->sub_type, "Error");
    } else {
      // Starting from 0 sends a depth that was not filled in to the branch for unsupported depths.
      A_short depth = 0;
      io->AEGP_GetOutSpecDepth(outH, &depth);
      if (depth != 24 && depth != 32 && depth != 48 && depth != 64) {
        ansi->strcpy(verbiageP->sub_type, "WIP HAP Mov encoder, Depth inconnue");
      } else {
        // This writes to the live record, not just to the text: depth 48 turns the choice into Hap
        // and 64 into HapAlpha. Later calls then see a definite codec, and a later change of depth
        // no longer alters it.
        if (options->codec == DialogCodec_FromDepth)
          options->codec = (depth == 24 || depth == 48) ? DialogCodec_Hap : DialogCodec_HapAlpha;
        // Every piece is short and bounded: names of at most 17 characters and one integer.
        char text[256] = {0};
        const DialogCodec c = options->codec;
        const char* codec_name = codec_enum_to_str_ui(c);
        // The quality is shown for these three codecs only; the others get a text without it.
        if (c == DialogCodec_Hap || c == DialogCodec_HapAlpha || c == DialogCodec_HapR) {
          const char* quality_name = lossy_qual_to_str_ui(options->lossy_quality);
          if (options->use_snappy)
            ansi->sprintf(text, "%s ; %s ; %d chunks\n", codec_name, quality_name,
                          static_cast<int>(options->chunks_count));
          else
            ansi->sprintf(text, "%s ; %s ; No Snappy\n", codec_name, quality_name);
        } else {
          if (options->use_snappy)
            ansi->sprintf(text, "%s ; %d chunks\n", codec_name,
                          static_cast<int>(options->chunks_count));
          else
            ansi->sprintf(text, "%s ; No Snappy\n", codec_name);
        }
        ansi->strcpy(verbiageP->sub_type, text);
      }
    }
    return live.unlock();
  } catch (...) {
    return A_Err_GENERIC;
  }
}

// Sets the depths allowed for the chosen codec. If there is no handle or the record fails its
// check, `which` keeps the value the caller put there.
A_Err My_GetDepths(AEIO_InData* basic_dataP, AEIO_OutSpecH outH, AEIO_SupportedDepthFlags* which) {
  try {
    AEGP_SuiteHandler suites(basic_dataP->pica_basicP);
    const AEGP_MemorySuite1* memory = suites.MemorySuite1();
    void* optionsPV = nullptr;
    A_Err err = suites.IOOutSuite4()->AEGP_GetOutSpecOptionsHandle(outH, &optionsPV);
    if (!optionsPV) return err;
    ZHE_HandleLock live(memory);
    if (!err) err = live.lock(static_cast<AEGP_MemHandle>(optionsPV));
    if (!err) {
      if (const ZHE_FlatFileOutputOptions* options = ZHE_CheckedOptions(memory, live))
        *which = ZHE_DepthFlagsForCodec(options->codec);
    }
    // Harmless when the lock was not obtained, since unlock then does nothing and returns 0.
    A_Err unlock_err = live.unlock();
    return err ? err : unlock_err;
  } catch (...) {
    return A_Err_GENERIC;
  }
}

// Corrects an unsupported colour depth to 32 and then installs the same options handle again. The
// depth is left alone while the output is reported as missing.
A_Err My_OutputInfoChanged(AEIO_InData* basic_dataP, AEIO_OutSpecH outH) {
  try {
    AEGP_SuiteHandler suites(basic_dataP->pica_basicP);
    const AEGP_MemorySuite1* memory = suites.MemorySuite1();
    const AEGP_IOOutSuite4* io = suites.IOOutSuite4();

    // Starts as true so that a query that fails to fill it in does not lead to a change of depth.
    A_Boolean missing = true;
    A_Err err = io->AEGP_GetOutSpecIsMissing(outH, &missing);
    void* optionsPV = nullptr;
    if (!err) {
      err = io->AEGP_GetOutSpecOptionsHandle(outH, &optionsPV);
      if (err) return err;
    }
    ZHE_HandleLock live(memory);
    if (optionsPV) live.lock(static_cast<AEGP_MemHandle>(optionsPV));
    if (!missing) {
      A_short depth = 0;
      if (!err) err = io->AEGP_GetOutSpecDepth(outH, &depth);
      if (!err && depth != 24 && depth != 32 && depth != 48 && depth != 64)
        err = io->AEGP_SetOutSpecDepth(outH, 32);
    }
    A_Err unlock_err = live.unlock();  // on every path, so the handle is never left locked
    if (!err) err = unlock_err;
    // Reached only after the handle has been unlocked, so the host gets it back in an unlocked
    // state.
    if (!err) {
      void* same = nullptr;
      err = io->AEGP_SetOutSpecOptionsHandle(outH, optionsPV, &same);
    }
    return err;
  } catch (...) {
    return A_Err_GENERIC;
  }
}
