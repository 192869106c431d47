// Hap frames: sizing, packing through the Hap frame library, loading and decoding.
#include "HAP/HAP_Frame.h"

#include <algorithm>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "HAP/hap_internal.h"
#include "platform/dispatch.h"
#include "utils/buffer.h"
#include "utils/file_io.h"

namespace {

// Sizes, fills, loads and decodes Hap frames, leaving the packed format itself to the Hap library.
// For writing, a frame gets a buffer from init_hap_frame or set_hap_frame_from_buffer, and the
// encode functions pack one or two block textures into it and record the length in used. For
// reading, the load functions attach the bytes, then set_codec_for_hap_frame asks the library for
// texture count, formats and chunks. Decoding relies on that texture count, and library failures
// become exceptions.
const char* const kModule = "HAP/HAP_Frame";

// Textures of each variant: block format and the library's texture-format number.
struct TextureKind {
  DXT_Codec dxt;
  unsigned format;
};

// Returns how many textures the variant has and fills that many entries; kinds[1] stays unset for
// a count of 1, so callers must not read it then. For HAPQA the colour texture comes first and the
// alpha texture second, the order set_codec_for_hap_frame expects when reading.
unsigned texture_kinds(HAPCodec codec, TextureKind kinds[2]) {
  switch (codec) {
    case HAP_CODEC_HAP: kinds[0] = {DXT_CODEC_DXT1, HapTextureFormat_RGB_DXT1}; return 1;
    case HAP_CODEC_HAPA: kinds[0] = {DXT_CODEC_DXT5, HapTextureFormat_RGBA_DXT5}; return 1;
    case HAP_CODEC_HAPQ: kinds[0] = {DXT_CODEC_DXT5, HapTextureFormat_YCoCg_DXT5}; return 1;
    case HAP_CODEC_HAPQA:
      kinds[0] = {DXT_CODEC_DXT5, HapTextureFormat_YCoCg_DXT5};
      kinds[1] = {DXT_CODEC_RGTC1, HapTextureFormat_A_RGTC1};
      return 2;
    case HAP_CODEC_ALPHA_ONLY: kinds[0] = {DXT_CODEC_RGTC1, HapTextureFormat_A_RGTC1}; return 1;
    case HAP_CODEC_BC7: kinds[0] = {DXT_CODEC_BC7, HapTextureFormat_RGBA_BPTC_UNORM}; return 1;
  }
  throw std::runtime_error("Unknown codec");
}

[[noreturn]] void throw_hap_result(unsigned result) {
  throw std::runtime_error(hap_error_to_string(result));
}

}  // namespace

std::string hap_error_to_string(unsigned int code) {
  switch (code) {
    case HapResult_No_Error: return "HapResult_No_Error";
    case HapResult_Bad_Arguments: return "HapResult_Bad_Arguments";
    case HapResult_Buffer_Too_Small: return "HapResult_Buffer_Too_Small";
    case HapResult_Bad_Frame: return "HapResult_Bad_Frame";
    case HapResult_Internal_Error: return "HapResult_Internal_Error";
  }
  return "HapResult : Error unknown";
}

std::string hap_codec_to_string(HAPCodec codec) {
  switch (codec) {
    case HAP_CODEC_HAP: return "HAP";
    case HAP_CODEC_HAPA: return "HAPA";
    case HAP_CODEC_HAPQ: return "HAPQ";
    case HAP_CODEC_HAPQA: return "HAPQA";
    case HAP_CODEC_ALPHA_ONLY: return "HAPAlpha Only";
    case HAP_CODEC_BC7: return "HAPBC7";
  }
  return "Unknown";
}

// Texture lengths are taken in 64 bits so that a huge picture cannot wrap to a small bound.
uint32_t get_max_hap_frame_length(unsigned int width, unsigned int height, HAPCodec codec,
                                  unsigned int chunks) {
  TextureKind kinds[2];
  const unsigned count = texture_kinds(codec, kinds);
  uint64_t lengths[2] = {0, 0};
  unsigned formats[2] = {0, 0}, chunk_counts[2] = {chunks, chunks};
  for (unsigned i = 0; i < count; ++i) {
    lengths[i] = get_dxt_data_length_64(width, height, kinds[i].dxt);
    formats[i] = kinds[i].format;
  }
  // This is an upper bound for sizing buffers, not the length of a packed frame, which is known
  // once HapEncode has run.
  const uint64_t bound = HapMaxEncodedLength(count, lengths, formats, chunk_counts);
  if (bound > UINT32_MAX) throw std::runtime_error("Data size hap frame > UINT32_MAX");
  return uint32_t(bound);
}

