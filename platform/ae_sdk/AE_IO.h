// Output-module side of the host's plug-in interface: frames, module description, callback table.
#pragma once

#include "platform/ae_sdk/AE_Types.h"

// A rendered frame: packed ARGB rows, 8 or 16 bits per channel, rowbytes apart.
enum { PF_WorldFlag_DEEP = 1 };  // 16 bits per channel
// Row y starts at data + y * rowbytes; step by rowbytes, not by the width, as rows may be padded.
// A pixel takes 4 bytes, or 8 with PF_WorldFlag_DEEP, so 1920 pixels need 7680 or 15360 bytes.
typedef struct PF_LayerDef {
  A_long world_flags;
  void* data;
  A_long rowbytes;
  A_long width;
  A_long height;
  A_LRect extent_hint;
  A_Ratio pix_aspect_ratio;
  void* platform_ref;
} PF_LayerDef;
typedef PF_LayerDef PF_EffectWorld;

typedef A_long PF_PixelFormat;
enum {
  PF_PixelFormat_ARGB32 = 0x62677261,  // 8-bit ARGB
  // Full scale is 32768, not 65535, so half intensity is 16384 and a conversion to full 16-bit
  // range has to rescale.
  PF_PixelFormat_ARGB64 = 0x36316561,  // 16-bit ARGB, channels 0..32768
  PF_PixelFormat_INVALID = 0x21646221
};

// Output specifications, input specifications and plug-in owned handles.
typedef struct _AEIO_OutSpec** AEIO_OutSpecH;
// Input and output specs are pointers to distinct incomplete types, so the compiler refuses one
// where the other is expected and code here cannot look inside them.
typedef struct _AEIO_InSpec** AEIO_InSpecH;
// An ordinary memory handle: its bytes are reached through the memory suite's lock and unlock
// calls.
typedef AEGP_MemHandle AEIO_Handle;

typedef A_long AEIO_ModuleSignature;
typedef A_short AEIO_SndEncoding;
// Sample size and encoding go together: read_format in the sound input pairs unsigned PCM with 1
// byte, signed PCM with 2 and float with 4.
enum { AEIO_E_UNSIGNED_PCM = 3, AEIO_E_SIGNED_PCM = 4, AEIO_E_SIGNED_FLOAT = 5 };
typedef A_short AEIO_SndSampleSize;  // bytes per sample: 1, 2 or 4
// Times the sample size, this gives the bytes of one sample frame: 16-bit stereo takes 2 * 2 = 4.
typedef A_short AEIO_SndChannels;    // 1 mono, 2 stereo
typedef A_long AEIO_LabelFlags;
typedef A_long AEIO_IdleFlags;
typedef A_long AEIO_MarkerType;
typedef A_long AEIO_TimeDir;
typedef A_long AEIO_SndQuality;

typedef A_u_long AEIO_SupportedDepthFlags;
// Separate bits, so one mask can name several depths: 24 and 64 together are 0x40 | 0x1000 =
// 0x1040.
enum {
  AEIO_SupportedDepthFlags_DEPTH_24 = 1u << 6,
  AEIO_SupportedDepthFlags_DEPTH_32 = 1u << 7,
  AEIO_SupportedDepthFlags_DEPTH_48 = 1u << 11,
  AEIO_SupportedDepthFlags_DEPTH_64 = 1u << 12
};

// The refcon belongs to the functions beside it and is passed back to them unchanged as their
// first argument.
typedef struct AEIO_InterruptFuncs {
  void* refcon;
  A_Err (*abort0)(void* refcon);
  A_Err (*progress0)(void* refcon, A_long count, A_long total);
} AEIO_InterruptFuncs;

// What each callback receives from the host.
typedef A_Err (*AEIO_MessageFunc)(A_Err err_number, const A_char* msg);
typedef struct AEIO_InData {
  // The starting point for all suites: AEGP_SuiteHandler and AEFX_SuiteScoper are built from this
  // pointer.
  const SPBasicSuite* pica_basicP;
  // Suite calls that act for the plug-in, such as AEGP_NewMemHandle and AEGP_ReportInfo, take this
  // ID.
  AEGP_PluginID aegp_plug_id;
  void* aegp_refconPV;
  AEIO_MessageFunc msg_func;
} AEIO_InData;

// One line describing an output: name, type and sub-type texts.
enum { AEIO_MAX_TYPE_NAME_LEN = 31, AEIO_MAX_DESCRIPTION_LEN = 255 };
// Fixed arrays with one char more than the longest text, for the terminating zero. Longer text
// must be cut to 31 characters for name and type, and to 255 for sub_type.
typedef struct AEIO_Verbiage {
  A_char name[AEIO_MAX_TYPE_NAME_LEN + 1];
  A_char type[AEIO_MAX_TYPE_NAME_LEN + 1];
  A_char sub_type[AEIO_MAX_DESCRIPTION_LEN + 1];
} AEIO_Verbiage;

