// The frame encoder: hand-over on the submitting thread, compression and packing on the worker.
#include "encoder/hap_enc_cpu.h"

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

namespace {

// Creation writes this value into the three contexts, but the checks here do not read it. Whether
// a context is open is decided by context_pix_fmt, which stays at -1 until open_context succeeds.
const unsigned kNoPixFmt = 10;  // outside DxtEnc_PixFmt: the context is not opened yet
// A larger request is lowered to this limit, not refused: asking for 200 chunks gives 64.
const unsigned kMaxChunks = 64;
// The private copy gets every SIMD tier the processor has, whatever the texture encoder may use.
const unsigned kCopyFlags = 0xA8;

// Both opening functions call this before they change the record, so an unsupported codec throws
// while the earlier state is intact. Only depths 24 and 48 count as opaque; with 32, codec 4
// selects texture codec 3 instead of 2.
void get_dxt_codec_and_opaque_mode(HAPCodec codec, unsigned short depth, DxtEncCodec* dxt_codec,
                                   unsigned char* opaque) {
  const bool is_opaque = depth == 24 || depth == 48;
  *opaque = is_opaque ? 1 : 0;
  switch (static_cast<unsigned>(codec)) {
    case 0: *dxt_codec = static_cast<DxtEncCodec>(0); break;  // Hap: DXT1
    case 1: *dxt_codec = static_cast<DxtEncCodec>(1); break;  // Hap Alpha: DXT5
    case 2: *dxt_codec = static_cast<DxtEncCodec>(4); break;  // Hap Q: scaled YCoCg-DXT5
    case 3: *dxt_codec = static_cast<DxtEncCodec>(5); break;  // Hap Q Alpha: + RGTC1 alpha
    case 4:  // Hap Alpha-Only: the luma of an opaque source, else its alpha
      *dxt_codec = static_cast<DxtEncCodec>(is_opaque ? 2 : 3);
      break;
    case 5: *dxt_codec = static_cast<DxtEncCodec>(6); break;  // Hap R: BC7
    default: throw std::runtime_error("Unsupported HAP Codec");
  }
}

// Counts the 4-pixel blocks along one side. A partial block is rounded up, except in padding mode
// 3, which drops it: 1082 pixels give 271 blocks, or 270 in mode 3. A side below 4 pixels gives 0
// in that mode, and checked_texture_size then refuses the texture.
unsigned long long blocks_for(unsigned n, DxtEncPaddingMode padding) {
  unsigned long long b = n / 4;
  if (n % 4 != 0 && static_cast<unsigned>(padding) != 3) ++b;
  return b;
}

// The texture size in 64 bits, to catch a 32-bit size that wrapped.
unsigned long long texture_size_64(unsigned w, unsigned h, unsigned dxt_codec,
                                   DxtEncPaddingMode padding) {
  // Indexed by the texture codec number. Entry 5 is the sum of entries 4 and 3 (16 + 8), so the
  // two textures of that codec fill one buffer without a gap.
  static const unsigned bytes_per_block[7] = {8, 16, 8, 8, 16, 24, 16};
  const unsigned bpb = dxt_codec < 7 ? bytes_per_block[dxt_codec] : 24;
  return blocks_for(w, padding) * blocks_for(h, padding) * bpb;
}

// Refuses a size on which the encoder's function and the 64-bit product disagree. At 65535 x 65535
// with 24 bytes per block, 16384 x 16384 x 24 is 6442450944, more than 32 bits hold. The LONG_MAX
// limit keeps the later cast to long exact.
unsigned long long checked_texture_size(unsigned w, unsigned h, unsigned dxt_codec,
                                        DxtEncPaddingMode padding) {
  const unsigned long long size64 = texture_size_64(w, h, dxt_codec, padding);
  const unsigned long long size = get_dxt_buffer_size(static_cast<unsigned short>(w),
                                                      static_cast<unsigned short>(h),
                                                      static_cast<DxtEncCodec>(dxt_codec), padding);
  if (size != size64 || size64 == 0 || size64 > static_cast<unsigned long long>(LONG_MAX))
    throw std::runtime_error("Texture buffer size out of range : " + std::to_string(size64));
  return size64;
}

// Bytes per pixel of the packed source formats (0 for a planar or unknown one).
unsigned packed_bytes_per_pixel(int pix_fmt) {
  // The hand-over multiplies this by the width to get the shortest stride it accepts: 1920 pixels
  // in format 4 need 1920 x 8 = 15360 bytes.
  if (pix_fmt >= 0 && pix_fmt <= 3) return 4;
  if (pix_fmt >= 4 && pix_fmt <= 6) return 8;
  if (pix_fmt == 7) return 16;
  return 0;
}

// The stored format goes to -1 first and gets its real value last. A context whose opening fails,
// even one that was open before, is therefore refused by hap_enc_cpu_add_packed_buffer.
void open_context(hap_enc_cpu* enc, unsigned index, DxtEnc_PixFmt pix_fmt, unsigned short depth,
                  DxtEncPaddingMode padding, unsigned int thread_count, const char* error) {
  DxtEncCodec dxt_codec;
  unsigned char opaque;
  get_dxt_codec_and_opaque_mode(enc->codec, depth, &dxt_codec, &opaque);
  DxtEncodeurContext* ctx = &enc->contexts[index];
  enc->context_pix_fmt[index] = -1;
  ctx->opaque = opaque;  // read while the context is opened
  // In deferred mode the caller's thread count is ignored and the context gets one thread.
  const unsigned threads = enc->deferred ? 1 : thread_count;
  if (dxtenc_init_context(ctx, static_cast<unsigned short>(enc->width),
                          static_cast<unsigned short>(enc->height), dxt_codec, enc->quality, 0,
                          pix_fmt, padding, threads, static_cast<unsigned>(enc->simd_flags)) != 0)
    throw std::runtime_error(error);
  enc->context_pix_fmt[index] = static_cast<int>(pix_fmt);
}

}  // namespace

