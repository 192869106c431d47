// Entry point and registration of the output module, and the callbacks it does not implement.
#include "ae/plugin_entry.h"

#include <string.h>

#include "ae/output_options.h"
#include "ae/render_callbacks.h"
#include "ae/settings_dialog.h"
#include "platform/ae_sdk/AEGP_SuiteHandler.h"

namespace {

// Registers an output-only movie module with the host and supplies the full table of callbacks it
// expects. EntryPointFunc drives everything: it zeroes a module description and a function block,
// has the two Construct functions fill them in, and registers both, stopping at the first error.
// The real work sits behind the entries for options, settings dialog and rendering, which come
// from other files. The callbacks defined here are placeholders that either refuse with one fixed
// code or report success and leave their output parameters untouched, with small exceptions for
// importing and the sequence dialog.
AEGP_PluginID S_mem_id = 0;

// Any nonzero status is a failure to the caller, which sets these callbacks apart from the group
// below that returns A_Err_NONE.
const A_Err kNotImplemented = 9992;

// Output-side callbacks this module does not implement.
A_Err My_SynchInSpec(AEIO_InData*, AEIO_InSpecH, A_Boolean*) { return kNotImplemented; }
// The parameters stay unnamed because none is read, but their types must match the slot in the
// function block, or the assignment in ConstructFunctionBlock does not compile.
A_Err My_GetActiveExtent(AEIO_InData*, AEIO_InSpecH, const A_Time*, A_LRect*) {
  return kNotImplemented;
}
A_Err My_GetDimensions(AEIO_InData*, AEIO_InSpecH, A_long*, A_long*) { return kNotImplemented; }
A_Err My_GetDuration(AEIO_InData*, AEIO_InSpecH, A_Time*) { return kNotImplemented; }
A_Err My_GetTime(AEIO_InData*, AEIO_InSpecH, A_Time*) { return kNotImplemented; }
A_Err My_InqNextFrameTime(AEIO_InData*, AEIO_InSpecH, const A_Time*, AEIO_TimeDir, A_Boolean*,
                          A_Time*) {
  return kNotImplemented;
}
// The path given here is not kept. start_adding asks the host for the output path when a render
// begins.
A_Err My_SetOutputFile(AEIO_InData*, AEIO_OutSpecH, const A_UTF16Char*) { return kNotImplemented; }
A_Err My_WriteLabels(AEIO_InData*, AEIO_OutSpecH, AEIO_LabelFlags*) { return kNotImplemented; }
// Neither size is written, so a caller must look at the status before using them.
A_Err My_GetSizes(AEIO_InData*, AEIO_OutSpecH, A_u_longlong*, A_u_longlong*) {
  return kNotImplemented;
}
A_Err My_GetOutputSuffix(AEIO_InData*, AEIO_OutSpecH, A_char*) { return kNotImplemented; }

// Input-side and housekeeping callbacks that succeed without doing anything.
A_Err My_InitInSpecFromFile(AEIO_InData*, const A_UTF16Char*, AEIO_InSpecH) { return A_Err_NONE; }
A_Err My_InitInSpecInteractive(AEIO_InData*, AEIO_InSpecH) { return A_Err_NONE; }
A_Err My_DisposeInSpec(AEIO_InData*, AEIO_InSpecH) { return A_Err_NONE; }
// Belongs to input specifications and has nothing to do with the output record. That one is
// flattened by My_GetFlatOutputOptions, which calls the FlattenOptions without the prefix.
A_Err My_FlattenOptions(AEIO_InData*, AEIO_InSpecH, AEIO_Handle*) { return A_Err_NONE; }
A_Err My_InflateOptions(AEIO_InData*, AEIO_InSpecH, AEIO_Handle) { return A_Err_NONE; }
A_Err My_GetInSpecInfo(AEIO_InData*, AEIO_InSpecH, AEIO_Verbiage*) { return A_Err_NONE; }
A_Err My_DrawSparseFrame(AEIO_InData*, AEIO_InSpecH, const A_Time*, PF_EffectWorld*, A_long*) {
  return A_Err_NONE;
}
// Reports success without writing to the sound buffer. The module handles sound only on its way
// out, in My_AddSoundChunk.
A_Err My_GetSound(AEIO_InData*, AEIO_InSpecH, AEIO_SndQuality, const A_Time*, A_u_long, void*) {
  return A_Err_NONE;
}
// Does not store the picture; the frames of a render arrive through My_AddFrame.
A_Err My_OutputFrame(AEIO_InData*, AEIO_OutSpecH, const PF_EffectWorld*) { return A_Err_NONE; }
A_Err My_Flush(AEIO_InData*, AEIO_OutSpecH) { return A_Err_NONE; }
A_Err My_Idle(AEIO_InData*, AEIO_ModuleSignature, AEIO_IdleFlags*) { return A_Err_NONE; }
// The count is not set, so it keeps whatever value the caller gave it.
A_Err My_NumAuxFiles(AEIO_InData*, AEIO_InSpecH, A_long*) { return A_Err_NONE; }
A_Err My_CloseSourceFiles(AEIO_InData*, AEIO_InSpecH) { return A_Err_NONE; }
A_Err My_CountUserData(AEIO_InData*, AEIO_InSpecH, A_u_long, A_u_long, A_u_long*) {
  return A_Err_NONE;
}
A_Err My_SetUserData(AEIO_InData*, AEIO_OutSpecH, A_u_long, A_u_long, const AEIO_Handle) {
  return A_Err_NONE;
}
// Success here does not mean that a handle was produced: the output parameter is left as it was.
A_Err My_GetUserData(AEIO_InData*, AEIO_InSpecH, A_u_long, A_u_long, A_u_long, AEIO_Handle*) {
  return A_Err_NONE;
}
A_Err My_AddMarker(AEIO_InData*, AEIO_OutSpecH, A_long, AEIO_MarkerType, void*,
                   AEIO_InterruptFuncs*) {
  return A_Err_NONE;
}

// Answers "no" for every file without looking at it, in line with a module that is registered for
// output only. The refusal is in the flag, while the status remains success.
A_Err My_VerifyFileImportable(AEIO_InData*, AEIO_ModuleSignature, const A_UTF16Char*,
                              A_Boolean* importablePB) {
  if (importablePB) *importablePB = false;
  return A_Err_NONE;
}

// Shows a fixed message if the host supplied a message function, and succeeds either way.
A_Err My_SeqOptionsDlg(AEIO_InData* basic_dataP, AEIO_InSpecH, A_Boolean*) {
  if (basic_dataP && basic_dataP->msg_func)
    basic_dataP->msg_func(0, "IO: Here's my sequence options dialog!");
  return A_Err_NONE;
}

}  // namespace

