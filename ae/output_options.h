// The options record each output keeps in a host memory handle, and the option callbacks.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/ae_sdk/AE_IO.h"

// Codec choice of the options record and of the settings dialog.
enum DialogCodec : int32_t {
  DialogCodec_Hap = 0,
  DialogCodec_HapAlpha = 1,
  DialogCodec_HapQ = 2,
  DialogCodec_HapQAlpha = 3,
  DialogCodec_HapAlphaOnly = 4,
  DialogCodec_HapR = 5,
  DialogCodec_FromDepth = 6  // chosen from the colour depth when the output is described
};

// 48 bytes, native (little-endian) byte order: a stored format, saved inside projects.
struct ZHE_FlatFileOutputOptions {
  char magic[4];                 // "ZEL!", no terminator
  bool flattened;                // 1 in a copy handed to the host, 0 in the live record
  uint8_t zero_5[3];
  DialogCodec codec;
  bool reserved_flag_12;
  bool reserved_flag_13;
  bool use_snappy;
  uint8_t zero_15;
  int32_t chunks_count;          // Snappy chunks per texture
  int32_t lossy_quality;         // 1 Fast, 2 Normal, 3 Slow
  int32_t frame_threading_mode;  // 0 Auto, 1 Enabled, 2 Disabled
  uint32_t reserved_28;
  bool reserved_flag_32;
  uint8_t zero_33[3];
  uint32_t reserved_36;
  uint32_t reserved_40;
  uint32_t reserved_44;
};
static_assert(sizeof(ZHE_FlatFileOutputOptions) == 48, "stored record is 48 bytes");
static_assert(offsetof(ZHE_FlatFileOutputOptions, codec) == 8, "stored layout");
static_assert(offsetof(ZHE_FlatFileOutputOptions, use_snappy) == 14, "stored layout");
static_assert(offsetof(ZHE_FlatFileOutputOptions, chunks_count) == 16, "stored layout");
static_assert(offsetof(ZHE_FlatFileOutputOptions, frame_threading_mode) == 24, "stored layout");
static_assert(offsetof(ZHE_FlatFileOutputOptions, reserved_flag_32) == 32, "stored layout");
static_assert(offsetof(ZHE_FlatFileOutputOptions, reserved_44) == 44, "stored layout");

void InitOptions(ZHE_FlatFileOutputOptions* options);
void InflateOptions(ZHE_FlatFileOutputOptions* options);
void FlattenOptions(ZHE_FlatFileOutputOptions* options);
// Copies a record that carries the magic; anything else is refused and dst left as it was.
void CopyOptions(ZHE_FlatFileOutputOptions* dst, const ZHE_FlatFileOutputOptions* src);
// True when `size` bytes at `bytes` can be read as a record: big enough and with the magic.
bool ZHE_IsOptionsRecord(const void* bytes, uint64_t size);

const char* codec_enum_to_str_ui(DialogCodec codec);
const char* lossy_qual_to_str_ui(int quality);
AEIO_SupportedDepthFlags ZHE_DepthFlagsForCodec(DialogCodec codec);

A_Err My_InitOutputSpec(AEIO_InData* basic_dataP, AEIO_OutSpecH outH, A_Boolean* user_interacted);
A_Err My_GetFlatOutputOptions(AEIO_InData* basic_dataP, AEIO_OutSpecH outH,
                              AEIO_Handle* flat_optionsPH);
A_Err My_DisposeOutputOptions(AEIO_InData* basic_dataP, void* optionsPV);
A_Err My_GetOutputInfo(AEIO_InData* basic_dataP, AEIO_OutSpecH outH, AEIO_Verbiage* verbiageP);
A_Err My_GetDepths(AEIO_InData* basic_dataP, AEIO_OutSpecH outH, AEIO_SupportedDepthFlags* which);
A_Err My_OutputInfoChanged(AEIO_InData* basic_dataP, AEIO_OutSpecH outH);