hap_enc_cpu* hap_enc_cpu_create(unsigned short width, unsigned short height,
                                unsigned short chunk_count, HAPCodec codec, unsigned char quality,
                                bool deferred, int simd_flags, bool zero_copy) {
  if (width == 0 || height == 0) {
    printf("ERR : dim invalide\n");
    return nullptr;
  }
  // The parentheses zero the record, so buffer pointers start null and capacities start at 0. The
  // first allocation and the checks for a missing texture buffer depend on this.
  hap_enc_cpu* enc = new (std::nothrow) hap_enc_cpu();
  if (!enc) return nullptr;
  enc->width = width;
  enc->height = height;
  enc->zero_copy = zero_copy;
  enc->codec = codec;
  enc->quality = quality;
  enc->deferred = deferred;
  enc->simd_flags = simd_flags;
  enc->compressor = HapCompressorSnappy;
  enc->chunk_count = chunk_count;
  // Zero chunks selects no compression, yet the frame still needs one chunk, which keeps
  // chunk_count within 1 to 64.
  if (chunk_count == 0) {
    enc->compressor = HapCompressorNone;
    enc->chunk_count = 1;
  } else if (chunk_count > kMaxChunks) {
    enc->chunk_count = kMaxChunks;
  }
  enc->context_index = 0;
  for (int i = 0; i < 3; ++i) {
    enc->contexts[i].pix_fmt = static_cast<DxtEnc_PixFmt>(kNoPixFmt);
    enc->context_pix_fmt[i] = -1;
  }
  if (!zero_copy) fast_zcpy_init_context(&enc->copy_table, kCopyFlags);
  // No texture buffer or plane copy exists yet, so only the record is deleted before the exception
  // goes on to the caller.
  try {
    init_hap_frame(&enc->output, width, height, codec, enc->chunk_count);
  } catch (...) {
    delete enc;
    throw;
  }
  return enc;
}

void hap_enc_cpu_delete(hap_enc_cpu* enc) {
  if (!enc) return;
  delete_hap_frame(&enc->output);
  free_aligned_dst(reinterpret_cast<char**>(&enc->texture_buffer));
  // In zero-copy mode the planes point at the caller's frames, which the record does not own, so
  // they must not be freed here.
  if (!enc->zero_copy)
    for (int i = 0; i < 4; ++i) free_aligned_dst(reinterpret_cast<char**>(&enc->planes[i]));
  delete enc;
}