// Allocates for the worst case: size is the room available, and used stays 0 until an encode
// succeeds. The bound is computed before the allocation, so a throw for the size leaves no new
// storage. Earlier data is overwritten without release.
void init_hap_frame(HAP_Frame* frame, unsigned int width, unsigned int height, HAPCodec codec,
                    unsigned int chunks) {
  frame->width = width;
  frame->height = height;
  frame->codec = codec;
  frame->texture_count = codec == HAP_CODEC_HAPQA ? 2 : 1;
  const uint32_t size = get_max_hap_frame_length(width, height, codec, chunks);
  frame->data = zhap_alloc_owned(size);
  frame->size = size;
  frame->used = 0;
  frame->chunk_count_tex1 = chunks;
  frame->chunk_count_tex2 = chunks;
}

// Resets the record without releasing data, so owned storage has to go through delete_hap_frame
// first.
void clear_hap_frame(HAP_Frame* frame) {
  frame->width = 0;
  frame->height = 0;
  frame->data = nullptr;
  frame->size = 0;
  frame->used = 0;
  frame->texture_count = 0;
  frame->chunk_count_tex1 = 0;
  frame->chunk_count_tex2 = 0;
  frame->codec = HAP_CODEC_HAP;
}

void delete_hap_frame(HAP_Frame* frame) {
  if (!frame || !frame->data) return;
  zhap_release_owned(frame->data);
  frame->data = nullptr;
}

void encode_hap_frame_mono_thread(HAP_Frame* frame, const DXT_Frame* tex1, const DXT_Frame* tex2,
                                  unsigned int chunks, HapCompressor compressor) {
  // A missing texture becomes a null pointer with length 0, and the raw-buffer function decides
  // whether that will do: the second may be missing except for HAPQA. Lengths are compared in 64
  // bits first, since the casts below would drop their upper half.
  const uint64_t len1 = tex1 ? tex1->length : 0, len2 = tex2 ? tex2->length : 0;
  if (len1 > UINT32_MAX || len2 > UINT32_MAX)
    throw std::runtime_error("Taille dxt frame > UINT32_MAX");
  encode_hap_frame_mono_thread_from_raw_buf(frame, tex1 ? tex1->data : nullptr,
                                            tex2 ? tex2->data : nullptr, uint32_t(len1),
                                            uint32_t(len2), chunks, compressor);
}

// Packs into frame->data, which must already be attached, with size as the limit given to the
// library. The codec picks the formats, and both textures share one compressor and one chunk
// count.
void encode_hap_frame_mono_thread_from_raw_buf(HAP_Frame* frame, const unsigned char* srcText1,
                                               const unsigned char* srcText2,
                                               unsigned int tex1_length, unsigned int tex2_length,
                                               unsigned int chunks, HapCompressor compressor) {
  ZHAP_ASSERT(kModule, chunks != 0);
  ZHAP_ASSERT(kModule, tex1_length > 0);
  ZHAP_ASSERT(kModule, srcText1 != NULL);
  TextureKind kinds[2];
  const unsigned count = texture_kinds(frame->codec, kinds);
  const void* buffers[2] = {srcText1, nullptr};
  uint64_t lengths[2] = {tex1_length, 0};
  unsigned formats[2] = {kinds[0].format, 0};
  unsigned compressors[2] = {unsigned(compressor), unsigned(compressor)};
  unsigned chunk_counts[2] = {chunks, chunks};
  if (count == 2) {
    if (!srcText2) throw std::runtime_error("HAPQA : Dxt Buffer 2 == NULL");
    buffers[1] = srcText2;
    lengths[1] = tex2_length;
    formats[1] = kinds[1].format;
  }
  // The record's texture count, not the codec, says how many entries go in (init_hap_frame
  // keeps both consistent); the library refuses a count or an entry that makes no frame.
  uint64_t written = 0;
  const unsigned r = HapEncode(frame->texture_count, buffers, lengths, formats, compressors,
                               chunk_counts, frame->data, std::min<uint64_t>(frame->size, UINT32_MAX),
                               &written);
  // A failed packing holds no frame: nothing of the buffer may be written out as one.
  frame->used = r == HapResult_No_Error ? written : 0;
  // used is already 0 at this point, so a caller that catches the exception sees an empty frame.
  if (r != HapResult_No_Error) {
    const std::string name = hap_error_to_string(r);
    std::cout << "ERROR : " << name << std::endl;
    throw std::runtime_error(name);
  }
}

// ---------------------------------------------------------------------------------------------
// Loading

