// The render callbacks: start a movie for an output, add its frames and sound, finish it.
#pragma once

#include <stddef.h>

#include "platform/ae_sdk/AE_IO.h"

// Host error numbers of the render callbacks.
enum : A_Err {
  ZHE_Err_AddFailed = 9988,      // a frame or an audio chunk could not be handed over
  ZHE_Err_NotImplemented = 9992,
  ZHE_Err_StartFailed = 9995,    // the render did not start
  ZHE_Err_NoPath = 9996,         // no usable output path
  ZHE_Err_EndFailed = 9997       // the movie could not be finished
};

A_Err My_StartAdding(AEIO_InData* basic_dataP, AEIO_OutSpecH outH, A_long flags);
A_Err My_AddFrame(AEIO_InData* basic_dataP, AEIO_OutSpecH outH, A_long frame_index, A_long frames,
                  const PF_EffectWorld* wP, const A_LPoint* origin0, A_Boolean was_compressed,
                  AEIO_InterruptFuncs* inter0);
A_Err My_AddSoundChunk(AEIO_InData* basic_dataP, AEIO_OutSpecH outH, const A_Time* start,
                       A_u_long num_samplesLu, const void* dataPV);
A_Err My_EndAdding(AEIO_InData* basic_dataP, AEIO_OutSpecH outH, A_long flags);

// A new zero-terminated UTF-8 copy of a zero-terminated UTF-16 path (release with delete[]);
// null on failure. Unpaired surrogates become '?'.
char* utf16_path_to_c_str(const A_UTF16Char* path);

// Copies `text` into `buffer` of `size` bytes as plain text, cut at a character boundary when
// too long, always terminated.
void ZHE_CopyReportText(char* buffer, size_t size, const char* text);