// EntryPointFunc registers this with the host. It releases nothing, so resources that must be
// freed at shutdown would need their cleanup added here.
A_Err DeathHook(AEGP_GlobalRefcon, AEGP_DeathRefcon) { return A_Err_NONE; }

// Expects a zeroed structure, because fields not named here are left as they are. Requesting a
// suite may throw, which is why it is called inside the try block of EntryPointFunc.
A_Err ConstructModuleInfo(SPBasicSuite* pica_basicP, AEIO_ModuleInfo* info) {
  if (!info) return A_Err_STRUCT;
  AEGP_SuiteHandler suites(pica_basicP);
  info->sig = kZHE_Signature;
  // Both limits lie well under the 65535 that start_adding accepts as the largest width or height.
  info->max_width = 30000;
  info->max_height = 30000;
  info->num_filetypes = 1;
  // Has to agree with the single extension filled in below.
  info->num_extensions = 1;
  info->num_clips = 0;
  info->create_kind.type = kZHE_Signature;
  // The cast sets all 32 bits, which reads as -1 in the signed field.
  info->create_kind.creator = static_cast<A_long>(0xFFFFFFFFu);
  // The dot and the three letters are separate characters, with no terminator added.
  info->create_ext.pad = '.';
  info->create_ext.extension[0] = 'm';
  info->create_ext.extension[1] = 'o';
  info->create_ext.extension[2] = 'v';
  suites.ANSICallbacksSuite1()->strcpy(info->name, "Zelvo Hap Encoder");
  info->num_aux_extensionsS = 0;
  // There is no input flag, which fits the input callbacks above that do nothing.
  info->flags = AEIO_MFlag_OUTPUT | AEIO_MFlag_FILE | AEIO_MFlag_VIDEO | AEIO_MFlag_AUDIO;
  info->flags2 = AEIO_MFlag2_BIT6;
  return A_Err_NONE;
}