// The sizes are computed and checked before anything is released, so a refused size leaves the
// previous buffer in place.
void hap_enc_cpu_init_main_enc(hap_enc_cpu* enc, DxtEnc_PixFmt pix_fmt, unsigned short depth,
                               DxtEncPaddingMode padding, unsigned int thread_count) {
  if (!enc) return;
  DxtEncCodec dxt_codec;
  unsigned char opaque;
  get_dxt_codec_and_opaque_mode(enc->codec, depth, &dxt_codec, &opaque);
  const unsigned c = static_cast<unsigned>(dxt_codec);
  const unsigned long long total = checked_texture_size(enc->width, enc->height, c, padding);
  unsigned long long length0 = total, length1 = 0;
  // For 1920 x 1080 there are 480 x 270 = 129600 blocks: 2073600 bytes for the first texture and
  // 1036800 for the alpha, together the 3110400 bytes of total.
  if (c == 5) {  // YCoCg-DXT5 texture, then the RGTC1 alpha texture right behind it
    length0 = checked_texture_size(enc->width, enc->height, 4, padding);
    length1 = checked_texture_size(enc->width, enc->height, 3, padding);
  }
  // A second opening replaces the buffer: release the old one first.
  free_aligned_dst(reinterpret_cast<char**>(&enc->texture_buffer));
  // Cleared before the allocation, so that if it throws, the textures do not keep pointing into
  // released memory.
  enc->texture_buffer_size = 0;
  enc->texture0.data = nullptr;
  enc->texture1.data = nullptr;
  char* buffer = nullptr;
  if (alloc_aligned_dst(&buffer, 0, static_cast<long>(total)) != 0) throw std::bad_alloc();
  enc->texture_buffer = reinterpret_cast<unsigned char*>(buffer);
  enc->texture_buffer_size = total;
  enc->texture0.data = enc->texture_buffer;
  enc->texture0.length = length0;
  enc->texture1.length = length1;
  if (c == 5) enc->texture1.data = enc->texture_buffer + length0;
  // Opened last: if this throws, the new buffer stays with the record, but context 0 counts as
  // closed and takes no frames.
  open_context(enc, 0, pix_fmt, depth, padding, thread_count, "Error opening encoder");
}

void hap_enc_cpu_init_supp_enc(hap_enc_cpu* enc, DxtEnc_PixFmt pix_fmt, unsigned short depth,
                               DxtEncPaddingMode padding, unsigned int thread_count,
                               unsigned char index) {
  if (!enc) return;
  DxtEncCodec dxt_codec;
  unsigned char opaque;
  get_dxt_codec_and_opaque_mode(enc->codec, depth, &dxt_codec, &opaque);
  // Index 0 belongs to the main context, which is opened by hap_enc_cpu_init_main_enc because that
  // call also allocates the buffer.
  if (index != 1 && index != 2) throw std::runtime_error("Invalid encoder");
  // It writes into the main context's buffer, which must be large enough for it.
  const unsigned long long size =
      checked_texture_size(enc->width, enc->height, static_cast<unsigned>(dxt_codec), padding);
  // The comparison needs the buffer to exist, so open the main context first.
  if (enc->texture_buffer && size > enc->texture_buffer_size)
    throw std::runtime_error("Error opening encoder 2 : texture larger than the main one");
  open_context(enc, index, pix_fmt, depth, padding, thread_count, "Error opening encoder 2");
}

void hap_enc_cpu_add_packed_buffer(hap_enc_cpu* enc, const unsigned char* frame, long stride,
                                   unsigned char index) {
  if (!enc) return;
  if (index > 2) throw std::runtime_error("Invalid encoder index : " + std::to_string(index));
  if (enc->context_pix_fmt[index] < 0 || !enc->texture_buffer)
    throw std::runtime_error("Encoder " + std::to_string(index) + " is not opened");
  if (!frame) throw std::runtime_error("Null frame");
  // Every row must fit in the stride, else the encoder reads past the frame.
  const unsigned long long row_bytes =
      static_cast<unsigned long long>(enc->width) *
      packed_bytes_per_pixel(enc->context_pix_fmt[index]);
  if (stride <= 0 || static_cast<unsigned long long>(stride) < row_bytes)
    throw std::runtime_error("Invalid frame stride : " + std::to_string(stride));
  // Remembered for hap_enc_cpu_process, which compresses a deferred frame later with this same
  // context.
  enc->context_index = index;

  if (enc->deferred) {
    // Dividing the limit by the height tests the product without computing it, so the
    // multiplication below cannot overflow. The height is at least 1, as creation refuses 0.
    if (static_cast<unsigned long long>(stride) >
        static_cast<unsigned long long>(LONG_MAX) / enc->height)
      throw std::runtime_error("Frame too large : stride " + std::to_string(stride));
    const unsigned long long size = static_cast<unsigned long long>(stride) * enc->height;
    // Only the pointer is kept, so the caller must leave the frame valid and unchanged until
    // hap_enc_cpu_process has finished with it.
    if (enc->zero_copy) {
      enc->planes[0] = const_cast<unsigned char*>(frame);
      enc->plane_sizes[0] = size;
      enc->strides[0] = stride;
      return;
    }
    char* copy = reinterpret_cast<char*>(enc->planes[0]);
    const int failed = alloc_aligned_dst(&copy, static_cast<long>(enc->plane_sizes[0]),
                                         static_cast<long>(size));
    // Stored before the result is tested, so the record holds whatever pointer the call left, even
    // on failure.
    enc->planes[0] = reinterpret_cast<unsigned char*>(copy);
    if (failed) {
      enc->plane_sizes[0] = 0;
      throw std::bad_alloc();
    }
    // The capacity only grows. After a frame of 8294400 bytes, one of 2073600 leaves it at
    // 8294400, and a later large frame fits again.
    if (size > enc->plane_sizes[0]) enc->plane_sizes[0] = size;
    enc->strides[0] = stride;
    // One contiguous copy, row padding included, so the copy keeps the source stride.
    fast_zcpy(&enc->copy_table, enc->planes[0], frame, static_cast<long long>(size));
    return;
  }

  // Immediate mode compresses on the calling thread, straight into the texture buffer.
  // hap_enc_cpu_process then only packs the result.
  unsigned char* planes[4] = {const_cast<unsigned char*>(frame), nullptr, nullptr, nullptr};
  long strides[4] = {stride, 0, 0, 0};
  dxtenc_compress(&enc->contexts[index], enc->texture_buffer, planes, strides);
}