// Module description.
enum { AEIO_MAX_MODULE_NAME_LEN = 31, AEIO_MAX_AUX_EXTENSIONS = 8 };
// Bits for the flags field of AEIO_ModuleInfo, combined with |: a module that writes movie files
// with sound sets OUTPUT, FILE, VIDEO and AUDIO, which makes 2 + 4 + 16 + 32 = 54.
enum {
  AEIO_MFlag_INPUT = 1 << 0,
  AEIO_MFlag_OUTPUT = 1 << 1,
  AEIO_MFlag_FILE = 1 << 2,
  AEIO_MFlag_STILL = 1 << 3,
  AEIO_MFlag_VIDEO = 1 << 4,
  AEIO_MFlag_AUDIO = 1 << 5
};
// Goes into flags2, not flags, where the same bit would mean something else or nothing.
enum { AEIO_MFlag2_BIT6 = 1 << 6 };

typedef struct AEIO_FileKind {
  A_long type;
  A_long creator;
} AEIO_FileKind;

typedef struct AEIO_FileExt {
  A_char pad;  // '.'
  // Exactly three characters with no room for a terminating zero, so copy by count and do not
  // treat it as a C string.
  A_char extension[3];
} AEIO_FileExt;

// AEGP_RegisterIO takes this together with the callback table. Clear it before filling it in, so
// that fields left out are zero and not chance values.
typedef struct AEIO_ModuleInfo {
  AEIO_ModuleSignature sig;
  A_char name[AEIO_MAX_MODULE_NAME_LEN + 1];
  A_long flags;
  A_long flags2;
  A_long max_width;
  A_long max_height;
  A_short num_filetypes;
  A_short num_extensions;
  A_short num_clips;
  AEIO_FileKind create_kind;
  AEIO_FileExt create_ext;
  // Says how many entries of aux_ext are in use, so it must not exceed AEIO_MAX_AUX_EXTENSIONS.
  A_short num_aux_extensionsS;
  AEIO_FileExt aux_ext[AEIO_MAX_AUX_EXTENSIONS];
} AEIO_ModuleInfo;

// The 49 output-module callbacks, in the host's slot order.
typedef A_Err (*AEIO_UnusedFunc)(AEIO_InData* basic_dataP);

