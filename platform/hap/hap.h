// Hap frame library: packs one or two GPU block textures into a Hap frame (optionally Snappy-
// compressed in chunks) and reads such frames back. Frames are treated as untrusted input.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Texture formats (OpenGL internal-format numbers; 0x01 for scaled YCoCg in DXT5).
enum HapTextureFormat {
  HapTextureFormat_RGB_DXT1 = 0x83F0,
  HapTextureFormat_RGBA_DXT5 = 0x83F3,
  HapTextureFormat_YCoCg_DXT5 = 0x01,
  HapTextureFormat_A_RGTC1 = 0x8DBB,
  HapTextureFormat_RGBA_BPTC_UNORM = 0x8E8C
};

// Second-stage compressor of a texture.
enum HapCompressor { HapCompressorNone = 0, HapCompressorSnappy = 1 };

enum HapResult {
  HapResult_No_Error = 0,
  HapResult_Bad_Arguments = 1,
  HapResult_Buffer_Too_Small = 2,
  HapResult_Bad_Frame = 3,
  HapResult_Internal_Error = 4
};

// Decodes chunk `index` of the texture; safe to call for different indices at the same time.
typedef void (*HapDecodeWorkFunction)(void* p, unsigned int index);

// Must call function(p, i) exactly once for every i in [0, count), on any threads, and return
// only when every call has returned. `info` is the value given to HapDecode.
typedef void (*HapDecodeCallback)(HapDecodeWorkFunction function, void* p, unsigned int count,
                                  void* info);

// Upper bound of the bytes HapEncode writes for `count` (1 or 2) textures of these byte lengths,
// formats and chunk counts, with either compressor. 0 when the arguments are invalid (no texture,
// more than two, a zero chunk count, a null array, an unknown format).
uint64_t HapMaxEncodedLength(unsigned int count, const uint64_t* lengths,
                             const unsigned int* textureFormats, const unsigned int* chunkCounts);

// Writes one complete Hap frame holding `count` textures (a multiple-images section when count
// is 2) into outputBuffer. Each length must be a non-zero whole number of blocks of its format;
// compressors are HapCompressor values. *outputBufferBytesUsed receives the bytes written
// (0 on failure). Returns a HapResult.
unsigned int HapEncode(unsigned int count, const void* const* inputBuffers,
                       const uint64_t* inputBuffersBytes, const unsigned int* textureFormats,
                       const unsigned int* compressors, const unsigned int* chunkCounts,
                       void* outputBuffer, uint64_t outputBufferBytes,
                       uint64_t* outputBufferBytesUsed);

// Number of textures in the frame (1, or the textures of a multiple-images section).
unsigned int HapGetFrameTextureCount(const void* inputBuffer, uint64_t inputBufferBytes,
                                     int* outputTextureCount);

// Number of second-stage chunks of texture `index` (1 for a simple section).
unsigned int HapGetFrameTextureChunkCount(const void* inputBuffer, uint64_t inputBufferBytes,
                                          unsigned int index, int* chunkCount);

// Texture format (a HapTextureFormat) of texture `index`.
unsigned int HapGetFrameTextureFormat(const void* inputBuffer, uint64_t inputBufferBytes,
                                      unsigned int index, unsigned int* outputBufferTextureFormat);

// Decodes texture `index` into outputBuffer. Chunks are decoded through `callback` (in order on
// the calling thread when it is null). The decoded size is checked against outputBufferBytes
// before anything is written. *outputBufferBytesUsed receives the decoded size and
// *outputBufferTextureFormat the texture's format (either may be null). Returns a HapResult.
unsigned int HapDecode(const void* inputBuffer, uint64_t inputBufferBytes, unsigned int index,
                       HapDecodeCallback callback, void* info, void* outputBuffer,
                       uint64_t outputBufferBytes, uint64_t* outputBufferBytesUsed,
                       unsigned int* outputBufferTextureFormat);

#ifdef __cplusplus
}
#endif