void load_hap_frame_from_file_obj(HAP_Frame* frame, unsigned int width, unsigned int height,
                                  FILE* file, uint64_t offset, uint32_t length) {
  frame->width = width;
  frame->height = height;
  // The frame owns this copy. It is attached before the parse, so delete_hap_frame can still
  // release it if set_codec_for_hap_frame throws.
  frame->data = zhap_alloc_owned(length);
  frame->size = length;
  frame->used = length;
  read_buffer_from_file_obj(file, frame->data, offset, length);
  set_codec_for_hap_frame(frame);
}

// Borrows data instead of copying it, so the bytes must stay alive while the frame is used. Width
// and height are taken as given; set_codec_for_hap_frame does not compare them with the content.
void load_hap_frame_from_buffer(HAP_Frame* frame, unsigned int width, unsigned int height,
                                unsigned char* data, uint32_t length) {
  frame->width = width;
  frame->height = height;
  frame->data = data;
  frame->size = length;
  frame->used = length;
  set_codec_for_hap_frame(frame);
}

void load_hap_frame_from_buffer_obj(HAP_Frame* frame, unsigned int width, unsigned int height,
                                    Buffer* buf) {
  if (!buf) throw std::runtime_error("buf obj est null");
  load_hap_frame_from_buffer(frame, width, height, buf->data, buf->used);
}

// Prepares a borrowed buffer for encoding; nothing is parsed, so codec and chunk count are the
// caller's. size comes from buf->used, which must therefore be set beforehand to the room that may
// be written. get_max_hap_frame_length gives a bound for it.
void set_hap_frame_from_buffer(HAP_Frame* frame, Buffer* buf, unsigned int width,
                               unsigned int height, HAPCodec codec, unsigned int chunks) {
  if (!buf) throw std::runtime_error("buf obj est null");
  frame->width = width;
  frame->height = height;
  frame->codec = codec;
  frame->texture_count = codec == HAP_CODEC_HAPQA ? 2 : 1;
  frame->size = buf->used;
  frame->data = buf->data;
  frame->used = 0;
  frame->chunk_count_tex1 = chunks;
  frame->chunk_count_tex2 = chunks;
}

// Reads the frame's own bytes, so data and size must be set before the call. The codec is written
// last; if a later step throws, the texture count and first chunk count may already have changed.
void set_codec_for_hap_frame(HAP_Frame* frame) {
  const uint64_t length = std::min<uint64_t>(frame->size, UINT32_MAX);
  int textures = 0, chunks = 0;
  unsigned r = HapGetFrameTextureCount(frame->data, length, &textures);
  if (r != HapResult_No_Error) throw_hap_result(r);
  r = HapGetFrameTextureChunkCount(frame->data, length, 0, &chunks);
  if (r != HapResult_No_Error) throw_hap_result(r);
  frame->chunk_count_tex1 = unsigned(chunks);
  // The clamp keeps a large count from wrapping in 8 bits, where 257 would become 1. Counts other
  // than 1 and 2 are refused below.
  frame->texture_count = uint8_t(std::min(textures, 255));
  unsigned format = 0;
  if (textures == 1) {
    r = HapGetFrameTextureFormat(frame->data, length, 0, &format);
    if (r != HapResult_No_Error) throw_hap_result(r);
    switch (format) {
      case HapTextureFormat_RGB_DXT1: frame->codec = HAP_CODEC_HAP; break;
      case HapTextureFormat_RGBA_DXT5: frame->codec = HAP_CODEC_HAPA; break;
      case HapTextureFormat_YCoCg_DXT5: frame->codec = HAP_CODEC_HAPQ; break;
      case HapTextureFormat_A_RGTC1: frame->codec = HAP_CODEC_ALPHA_ONLY; break;
      case HapTextureFormat_RGBA_BPTC_UNORM: frame->codec = HAP_CODEC_BC7; break;
      default: throw std::runtime_error("Hap Frame format unknown");
    }
  } else if (textures == 2) {
    // Two textures are accepted in one arrangement, YCoCg colour first and RGTC1 alpha second, as
    // texture_kinds lists them for HAPQA.
    r = HapGetFrameTextureFormat(frame->data, length, 0, &format);
    if (r != HapResult_No_Error) throw_hap_result(r);
    if (format != HapTextureFormat_YCoCg_DXT5)
      throw std::runtime_error("First tex (of two) not YcoCg DXT5");
    r = HapGetFrameTextureFormat(frame->data, length, 1, &format);
    if (r != HapResult_No_Error) throw_hap_result(r);
    if (format != HapTextureFormat_A_RGTC1)
      throw std::runtime_error("Second tex (of two) not RGTC1");
    r = HapGetFrameTextureChunkCount(frame->data, length, 1, &chunks);
    if (r != HapResult_No_Error) throw_hap_result(r);
    frame->chunk_count_tex2 = unsigned(chunks);
    frame->codec = HAP_CODEC_HAPQA;
  } else {
    throw std::runtime_error("Invalid texture count");
  }
}

