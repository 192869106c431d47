// The frame encoder: turns one packed source frame into one Hap frame. The hand-over runs on the
// submitting thread, the processing on the slot's worker thread; the two never overlap.
#pragma once

#include "HAP/DXT_Frame.h"
#include "HAP/HAP_Frame.h"
#include "dxtenc/dxtenc.h"
#include "utils/fast_zcpy.h"

struct hap_enc_cpu {
  unsigned int width;
  unsigned int height;
  bool zero_copy;
  HAPCodec codec;
  HapCompressor compressor;
  unsigned int chunk_count;  // 1..64
  unsigned char quality;     // 1 Fast, 2 Normal, 3 Slow
  unsigned char* texture_buffer;  // 32-byte aligned, owned; null until the main context is opened
  unsigned long long texture_buffer_size;
  DXT_Frame texture0;
  DXT_Frame texture1;  // Hap Q Alpha only: the RGTC1 alpha texture behind texture 0
  HAP_Frame output;
  DxtEncodeurContext contexts[3];
  bool deferred;
  int simd_flags;
  unsigned char* planes[4];
  unsigned long long plane_sizes[4];  // for a private copy, the capacity of its buffer
  long strides[4];
  Fast_Zcpy_Context copy_table;
  unsigned char context_index;
  // Pixel format each context was opened with (-1 while closed), to check a frame's stride.
  int context_pix_fmt[3];
};

// Null when width or height is 0 (after printing a line) or when the record cannot be allocated.
// Throws what init_hap_frame throws.
hap_enc_cpu* hap_enc_cpu_create(unsigned short width, unsigned short height,
                                unsigned short chunk_count, HAPCodec codec, unsigned char quality,
                                bool deferred, int simd_flags, bool zero_copy);
void hap_enc_cpu_delete(hap_enc_cpu* enc);

// Opens context 0 and allocates the texture buffer. Throws std::runtime_error or std::bad_alloc.
void hap_enc_cpu_init_main_enc(hap_enc_cpu* enc, DxtEnc_PixFmt pix_fmt, unsigned short depth,
                               DxtEncPaddingMode padding, unsigned int thread_count);
// Opens context 1 or 2, which writes into the main context's texture buffer.
void hap_enc_cpu_init_supp_enc(hap_enc_cpu* enc, DxtEnc_PixFmt pix_fmt, unsigned short depth,
                               DxtEncPaddingMode padding, unsigned int thread_count,
                               unsigned char index);

// Deferred: copies the frame (stride x height bytes); immediate: compresses it at once.
// Throws on a context that is not open, a stride that cannot hold a row, or a frame too large.
void hap_enc_cpu_add_packed_buffer(hap_enc_cpu* enc, const unsigned char* frame, long stride,
                                   unsigned char index);
// Deferred, with a private copy: makes the copy buffer hold a frame of this stride and touches
// each of its pages, so the hand-over copies into memory the system already gave. Safe to run on
// another thread while nothing else uses the record; a failed allocation is left for the
// hand-over to report. Returns at once in any other mode.
void hap_enc_cpu_prepare_copy(hap_enc_cpu* enc, long stride) noexcept;
// The worker's body: compresses (deferred) and packs the Hap frame. May throw.
void hap_enc_cpu_process(hap_enc_cpu* enc);
// The last packed frame (size 0 before any processing); the buffer stays owned by the record.
void hap_enc_cpu_get_hap_frame(hap_enc_cpu* enc, unsigned char** data, unsigned int* size);
void hap_enc_cpu_add_planar_buffer_zc(hap_enc_cpu* enc, const unsigned char** planes,
                                      const long* strides, unsigned char index);