void hap_enc_cpu_prepare_copy(hap_enc_cpu* enc, long stride) noexcept {
  if (!enc || !enc->deferred || enc->zero_copy || stride <= 0 ||
      static_cast<unsigned long long>(stride) >
          static_cast<unsigned long long>(LONG_MAX) / enc->height)
    return;
  const unsigned long long size = static_cast<unsigned long long>(stride) * enc->height;
  // A buffer that is already large enough is left alone, so repeated calls with the same stride
  // cost almost nothing.
  if (size <= enc->plane_sizes[0] && enc->planes[0]) return;
  char* copy = reinterpret_cast<char*>(enc->planes[0]);
  if (alloc_aligned_dst(&copy, static_cast<long>(enc->plane_sizes[0]), static_cast<long>(size))) {
    // Pointer and capacity are reset together, so the hand-over starts from an empty buffer and
    // tries the allocation itself.
    enc->planes[0] = nullptr;
    enc->plane_sizes[0] = 0;
    return;
  }
  enc->planes[0] = reinterpret_cast<unsigned char*>(copy);
  enc->plane_sizes[0] = size;
  // One write per page is what makes the system map it; the hand-over overwrites the bytes.
  const long page = sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
  // With 4096-byte pages, a stride of 7680 and 1080 rows, the 8294400 bytes take 2025 writes.
  for (unsigned long long i = 0; i < size; i += static_cast<unsigned long long>(page))
    enc->planes[0][i] = 0;
}

void hap_enc_cpu_process(hap_enc_cpu* enc) {
  if (!enc) return;
  enc->output.used = 0;  // a failed packing never leaves the previous frame behind
  // Only a deferred frame is still uncompressed here. This reads the planes and strides left by
  // the last hand-over, so one must have come first.
  if (enc->deferred)
    dxtenc_compress(&enc->contexts[enc->context_index], enc->texture_buffer, enc->planes,
                    enc->strides);
  // This is the HAPCodec number, not the texture codec: codec 3 maps to texture codec 5, the one
  // with two textures.
  const bool two_textures = static_cast<unsigned>(enc->codec) == 3;
  encode_hap_frame_mono_thread(&enc->output, &enc->texture0, two_textures ? &enc->texture1 : nullptr,
                               enc->chunk_count, enc->compressor);
}

void hap_enc_cpu_get_hap_frame(hap_enc_cpu* enc, unsigned char** data, unsigned int* size) {
  *size = 0;
  // A null record reports size 0 and leaves data untouched, so callers must look at the size
  // before using the pointer.
  if (!enc) return;
  // init_hap_frame refuses worst cases of 4 GiB or more, so this never truncates.
  if (enc->output.used > UINT32_MAX) throw std::runtime_error("Hap frame larger than 4 GiB");
  *size = static_cast<unsigned int>(enc->output.used);
  *data = enc->output.data;
}

void hap_enc_cpu_add_planar_buffer_zc(hap_enc_cpu* enc, const unsigned char** planes,
                                      const long* strides, unsigned char index) {
  if (!enc) return;
  enc->context_index = index;
  if (!enc->deferred) {
    printf("not imp st p\n");
    return;
  }
  if (!enc->zero_copy) {
    printf("Not imp no zc p\n");
    return;
  }
  // All four entries of both arrays are read, so the caller must supply four even for fewer
  // planes. The plane pointers are kept, not copied, and must stay valid until processing ends.
  for (int i = 0; i < 4; ++i) {
    enc->planes[i] = const_cast<unsigned char*>(planes[i]);
    enc->strides[i] = strides[i];
    enc->plane_sizes[i] = strides[i] > 0 ? static_cast<unsigned long long>(strides[i]) * enc->height
                                         : 0;
  }
}
