// The plug-in's entry point, its module description and its table of output callbacks.
#pragma once

#include "platform/ae_sdk/AE_IO.h"

#if defined(__GNUC__)
#define ZHE_EXPORT __attribute__((visibility("default")))
#else
#define ZHE_EXPORT
#endif

extern "C" ZHE_EXPORT A_Err EntryPointFunc(SPBasicSuite* pica_basicP, A_long major_versionL,
                                           A_long minor_versionL, AEGP_PluginID aegp_plugin_id,
                                           AEGP_GlobalRefcon* global_refconP);

A_Err DeathHook(AEGP_GlobalRefcon global_refcon, AEGP_DeathRefcon death_refcon);
A_Err ConstructModuleInfo(SPBasicSuite* pica_basicP, AEIO_ModuleInfo* info);
A_Err ConstructFunctionBlock(AEIO_FunctionBlock4* funcs);

// 'ZELH', first character in the most significant byte.
constexpr A_long kZHE_Signature = ('Z' << 24) | ('E' << 16) | ('L' << 8) | 'H';
