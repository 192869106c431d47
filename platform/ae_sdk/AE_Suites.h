// The host suites an output module uses, with the names and versions it acquires them by.
#pragma once

#include "platform/ae_sdk/AE_IO.h"

// Gives each suite a name and version to pass to AcquireSuite, and a struct of function pointers
// to read the result through. The result arrives as a void pointer and is cast, so the compiler
// cannot notice a wrong pairing: name, version and struct have to change together. The number in a
// struct's name is not the version to ask for: AEGP_RegisterSuite5 goes with 6, AEGP_UtilitySuite6
// with 13 and AEGP_IOOutSuite4 with 7.
#define kAEGPRegisterSuite "AEGP Register Suite"
#define kAEGPRegisterSuiteVersion 6
#define kAEGPUtilitySuite "AEGP Utility Suite"
#define kAEGPUtilitySuiteVersion 13
#define kAEGPMemorySuite "AEGP Memory Suite"
#define kAEGPMemorySuiteVersion 1
#define kAEGPIOOutSuite "AEGP IO Out Suite"
#define kAEGPIOOutSuiteVersion 7
#define kPFANSISuite "PF ANSI Suite"
#define kPFANSISuiteVersion 1
#define kPFWorldSuite "PF World Suite"
#define kPFWorldSuiteVersion2 2

typedef struct AEGP_RegisterSuite5 {
  A_Err (*AEGP_RegisterDeathHook)(AEGP_PluginID, AEGP_DeathHook, AEGP_DeathRefcon);
  A_Err (*AEGP_RegisterIO)(AEGP_PluginID, AEGP_IORefcon, const AEIO_ModuleInfo*,
                           const AEIO_FunctionBlock4*);
} AEGP_RegisterSuite5;

typedef struct AEGP_UtilitySuite6 {
  A_Err (*AEGP_ReportInfo)(AEGP_PluginID, const A_char* info);
  A_Err (*AEGP_RegisterWithAEGP)(AEGP_GlobalRefcon, const A_char* plugin_name,
                                 AEGP_PluginID* plugin_id);
} AEGP_UtilitySuite6;

// A handle is not a pointer to its bytes: lock it to get one, use that only until the unlock, and
// free the handle with this suite.
typedef struct AEGP_MemorySuite1 {
  A_Err (*AEGP_NewMemHandle)(AEGP_PluginID, const A_char* what, AEGP_MemSize size,
                             AEGP_MemFlag flags, AEGP_MemHandle* memH);
  A_Err (*AEGP_FreeMemHandle)(AEGP_MemHandle memH);
  A_Err (*AEGP_LockMemHandle)(AEGP_MemHandle memH, void** ptr_to_ptr);
  A_Err (*AEGP_UnlockMemHandle)(AEGP_MemHandle memH);
  A_Err (*AEGP_GetMemHandleSize)(AEGP_MemHandle memH, AEGP_MemSize* size);
} AEGP_MemorySuite1;

typedef struct AEGP_IOOutSuite4 {
  A_Err (*AEGP_GetOutSpecOptionsHandle)(AEIO_OutSpecH, void** optionsPPV);
  // Hands back the options it replaces, so the caller can still dispose of them.
  A_Err (*AEGP_SetOutSpecOptionsHandle)(AEIO_OutSpecH, void* optionsPV, void** old_optionsPPV);
  // A UTF-16, zero-terminated path in a memory handle the caller frees.
  A_Err (*AEGP_GetOutSpecFilePath)(AEIO_OutSpecH, AEGP_MemHandle* unicode_pathPH,
                                   A_Boolean* file_reservedPB);
  // A 16.16 fixed-point number: 24 frames per second are 24 * 65536 = 1572864.
  A_Err (*AEGP_GetOutSpecFPS)(AEIO_OutSpecH, A_Fixed* native_fpsP);
  A_Err (*AEGP_GetOutSpecDepth)(AEIO_OutSpecH, A_short* depthPS);
  A_Err (*AEGP_SetOutSpecDepth)(AEIO_OutSpecH, A_short depthS);
  A_Err (*AEGP_GetOutSpecHSF)(AEIO_OutSpecH, A_Ratio* hsf);
  A_Err (*AEGP_GetOutSpecSoundRate)(AEIO_OutSpecH, A_FpLong* rateF);
  A_Err (*AEGP_GetOutSpecSoundEncoding)(AEIO_OutSpecH, AEIO_SndEncoding* encodingP);
  A_Err (*AEGP_GetOutSpecSoundSampleSize)(AEIO_OutSpecH, AEIO_SndSampleSize* bytes_per_sampleP);
  A_Err (*AEGP_GetOutSpecSoundChannels)(AEIO_OutSpecH, AEIO_SndChannels* num_channelsP);
  A_Err (*AEGP_GetOutSpecDimensions)(AEIO_OutSpecH, A_long* widthPL, A_long* heightPL);
  A_Err (*AEGP_GetOutSpecDuration)(AEIO_OutSpecH, A_Time* durationP);
  A_Err (*AEGP_GetOutSpecIsMissing)(AEIO_OutSpecH, A_Boolean* missingPB);
} AEGP_IOOutSuite4;

typedef struct PF_ANSICallbacksSuite1 {
  char* (*strcpy)(char* dst, const char* src);
  // Takes no buffer size, so the caller must make room for the longest possible result.
  int (*sprintf)(char* buffer, const char* format, ...);
} PF_ANSICallbacksSuite1;

// AEGP_SuiteHandler has no getter for this one; AEFX_SuiteScoper can hold it, given kPFWorldSuite
// and kPFWorldSuiteVersion2.
typedef struct PF_WorldSuite2 {
  A_Err (*PF_GetPixelFormat)(const PF_EffectWorld* worldP, PF_PixelFormat* pixel_formatP);
} PF_WorldSuite2;
