// Hap frames: the record of one encoded Hap frame, its worst-case sizing, the packing of one or
// two texture frames into it, and the reading side (loading, codec recognition, decoding).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "HAP/DXT_Frame.h"
#include "platform/hap/hap.h"

struct Buffer;

// Hap variant.
enum HAPCodec : uint32_t {
  HAP_CODEC_HAP = 0,         // DXT1
  HAP_CODEC_HAPA = 1,        // DXT5
  HAP_CODEC_HAPQ = 2,        // scaled YCoCg DXT5
  HAP_CODEC_HAPQA = 3,       // scaled YCoCg DXT5 + RGTC1 alpha (two textures)
  HAP_CODEC_ALPHA_ONLY = 4,  // RGTC1
  HAP_CODEC_BC7 = 5          // BC7
};

struct HAP_Frame {
  uint32_t width;
  uint32_t height;
  unsigned char* data;  // owned when init_hap_frame or the file loader allocated it
  uint64_t size;        // capacity of data
  uint64_t used;        // bytes of the last encoded frame
  uint8_t texture_count;
  uint32_t chunk_count_tex1;
  uint32_t chunk_count_tex2;
  HAPCodec codec;
};

// Packing.
uint32_t get_max_hap_frame_length(unsigned int width, unsigned int height, HAPCodec codec,
                                  unsigned int chunks);
void init_hap_frame(HAP_Frame* frame, unsigned int width, unsigned int height, HAPCodec codec,
                    unsigned int chunks);
void clear_hap_frame(HAP_Frame* frame);
// Releases data the record allocated; a borrowed data pointer is only forgotten.
void delete_hap_frame(HAP_Frame* frame);
void encode_hap_frame_mono_thread(HAP_Frame* frame, const DXT_Frame* tex1, const DXT_Frame* tex2,
                                  unsigned int chunks, HapCompressor compressor);
void encode_hap_frame_mono_thread_from_raw_buf(HAP_Frame* frame, const unsigned char* srcText1,
                                               const unsigned char* srcText2,
                                               unsigned int tex1_length, unsigned int tex2_length,
                                               unsigned int chunks, HapCompressor compressor);
std::string hap_error_to_string(unsigned int code);
std::string hap_codec_to_string(HAPCodec codec);

// Loading.
void load_hap_frame_from_file_obj(HAP_Frame* frame, unsigned int width, unsigned int height,
                                  FILE* file, uint64_t offset, uint32_t length);
void load_hap_frame_from_buffer(HAP_Frame* frame, unsigned int width, unsigned int height,
                                unsigned char* data, uint32_t length);
void load_hap_frame_from_buffer_obj(HAP_Frame* frame, unsigned int width, unsigned int height,
                                    Buffer* buf);
void set_hap_frame_from_buffer(HAP_Frame* frame, Buffer* buf, unsigned int width,
                               unsigned int height, HAPCodec codec, unsigned int chunks);
void set_codec_for_hap_frame(HAP_Frame* frame);

// Mapping and printing.
void get_dxt_codec_from_hap_codec(HAPCodec codec, DXT_Codec* first, DXT_Codec* second);
void print_hap_frame_data(const HAP_Frame* frame);

// Decoding one texture into out (whose data and length the caller sets); returns bytes decoded.
uint64_t decode_hap_frame_mono_thread_for_texture(const HAP_Frame* frame, DXT_Frame* out,
                                                  uint8_t texture_index);
uint64_t decode_hap_frame_multi_thread_for_texture(const HAP_Frame* frame, DXT_Frame* out,
                                                   uint8_t texture_index);
void HapDecodeCallback_MonoThread(HapDecodeWorkFunction function, void* p, unsigned int count,
                                  void* info);
void HapDecodeCallback_MultiThread(HapDecodeWorkFunction function, void* p, unsigned int count,
                                   void* info);