// ---------------------------------------------------------------------------------------------
// Mapping and printing

void get_dxt_codec_from_hap_codec(HAPCodec codec, DXT_Codec* first, DXT_Codec* second) {
  if (codec > HAP_CODEC_BC7) throw std::runtime_error("Invalid codec");
  TextureKind kinds[2];
  const unsigned count = texture_kinds(codec, kinds);
  *first = kinds[0].dxt;
  // second may be null for single-texture variants and is not written for them; HAPQA requires it.
  // first has already been written when a missing second throws.
  if (count == 2) {
    if (!second) throw std::runtime_error("Hapqa : sec text == NULL");
    *second = kinds[1].dxt;
  }
}

void print_hap_frame_data(const HAP_Frame* frame) {
  const char* name = "Codec invalide";
  switch (frame->codec) {
    case HAP_CODEC_HAP: name = "HAP"; break;
    case HAP_CODEC_HAPA: name = "HAPA"; break;
    case HAP_CODEC_HAPQ: name = "HAPQ"; break;
    case HAP_CODEC_HAPQA: name = "HAPQA"; break;
    case HAP_CODEC_ALPHA_ONLY: name = "HAPAlphaOnly"; break;
    case HAP_CODEC_BC7: name = "HAPBC7"; break;
  }
  std::cout << "Hap Frame. Resolution : " << frame->width << " x " << frame->height
            << " ; Codec : " << name << " ; Chunk count : " << frame->chunk_count_tex1;
  if (frame->texture_count != 1) std::cout << " ; " << frame->chunk_count_tex2;
  std::cout << " ; Data size : " << frame->size << " ; Length used data : " << frame->used
            << std::endl;
}

// ---------------------------------------------------------------------------------------------
// Decoding

void HapDecodeCallback_MonoThread(HapDecodeWorkFunction function, void* p, unsigned int count,
                                  void*) {
  // The items run one after another on the calling thread, so the work is complete on return.
  for (unsigned int i = 0; i < count; ++i) function(p, i);
}

void HapDecodeCallback_MultiThread(HapDecodeWorkFunction function, void* p, unsigned int count,
                                   void*) {
  // dispatch_apply returns after the last iteration has finished, which HapDecode needs because it
  // goes on to use the results. Iterations may run at the same time and share p; the index tells
  // them apart.
  dispatch_apply(count, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0),
                 [function, p](size_t i) { function(p, unsigned(i)); });
}

namespace {

// out must come with its data and the exact length of the texture, for example 1036800 bytes for
// 1920x1080 in DXT1. For HAPQA, index 0 is the colour texture and index 1 the alpha.
uint64_t decode_texture(const HAP_Frame* frame, DXT_Frame* out, uint8_t texture_index,
                        HapDecodeCallback callback, const char* size_message) {
  if (texture_index >= frame->texture_count) {
    std::cout << "Texture count : " << unsigned(frame->texture_count)
              << ". NumTexture : " << unsigned(texture_index) << std::endl;
    throw std::runtime_error("Invalid texture count");
  }
  uint64_t used = 0;
  unsigned format = 0;
  const unsigned r =
      HapDecode(frame->data, std::min<uint64_t>(frame->size, UINT32_MAX), texture_index, callback,
                nullptr, out->data, std::min<uint64_t>(out->length, UINT32_MAX), &used, &format);
  if (r != HapResult_No_Error) throw_hap_result(r);
  // The lengths must be equal: a shorter result means that out was sized for a different picture
  // or block format. out->data may already have been written by then.
  if (used != out->length) throw std::runtime_error(size_message);
  return used;
}

}  // namespace

uint64_t decode_hap_frame_mono_thread_for_texture(const HAP_Frame* frame, DXT_Frame* out,
                                                  uint8_t texture_index) {
  return decode_texture(frame, out, texture_index, HapDecodeCallback_MonoThread,
                        "Nb bytes decode != nb bytes dxt");
}

// Has the same preconditions and result as the mono-thread function, but spreads the chunks over
// the global queue. The call still blocks until the texture is decoded.
uint64_t decode_hap_frame_multi_thread_for_texture(const HAP_Frame* frame, DXT_Frame* out,
                                                   uint8_t texture_index) {
  return decode_texture(frame, out, texture_index, HapDecodeCallback_MultiThread,
                        "Nb byte decode != nb bytes dxt");
}