// Fills the block that the caller has zeroed, so a slot without an assignment here stays null. A
// new callback needs both its function and a line in this list.
A_Err ConstructFunctionBlock(AEIO_FunctionBlock4* funcs) {
  if (!funcs) return A_Err_STRUCT;
  funcs->AEIO_InitInSpecFromFile = My_InitInSpecFromFile;
  funcs->AEIO_InitInSpecInteractive = My_InitInSpecInteractive;
  funcs->AEIO_DisposeInSpec = My_DisposeInSpec;
  funcs->AEIO_FlattenOptions = My_FlattenOptions;
  funcs->AEIO_InflateOptions = My_InflateOptions;
  funcs->AEIO_SynchInSpec = My_SynchInSpec;
  funcs->AEIO_GetActiveExtent = My_GetActiveExtent;
  funcs->AEIO_GetInSpecInfo = My_GetInSpecInfo;
  funcs->AEIO_DrawSparseFrame = My_DrawSparseFrame;
  funcs->AEIO_GetDimensions = My_GetDimensions;
  funcs->AEIO_GetDuration = My_GetDuration;
  funcs->AEIO_GetTime = My_GetTime;
  funcs->AEIO_GetSound = My_GetSound;
  funcs->AEIO_InqNextFrameTime = My_InqNextFrameTime;
  // This and the next two come from the options code, and together they cover the life of a
  // record: created, copied for saving, freed.
  funcs->AEIO_InitOutputSpec = My_InitOutputSpec;
  funcs->AEIO_GetFlatOutputOptions = My_GetFlatOutputOptions;
  funcs->AEIO_DisposeOutputOptions = My_DisposeOutputOptions;
  funcs->AEIO_UserOptionsDialog = My_UserOptionsDialog;
  funcs->AEIO_GetOutputInfo = My_GetOutputInfo;
  funcs->AEIO_OutputInfoChanged = My_OutputInfoChanged;
  funcs->AEIO_SetOutputFile = My_SetOutputFile;
  // StartAdding, AddFrame, AddSoundChunk and EndAdding share one encoder per output, so they must
  // be replaced or kept as a group.
  funcs->AEIO_StartAdding = My_StartAdding;
  funcs->AEIO_AddFrame = My_AddFrame;
  funcs->AEIO_EndAdding = My_EndAdding;
  funcs->AEIO_OutputFrame = My_OutputFrame;
  funcs->AEIO_WriteLabels = My_WriteLabels;
  funcs->AEIO_GetSizes = My_GetSizes;
  funcs->AEIO_Flush = My_Flush;
  funcs->AEIO_AddSoundChunk = My_AddSoundChunk;
  funcs->AEIO_Idle = My_Idle;
  funcs->AEIO_GetDepths = My_GetDepths;
  funcs->AEIO_GetOutputSuffix = My_GetOutputSuffix;
  funcs->AEIO_SeqOptionsDlg = My_SeqOptionsDlg;
  funcs->AEIO_NumAuxFiles = My_NumAuxFiles;
  funcs->AEIO_CloseSourceFiles = My_CloseSourceFiles;
  funcs->AEIO_CountUserData = My_CountUserData;
  funcs->AEIO_SetUserData = My_SetUserData;
  funcs->AEIO_GetUserData = My_GetUserData;
  funcs->AEIO_AddMarker = My_AddMarker;
  funcs->AEIO_VerifyFileImportable = My_VerifyFileImportable;
  return A_Err_NONE;
}

// The C linkage and the exported visibility let the host find this function by its plain name. The
// version numbers and the global refcon are not used.
extern "C" ZHE_EXPORT A_Err EntryPointFunc(SPBasicSuite* pica_basicP, A_long, A_long,
                                           AEGP_PluginID aegp_plugin_id, AEGP_GlobalRefcon*) {
  // Nothing may escape to the host, which calls this through a C interface.
  try {
    AEGP_SuiteHandler suites(pica_basicP);
    AEIO_ModuleInfo info;
    AEIO_FunctionBlock4 funcs;
    // Both structures live on the stack and would hold random bytes otherwise; the Construct
    // functions do not set every field.
    memset(&info, 0, sizeof info);
    memset(&funcs, 0, sizeof funcs);

    A_Err err = suites.RegisterSuite5()->AEGP_RegisterDeathHook(aegp_plugin_id, DeathHook, nullptr);
    // Each step runs only if the ones before it succeeded, so the module is not registered with a
    // half-filled description or table.
    if (!err) err = ConstructModuleInfo(pica_basicP, &info);
    if (!err) err = ConstructFunctionBlock(&funcs);
    if (!err) err = suites.RegisterSuite5()->AEGP_RegisterIO(aegp_plugin_id, nullptr, &info, &funcs);
    if (!err)
      err = suites.UtilitySuite6()->AEGP_RegisterWithAEGP(nullptr, "ZelvoZivOvEncoder", &S_mem_id);
    return err;
  } catch (const AEGP_MissingSuiteError&) {
    return A_Err_MISSING_SUITE;
  } catch (...) {
    return A_Err_GENERIC;
  }
}