// The host finds a callback by its position alone, so members must not be moved, removed or
// inserted. The signatures matter as much, since the host calls through them.
typedef struct AEIO_FunctionBlock4 {
  A_Err (*AEIO_InitInSpecFromFile)(AEIO_InData*, const A_UTF16Char* file_pathZ, AEIO_InSpecH);
  A_Err (*AEIO_InitInSpecInteractive)(AEIO_InData*, AEIO_InSpecH);
  A_Err (*AEIO_DisposeInSpec)(AEIO_InData*, AEIO_InSpecH);
  A_Err (*AEIO_FlattenOptions)(AEIO_InData*, AEIO_InSpecH, AEIO_Handle* flat_optionsPH);
  A_Err (*AEIO_InflateOptions)(AEIO_InData*, AEIO_InSpecH, AEIO_Handle flat_optionsH);
  A_Err (*AEIO_SynchInSpec)(AEIO_InData*, AEIO_InSpecH, A_Boolean* changed0);
  A_Err (*AEIO_GetActiveExtent)(AEIO_InData*, AEIO_InSpecH, const A_Time* tr, A_LRect* extent);
  A_Err (*AEIO_GetInSpecInfo)(AEIO_InData*, AEIO_InSpecH, AEIO_Verbiage*);
  A_Err (*AEIO_DrawSparseFrame)(AEIO_InData*, AEIO_InSpecH, const A_Time* tr, PF_EffectWorld* wP,
                                A_long* drawing_flags);
  A_Err (*AEIO_GetDimensions)(AEIO_InData*, AEIO_InSpecH, A_long* width0, A_long* height0);
  A_Err (*AEIO_GetDuration)(AEIO_InData*, AEIO_InSpecH, A_Time* tr);
  A_Err (*AEIO_GetTime)(AEIO_InData*, AEIO_InSpecH, A_Time* tr);
  A_Err (*AEIO_GetSound)(AEIO_InData*, AEIO_InSpecH, AEIO_SndQuality, const A_Time* start,
                         A_u_long num_samples, void* dataPV);
  A_Err (*AEIO_InqNextFrameTime)(AEIO_InData*, AEIO_InSpecH, const A_Time* base_time,
                                 AEIO_TimeDir, A_Boolean* found, A_Time* key_time);
  A_Err (*AEIO_InitOutputSpec)(AEIO_InData*, AEIO_OutSpecH, A_Boolean* user_interacted);
  A_Err (*AEIO_GetFlatOutputOptions)(AEIO_InData*, AEIO_OutSpecH, AEIO_Handle* flat_optionsPH);
  // Gets the options pointer itself and no output spec, so whatever is needed to free the options
  // must be reachable from them.
  A_Err (*AEIO_DisposeOutputOptions)(AEIO_InData*, void* optionsPV);
  A_Err (*AEIO_UserOptionsDialog)(AEIO_InData*, AEIO_OutSpecH, const PF_EffectWorld* sample0,
                                  A_Boolean* user_interacted0);
  A_Err (*AEIO_GetOutputInfo)(AEIO_InData*, AEIO_OutSpecH, AEIO_Verbiage*);
  A_Err (*AEIO_OutputInfoChanged)(AEIO_InData*, AEIO_OutSpecH);
  // The path is UTF-16 and has to be converted before it goes to calls that take byte strings.
  A_Err (*AEIO_SetOutputFile)(AEIO_InData*, AEIO_OutSpecH, const A_UTF16Char* file_pathZ);
  A_Err (*AEIO_StartAdding)(AEIO_InData*, AEIO_OutSpecH, A_long flags);
  // The frame is const: a plug-in that needs another pixel layout has to convert into a buffer of
  // its own.
  A_Err (*AEIO_AddFrame)(AEIO_InData*, AEIO_OutSpecH, A_long frame_index, A_long frames,
                         const PF_EffectWorld* wP, const A_LPoint* origin0, A_Boolean was_compressed,
                         AEIO_InterruptFuncs* inter0);
  A_Err (*AEIO_EndAdding)(AEIO_InData*, AEIO_OutSpecH, A_long flags);
  A_Err (*AEIO_OutputFrame)(AEIO_InData*, AEIO_OutSpecH, const PF_EffectWorld* wP);
  A_Err (*AEIO_WriteLabels)(AEIO_InData*, AEIO_OutSpecH, AEIO_LabelFlags* written);
  // Both sizes are 64-bit, as movies and free space can pass 4 GiB.
  A_Err (*AEIO_GetSizes)(AEIO_InData*, AEIO_OutSpecH, A_u_longlong* free_space,
                         A_u_longlong* file_size);
  A_Err (*AEIO_Flush)(AEIO_InData*, AEIO_OutSpecH);
  A_Err (*AEIO_AddSoundChunk)(AEIO_InData*, AEIO_OutSpecH, const A_Time* start,
                              A_u_long num_samples, const void* dataPV);
  // Identifies the module by its signature, the sig of AEIO_ModuleInfo, as no spec is passed.
  A_Err (*AEIO_Idle)(AEIO_InData*, AEIO_ModuleSignature, AEIO_IdleFlags* idle_flags0);
  A_Err (*AEIO_GetDepths)(AEIO_InData*, AEIO_OutSpecH, AEIO_SupportedDepthFlags* which);
  A_Err (*AEIO_GetOutputSuffix)(AEIO_InData*, AEIO_OutSpecH, A_char* suffix);
  A_Err (*AEIO_SeqOptionsDlg)(AEIO_InData*, AEIO_InSpecH, A_Boolean* user_interacted);
  // Placeholders that keep later callbacks in place. Their numbers count slots from 1: this is the
  // 34th, at byte offset 33 * 8 = 264 with 8-byte pointers.
  AEIO_UnusedFunc unused_34;
  AEIO_UnusedFunc unused_35;
  AEIO_UnusedFunc unused_36;
  AEIO_UnusedFunc unused_37;
  A_Err (*AEIO_NumAuxFiles)(AEIO_InData*, AEIO_InSpecH, A_long* files_per_frame);
  AEIO_UnusedFunc unused_39;
  A_Err (*AEIO_CloseSourceFiles)(AEIO_InData*, AEIO_InSpecH);
  A_Err (*AEIO_CountUserData)(AEIO_InData*, AEIO_InSpecH, A_u_long type, A_u_long max_size,
                              A_u_long* num_of_type);
  A_Err (*AEIO_SetUserData)(AEIO_InData*, AEIO_OutSpecH, A_u_long type, A_u_long index,
                            const AEIO_Handle dataH);
  A_Err (*AEIO_GetUserData)(AEIO_InData*, AEIO_InSpecH, A_u_long type, A_u_long index,
                            A_u_long max_size, AEIO_Handle* dataPH);
  A_Err (*AEIO_AddMarker)(AEIO_InData*, AEIO_OutSpecH, A_long frame_index, AEIO_MarkerType,
                          void* marker_dataPV, AEIO_InterruptFuncs* inter0);
  A_Err (*AEIO_VerifyFileImportable)(AEIO_InData*, AEIO_ModuleSignature,
                                     const A_UTF16Char* file_pathZ, A_Boolean* importablePB);
  AEIO_UnusedFunc unused_46;
  AEIO_UnusedFunc unused_47;
  AEIO_UnusedFunc unused_48;
  AEIO_UnusedFunc unused_49;
} AEIO_FunctionBlock4;

#ifdef __cplusplus
// Catches a slot lost or added, but not two that changed places, which leaves the size as it was.
static_assert(sizeof(AEIO_FunctionBlock4) == 49 * sizeof(void*), "the host expects 49 slots");
#endif

// The plug-in's exported entry point, called once when the host loads it.
typedef A_Err (*AEGP_PluginInitFuncPrototype)(SPBasicSuite* pica_basicP, A_long major_versionL,
                                              A_long minor_versionL, AEGP_PluginID aegp_plugin_id,
                                              AEGP_GlobalRefcon* global_refconP);
