// Hap frame writer and reader. The writer lays out simple sections for one chunk and Decode
// Instructions Containers for several; the reader checks every size and offset against the input
// before using it, since frames come from files.
#include "platform/hap/hap.h"

#include <snappy-c.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Section types.
constexpr uint8_t kTopNone = 0xA0;     // raw texture blocks
constexpr uint8_t kTopSnappy = 0xB0;   // one Snappy block of the whole texture
constexpr uint8_t kTopComplex = 0xC0;  // Decode Instructions Container, then chunks
constexpr uint8_t kMultipleImages = 0x0D;
constexpr uint8_t kDecodeInstructions = 0x01;
constexpr uint8_t kChunkCompressorTable = 0x02;
constexpr uint8_t kChunkSizeTable = 0x03;
constexpr uint8_t kChunkOffsetTable = 0x04;
constexpr uint8_t kChunkNone = 0x0A;
constexpr uint8_t kChunkSnappy = 0x0B;

// Largest size the three size bytes of a 4-byte header can carry.
constexpr uint64_t kMax24 = 0xFFFFFF;
// Largest size the 32-bit field of the 8-byte header can carry, and so the upper limit for every
// section written here.
constexpr uint64_t kMax32 = 0xFFFFFFFFu;
// Texture lengths beyond this are far outside any frame; bounds saturate instead of wrapping.
constexpr uint64_t kHugeLength = uint64_t(1) << 56;

// Returns -1 for an unknown format, which the public functions use as their validity test.
// write_texture casts the result without looking, so a format must be checked before it gets
// there.
int format_nibble(unsigned format) {
  switch (format) {
    case HapTextureFormat_RGB_DXT1: return 0xB;
    case HapTextureFormat_RGBA_DXT5: return 0xE;
    case HapTextureFormat_YCoCg_DXT5: return 0xF;
    case HapTextureFormat_A_RGTC1: return 0x1;
    case HapTextureFormat_RGBA_BPTC_UNORM: return 0xC;
    default: return -1;
  }
}

// Inverse of format_nibble; the two switches must stay in step. 0 is not a HapTextureFormat value,
// so it can stand for "unknown".
unsigned format_from_nibble(unsigned nibble) {
  switch (nibble) {
    case 0xB: return HapTextureFormat_RGB_DXT1;
    case 0xE: return HapTextureFormat_RGBA_DXT5;
    case 0xF: return HapTextureFormat_YCoCg_DXT5;
    case 0x1: return HapTextureFormat_A_RGTC1;
    case 0xC: return HapTextureFormat_RGBA_BPTC_UNORM;
    default: return 0;
  }
}

// Any format not named here counts as 16 bytes per block, including unknown ones, so callers test
// format_nibble first.
uint64_t block_bytes(unsigned format) {
  return (format == HapTextureFormat_RGB_DXT1 || format == HapTextureFormat_A_RGTC1) ? 8 : 16;
}

// The high nibble tells how the texture is stored and the low nibble its format: 0xBE is a
// Snappy-compressed RGBA_DXT5 texture. kMultipleImages (0x0D) has a zero high nibble, so the outer
// container is never taken for a texture.
bool is_texture_type(uint8_t type) {
  const unsigned high = type & 0xF0;
  return (high == kTopNone || high == kTopSnappy || high == kTopComplex) &&
         format_from_nibble(type & 0x0F) != 0;
}

// Stores the low byte first whatever the byte order of the host, matching get_u32.
void put_u32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

uint32_t get_u32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A 4-byte header holds 1..0xFFFFFF; a zero 24-bit size announces the 8-byte form.
uint64_t header_length(uint64_t size) { return (size == 0 || size > kMax24) ? 8 : 4; }

// Size 0x012345 becomes 45 23 01 and the type; size 0x1000000 becomes 00 00 00, the type, then 00
// 00 00 01. The size must not exceed kMax32, because the cast keeps only the low 32 bits.
void write_header(uint8_t* p, uint64_t size, uint8_t type) {
  if (header_length(size) == 4) {
    p[0] = uint8_t(size);
    p[1] = uint8_t(size >> 8);
    p[2] = uint8_t(size >> 16);
    p[3] = type;
  } else {
    p[0] = p[1] = p[2] = 0;
    p[3] = type;
    put_u32(p + 4, uint32_t(size));
  }
}

// ---------------------------------------------------------------------------------------------
// Writing

// Chunks actually written: never empty, never more than blocks, one for no compressor.
uint64_t effective_chunks(uint64_t length, unsigned format, unsigned compressor, unsigned chunks) {
  // Without Snappy the requested chunk count is ignored. With it, 64 bytes of RGB_DXT1 are 8
  // blocks, so a request for 20 chunks yields 8.
  if (compressor != HapCompressorSnappy) return 1;
  return std::max<uint64_t>(1, std::min<uint64_t>(chunks, length / block_bytes(format)));
}

// Bytes of the Decode Instructions Container data for n chunks: compressor and size tables.
uint64_t dic_data_length(uint64_t n) { return header_length(n) + n + header_length(4 * n) + 4 * n; }

// The same with the container's own header.
uint64_t dic_section_length(uint64_t n) {
  // For 4 chunks the data is 4 + 4 bytes of compressor table and 4 + 16 bytes of size table, 28 in
  // all, and the section takes 32 with its own header.
  const uint64_t data = dic_data_length(n);
  return header_length(data) + data;
}

// Largest data a texture section can hold: stored chunks never exceed their raw size.
uint64_t max_texture_data(uint64_t length, uint64_t n) {
  // A single chunk is written as a simple section, which has no container to count.
  return n > 1 ? dic_section_length(n) + length : length;
}

// Output cursor with a fixed capacity; a section is written after its reserved header and the
// data moved down when the final size allows a shorter header.
struct Writer {
  uint8_t* out;
  uint64_t cap;
  uint64_t pos;
  // pos never passes cap, so the subtraction cannot wrap, whereas pos + n could for a very large
  // n.
  bool room(uint64_t n) const { return n <= cap - pos; }
};

// Compresses src into w at w.pos when Snappy shrinks it, else copies it raw. Returns the chunk
// compressor byte or 0 when the output is too small.
uint8_t write_chunk(Writer& w, const uint8_t* src, uint64_t size, bool snappy,
                    std::vector<char>& scratch) {
  if (snappy) {
    // Snappy needs room for its worst case before it starts, even when the result will turn out
    // much smaller.
    const size_t max = snappy_max_compressed_length(size);
    size_t clen = max;
    const char* compressed = nullptr;
    // Compressing straight into the output saves a copy. When the worst case does not fit there,
    // the scratch buffer is used instead, since the actual result may still fit.
    if (w.room(max)) {
      if (snappy_compress(reinterpret_cast<const char*>(src), size,
                          reinterpret_cast<char*>(w.out + w.pos), &clen) == SNAPPY_OK)
        compressed = reinterpret_cast<const char*>(w.out + w.pos);
    } else {
      // The same scratch vector serves every chunk of one HapEncode call, so its storage is
      // reused. A failed allocation is caught in HapEncode.
      scratch.resize(max);
      if (snappy_compress(reinterpret_cast<const char*>(src), size, scratch.data(), &clen) ==
          SNAPPY_OK)
        compressed = scratch.data();
    }
    // The test is strict: a result as large as the input is stored raw. This keeps the bound of
    // max_texture_data true. The room test matters for the scratch path, where the output was too
    // short for the worst case.
    if (compressed && clen < size && w.room(clen)) {
      if (compressed != reinterpret_cast<const char*>(w.out + w.pos))
        std::memcpy(w.out + w.pos, compressed, clen);
      w.pos += clen;
      return kChunkSnappy;
    }
  }
  // The raw copy overwrites whatever a rejected compression left at w.pos. 0 is no chunk
  // compressor byte, so it can signal failure.
  if (!w.room(size)) return 0;
  std::memcpy(w.out + w.pos, src, size);
  w.pos += size;
  return kChunkNone;
}

// Closes a section whose data starts at start + reserved and ends at w.pos.
void end_section(Writer& w, uint64_t start, uint64_t reserved, uint8_t type) {
  // The header is chosen from the real size, while the space before the data was reserved for the
  // largest possible one.
  const uint64_t size = w.pos - start - reserved;
  const uint64_t h = header_length(size);
  // With 8 bytes reserved and a final size of 0x500000, a 4-byte header is enough and the data
  // slides down by 4. The two ranges overlap, hence memmove. The reserve is never too small,
  // because it was computed from an upper bound of the size.
  if (h < reserved) {
    std::memmove(w.out + start + h, w.out + start + reserved, size);
    w.pos -= reserved - h;
  }
  write_header(w.out + start, size, type);
}

// Writes one texture section at w.pos. The arguments must already be validated as in HapEncode:
// known format, non-zero length in whole blocks, at least one chunk. On failure w and the output
// may be left partly advanced.
unsigned write_texture(Writer& w, const uint8_t* src, uint64_t length, unsigned format,
                       unsigned compressor, unsigned chunks, std::vector<char>& scratch) {
  const uint8_t nibble = uint8_t(format_nibble(format));
  const uint64_t n = effective_chunks(length, format, compressor, chunks);
  const uint64_t max_data = max_texture_data(length, n);
  // The bound is tested rather than the final size, so a texture is refused up front if its
  // section might not fit a 32-bit size.
  if (max_data > kMax32) return HapResult_Bad_Arguments;
  const uint64_t start = w.pos;
  // The compressed size is unknown until the chunks are written, so the header space is taken from
  // the worst case and end_section gives back the surplus.
  const uint64_t reserved = header_length(max_data);
  if (!w.room(reserved)) return HapResult_Buffer_Too_Small;
  w.pos += reserved;

  if (n == 1) {
    const uint8_t c = write_chunk(w, src, length, compressor == HapCompressorSnappy, scratch);
    if (c == 0) return HapResult_Buffer_Too_Small;
    end_section(w, start, reserved, uint8_t((c == kChunkSnappy ? kTopSnappy : kTopNone) | nibble));
    return HapResult_No_Error;
  }

  // Decode Instructions Container first (its size depends only on n), chunks after it; the
  // two tables are filled in place as the chunks are written.
  const uint64_t dic_len = dic_section_length(n);
  // One check covers both tables and all their headers, so the writes through p below need no
  // further tests.
  if (!w.room(dic_len)) return HapResult_Buffer_Too_Small;
  uint8_t* p = w.out + w.pos;
  const uint64_t dic_data = dic_data_length(n);
  write_header(p, dic_data, kDecodeInstructions);
  p += header_length(dic_data);
  write_header(p, n, kChunkCompressorTable);
  p += header_length(n);
  // kinds and sizes keep pointing into the output while w.pos moves on to the chunks. They stay
  // valid because nothing is moved before end_section.
  uint8_t* const kinds = p;
  p += n;
  write_header(p, 4 * n, kChunkSizeTable);
  p += header_length(4 * n);
  uint8_t* const sizes = p;
  w.pos += dic_len;
  const uint64_t blocks = length / block_bytes(format);
  for (uint64_t i = 0; i < n; ++i) {
    // Boundaries are computed in whole blocks, so no block is split. Ten 8-byte blocks in 3 chunks
    // are cut at blocks 3 and 6, giving 24, 24 and 32 bytes. As n never exceeds the number of
    // blocks, no chunk is empty.
    const uint64_t first = blocks * i / n * block_bytes(format);
    const uint64_t last = (i + 1 == n) ? length : blocks * (i + 1) / n * block_bytes(format);
    const uint64_t before = w.pos;
    // Snappy is always asked for here, since more than one chunk occurs only with that compressor.
    // Each chunk may still fall back to raw on its own.
    kinds[i] = write_chunk(w, src + first, last - first, true, scratch);
    if (kinds[i] == 0) return HapResult_Buffer_Too_Small;
    // This is the stored size, compressed or raw. No offset table is written because the chunks
    // follow one another without gaps and a reader can add up the sizes.
    put_u32(sizes + 4 * i, uint32_t(w.pos - before));
  }
  end_section(w, start, reserved, uint8_t(kTopComplex | nibble));
  return HapResult_No_Error;
}

// ---------------------------------------------------------------------------------------------
// Reading

struct Section {
  uint8_t type;
  uint64_t data;  // offset of the section data in the frame
  uint64_t size;
  uint64_t end() const { return data + size; }
};

// Reads the section header at start; the whole section must lie before limit.
bool read_section(const uint8_t* buf, uint64_t start, uint64_t limit, Section* s) {
  // start is compared first so that limit - start cannot wrap.
  if (start > limit || limit - start < 4) return false;
  const uint8_t* p = buf + start;
  uint64_t size = uint64_t(p[0]) | uint64_t(p[1]) << 8 | uint64_t(p[2]) << 16;
  uint64_t h = 4;
  // The size is in the next four bytes, so the longer header must fit as well. A zero there is
  // accepted and gives an empty section.
  if (size == 0) {
    if (limit - start < 8) return false;
    size = get_u32(p + 4);
    h = 8;
  }
  // At least h bytes are known to remain, so the subtraction cannot wrap. Adding start, h and size
  // instead would need its own overflow check.
  if (size > limit - start - h) return false;
  // The result is filled in only on success; after a false return *s is unchanged.
  s->type = p[3];
  s->data = start + h;
  s->size = size;
  return true;
}

// Finds texture `index` of the frame; counts the textures on the way.
unsigned find_texture(const uint8_t* buf, uint64_t len, unsigned index, Section* tex,
                      unsigned* count) {
  // A null buffer of length zero is treated as an empty, hence bad, frame; a null buffer with a
  // length is a caller's mistake.
  if (!buf) return len == 0 ? HapResult_Bad_Frame : HapResult_Bad_Arguments;
  Section top;
  if (!read_section(buf, 0, len, &top)) return HapResult_Bad_Frame;
  if (is_texture_type(top.type)) {
    *count = 1;
    // The count is already set at this point, but the only valid index for a frame with a single
    // texture is 0.
    if (index != 0) return HapResult_Bad_Arguments;
    *tex = top;
    return HapResult_No_Error;
  }
  if (top.type != kMultipleImages) return HapResult_Bad_Frame;
  unsigned k = 0;
  bool found = false;
  // Every section takes up at least its 4-byte header, so the loop always advances. It runs to the
  // end even after the texture is found, which makes the count complete and rejects a frame with a
  // malformed later section.
  for (uint64_t at = top.data; at < top.end();) {
    Section s;
    if (!read_section(buf, at, top.end(), &s)) return HapResult_Bad_Frame;
    // Sections of other types are stepped over and take no index.
    if (is_texture_type(s.type)) {
      if (k == index) {
        *tex = s;
        found = true;
      }
      ++k;
    }
    at = s.end();
  }
  *count = k;
  // A container without textures is a bad frame whatever index was asked for, so this test comes
  // before the one on found.
  if (k == 0) return HapResult_Bad_Frame;
  return found ? HapResult_No_Error : HapResult_Bad_Arguments;
}

// The chunk layout of a complex section, every entry checked against the section.
struct ChunkLayout {
  std::vector<uint8_t> kinds;
  // One entry per chunk: the offset is relative to region, the size is that of the stored bytes.
  std::vector<uint64_t> in_offset, in_size;
  uint64_t region = 0;  // offset in the frame of the first byte after the container
};

// Finds the tables first, in whatever order they come, then checks each chunk. Once it succeeds,
// decode_texture can form chunk pointers without further bounds checks on the input.
unsigned read_chunk_layout(const uint8_t* buf, const Section& tex, ChunkLayout* layout) {
  Section dic;
  if (!read_section(buf, tex.data, tex.end(), &dic) || dic.type != kDecodeInstructions)
    return HapResult_Bad_Frame;
  // A null pointer means the table has not been seen; the others point into found.
  const Section* tables[3] = {nullptr, nullptr, nullptr};  // compressors, sizes, offsets
  Section found[3];
  for (uint64_t at = dic.data; at < dic.end();) {
    Section s;
    if (!read_section(buf, at, dic.end(), &s)) return HapResult_Bad_Frame;
    at = s.end();
    int slot = -1;
    if (s.type == kChunkCompressorTable) slot = 0;
    if (s.type == kChunkSizeTable) slot = 1;
    if (s.type == kChunkOffsetTable) slot = 2;
    // Unknown sections inside the container are ignored.
    if (slot < 0) continue;
    if (tables[slot]) return HapResult_Bad_Frame;  // a table given twice
    found[slot] = s;
    tables[slot] = &found[slot];
  }
  // The compressor and size tables are required, while the offset table is optional.
  if (!tables[0] || !tables[1]) return HapResult_Bad_Frame;
  // The compressor table has one byte per chunk, so its size is the chunk count. The other tables
  // hold four bytes per chunk and must agree: 5 chunks need 20 bytes.
  const uint64_t n = tables[0]->size;
  if (n == 0 || tables[1]->size != 4 * n) return HapResult_Bad_Frame;
  if (tables[2] && tables[2]->size != 4 * n) return HapResult_Bad_Frame;

  layout->region = dic.end();
  // Cannot wrap, because the container was read with tex.end() as its limit.
  const uint64_t region_length = tex.end() - layout->region;
  layout->kinds.assign(buf + tables[0]->data, buf + tables[0]->data + n);
  layout->in_offset.resize(n);
  layout->in_size.resize(n);
  uint64_t running = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const uint8_t kind = layout->kinds[i];
    if (kind != kChunkNone && kind != kChunkSnappy) return HapResult_Bad_Frame;
    const uint64_t size = get_u32(buf + tables[1]->data + 4 * i);
    // Without an offset table the chunks are taken as lying back to back: stored sizes 10, 20 and
    // 5 give offsets 0, 10 and 30.
    const uint64_t offset = tables[2] ? get_u32(buf + tables[2]->data + 4 * i) : running;
    // The offset is checked first so that region_length - offset cannot wrap.
    if (offset > region_length || size > region_length - offset) return HapResult_Bad_Frame;
    layout->in_offset[i] = offset;
    layout->in_size[i] = size;
    running = offset + size;
  }
  return HapResult_No_Error;
}

// Decoded size of a stored chunk.
bool decoded_size(const uint8_t* p, uint64_t size, uint8_t kind, uint64_t* out) {
  if (kind == kChunkNone) {
    *out = size;
    return true;
  }
  size_t len = 0;
  // This reads just the length stated at the start of the Snappy data. It is a claim until
  // decode_chunk has decompressed the chunk and compared the result.
  if (snappy_uncompressed_length(reinterpret_cast<const char*>(p), size, &len) != SNAPPY_OK)
    return false;
  *out = len;
  return true;
}

// Succeeds only when the chunk yields exactly out_size bytes, the size for which decode_texture
// reserved its place in the output.
bool decode_chunk(const uint8_t* p, uint64_t size, uint8_t kind, uint8_t* out, uint64_t out_size) {
  if (kind == kChunkNone) {
    if (size != out_size) return false;
    // An empty chunk is skipped because memcpy must not be given a null pointer, even for zero
    // bytes.
    if (size) std::memcpy(out, p, size);
    return true;
  }
  // On entry len is the room available, on return the number of bytes produced.
  size_t len = out_size;
  return snappy_uncompress(reinterpret_cast<const char*>(p), size, reinterpret_cast<char*>(out),
                           &len) == SNAPPY_OK &&
         len == out_size;
}

// A chunk still pending after the decoding was never handed to the work function.
enum : uint8_t { kPending = 0, kDone = 1, kFailed = 2 };

// What all chunk calls share. It borrows locals of decode_texture, so it is valid only until the
// callback returns.
struct ChunkJob {
  const uint8_t* in;
  uint8_t* out;
  const ChunkLayout* layout;
  const uint64_t* out_offset;
  const uint64_t* out_size;
  uint8_t* status;  // one byte per chunk, each written by its own call only
  unsigned count;
};

void decode_chunk_work(void* p, unsigned int index) {
  ChunkJob* job = static_cast<ChunkJob*>(p);
  // An index out of range is dropped before it can reach the arrays.
  if (index >= job->count) return;
  const ChunkLayout& l = *job->layout;
  // Each chunk has its own stretch of the output and only reads the shared data, so calls for
  // different indices can run in parallel without a lock.
  const bool ok = decode_chunk(job->in + l.region + l.in_offset[index], l.in_size[index],
                               l.kinds[index], job->out + job->out_offset[index],
                               job->out_size[index]);
  job->status[index] = ok ? kDone : kFailed;
}

// tex must come from find_texture, which leaves only the three known high nibbles; what is neither
// raw nor Snappy is therefore complex.
unsigned decode_texture(const uint8_t* buf, const Section& tex, HapDecodeCallback callback,
                        void* info, uint8_t* out, uint64_t cap, uint64_t* used) {
  const unsigned high = tex.type & 0xF0;
  const uint8_t* data = buf + tex.data;
  if (high == kTopNone || high == kTopSnappy) {
    const uint8_t kind = high == kTopNone ? kChunkNone : kChunkSnappy;
    uint64_t size = 0;
    // The size is settled and compared with cap before anything is written. An empty texture is a
    // bad frame.
    if (!decoded_size(data, tex.size, kind, &size) || size == 0) return HapResult_Bad_Frame;
    if (size > cap) return HapResult_Buffer_Too_Small;
    if (!decode_chunk(data, tex.size, kind, out, size)) return HapResult_Bad_Frame;
    *used = size;
    return HapResult_No_Error;
  }

  ChunkLayout layout;
  const unsigned r = read_chunk_layout(buf, tex, &layout);
  if (r != HapResult_No_Error) return r;
  const uint64_t n = layout.kinds.size();
  // The callback and the work function count chunks in unsigned int.
  if (n > 0xFFFFFFFFu) return HapResult_Bad_Frame;
  std::vector<uint64_t> out_offset(n), out_size(n);
  uint64_t total = 0;
  // The first pass only adds up sizes. Decoded sizes 64, 64 and 32 give output offsets 0, 64 and
  // 128 and a total of 160, so every chunk knows its place before any is decoded.
  for (uint64_t i = 0; i < n; ++i) {
    const uint8_t* p = buf + layout.region + layout.in_offset[i];
    if (!decoded_size(p, layout.in_size[i], layout.kinds[i], &out_size[i]))
      return HapResult_Bad_Frame;
    // total never exceeds cap, so the subtraction cannot wrap.
    if (out_size[i] > cap - total) return HapResult_Buffer_Too_Small;
    out_offset[i] = total;
    total += out_size[i];
  }
  if (total == 0) return HapResult_Bad_Frame;  // a texture has at least one block
  std::vector<uint8_t> status(n, kPending);
  ChunkJob job{buf, out, &layout, out_offset.data(), out_size.data(), status.data(), unsigned(n)};
  if (callback) {
    callback(decode_chunk_work, &job, unsigned(n), info);
  } else {
    for (unsigned i = 0; i < n; ++i) decode_chunk_work(&job, i);
  }
  // Read only after all work is over. A damaged chunk is the frame's fault and a skipped one the
  // callback's, so they give different results; the first such chunk in order decides. Chunks
  // already decoded stay in the output.
  for (uint8_t s : status) {
    if (s == kFailed) return HapResult_Bad_Frame;
    if (s != kDone) return HapResult_Internal_Error;  // the callback skipped a chunk
  }
  *used = total;
  return HapResult_No_Error;
}

}  // namespace

extern "C" {

uint64_t HapMaxEncodedLength(unsigned int count, const uint64_t* lengths,
                             const unsigned int* textureFormats, const unsigned int* chunkCounts) {
  if (count < 1 || count > 2 || !lengths || !textureFormats || !chunkCounts) return 0;
  // Room for the longest header of the outer multiple-images section.
  uint64_t total = count == 2 ? 8 : 0;
  for (unsigned i = 0; i < count; ++i) {
    const uint64_t length = lengths[i];
    // The format is tested before block_bytes is used, since that function gives an answer for
    // unknown formats too.
    if (format_nibble(textureFormats[i]) < 0 || chunkCounts[i] == 0 || length == 0 ||
        length % block_bytes(textureFormats[i]) != 0)
      return 0;
    // Returning the maximum here keeps the sum for two textures from wrapping.
    if (length > kHugeLength) return UINT64_MAX;
    // Snappy is assumed because it gives the larger chunk count, so the bound also covers no
    // compressor. For 600 bytes of RGB_DXT1 in one chunk the sum is 8 + 600 + 32 + 100 + 32 = 772.
    const uint64_t n = effective_chunks(length, textureFormats[i], HapCompressorSnappy,
                                        chunkCounts[i]);
    // Header, container, data, and Snappy's worst-case growth so chunks compress in place.
    total += 8 + max_texture_data(length, n) + 32 * n + length / 6 + 32;
  }
  return total;
}

unsigned int HapEncode(unsigned int count, const void* const* inputBuffers,
                       const uint64_t* inputBuffersBytes, const unsigned int* textureFormats,
                       const unsigned int* compressors, const unsigned int* chunkCounts,
                       void* outputBuffer, uint64_t outputBufferBytes,
                       uint64_t* outputBufferBytesUsed) {
  // Cleared before any check so that each error return leaves 0 here.
  if (outputBufferBytesUsed) *outputBufferBytesUsed = 0;
  if (count < 1 || count > 2 || !inputBuffers || !inputBuffersBytes || !textureFormats ||
      !compressors || !chunkCounts || !outputBuffer || !outputBufferBytesUsed)
    return HapResult_Bad_Arguments;
  // All textures are validated before the first byte is written; write_texture relies on it.
  for (unsigned i = 0; i < count; ++i) {
    const uint64_t length = inputBuffersBytes[i];
    if (!inputBuffers[i] || format_nibble(textureFormats[i]) < 0 || chunkCounts[i] == 0 ||
        compressors[i] > HapCompressorSnappy || length == 0 ||
        length % block_bytes(textureFormats[i]) != 0 || length > kMax32)
      return HapResult_Bad_Arguments;
  }
  // The scratch vector can throw, and an exception must not leave a function with C linkage.
  try {
    std::vector<char> scratch;
    Writer w{static_cast<uint8_t*>(outputBuffer), outputBufferBytes, 0};
    if (count == 1) {
      const unsigned r = write_texture(w, static_cast<const uint8_t*>(inputBuffers[0]),
                                       inputBuffersBytes[0], textureFormats[0], compressors[0],
                                       chunkCounts[0], scratch);
      if (r != HapResult_No_Error) return r;
    } else {
      // Worst case of the outer section: both textures with the headers they would need at full
      // size.
      uint64_t max_data = 0;
      for (unsigned i = 0; i < count; ++i) {
        const uint64_t n = effective_chunks(inputBuffersBytes[i], textureFormats[i],
                                            compressors[i], chunkCounts[i]);
        const uint64_t d = max_texture_data(inputBuffersBytes[i], n);
        max_data += header_length(d) + d;
      }
      if (max_data > kMax32) return HapResult_Bad_Arguments;
      const uint64_t reserved = header_length(max_data);
      if (!w.room(reserved)) return HapResult_Buffer_Too_Small;
      // The textures go after the reserved space; the outer header is written last, when their
      // real sizes are known.
      w.pos = reserved;
      for (unsigned i = 0; i < count; ++i) {
        const unsigned r = write_texture(w, static_cast<const uint8_t*>(inputBuffers[i]),
                                         inputBuffersBytes[i], textureFormats[i], compressors[i],
                                         chunkCounts[i], scratch);
        if (r != HapResult_No_Error) return r;
      }
      // If a shorter header is enough, both finished textures move down together. That is
      // harmless, as sections hold sizes and no absolute positions.
      end_section(w, 0, reserved, kMultipleImages);
    }
    *outputBufferBytesUsed = w.pos;
    return HapResult_No_Error;
  } catch (const std::bad_alloc&) {
    return HapResult_Internal_Error;
  }
}

unsigned int HapGetFrameTextureCount(const void* inputBuffer, uint64_t inputBufferBytes,
                                     int* outputTextureCount) {
  if (!outputTextureCount) return HapResult_Bad_Arguments;
  Section tex;
  unsigned count = 0;
  // Index 0 will do for any frame that has a texture, because find_texture counts all of them in
  // any case.
  const unsigned r =
      find_texture(static_cast<const uint8_t*>(inputBuffer), inputBufferBytes, 0, &tex, &count);
  if (r != HapResult_No_Error) return r;
  *outputTextureCount = int(std::min<unsigned>(count, 0x7FFFFFFF));
  return HapResult_No_Error;
}

unsigned int HapGetFrameTextureChunkCount(const void* inputBuffer, uint64_t inputBufferBytes,
                                          unsigned int index, int* chunkCount) {
  if (!chunkCount) return HapResult_Bad_Arguments;
  const uint8_t* buf = static_cast<const uint8_t*>(inputBuffer);
  Section tex;
  unsigned count = 0;
  unsigned r = find_texture(buf, inputBufferBytes, index, &tex, &count);
  if (r != HapResult_No_Error) return r;
  if ((tex.type & 0xF0) != kTopComplex) {
    *chunkCount = 1;
    return HapResult_No_Error;
  }
  try {
    ChunkLayout layout;
    // The full layout is checked even though only the count is wanted, so a complex section with a
    // bad table entry gives an error rather than a number.
    r = read_chunk_layout(buf, tex, &layout);
    if (r != HapResult_No_Error) return r;
    if (layout.kinds.size() > 0x7FFFFFFF) return HapResult_Bad_Frame;
    *chunkCount = int(layout.kinds.size());
    return HapResult_No_Error;
  } catch (const std::bad_alloc&) {
    return HapResult_Internal_Error;
  }
}

unsigned int HapGetFrameTextureFormat(const void* inputBuffer, uint64_t inputBufferBytes,
                                      unsigned int index, unsigned int* outputBufferTextureFormat) {
  if (!outputBufferTextureFormat) return HapResult_Bad_Arguments;
  Section tex;
  unsigned count = 0;
  const unsigned r = find_texture(static_cast<const uint8_t*>(inputBuffer), inputBufferBytes,
                                  index, &tex, &count);
  if (r != HapResult_No_Error) return r;
  *outputBufferTextureFormat = format_from_nibble(tex.type & 0x0F);
  return HapResult_No_Error;
}

unsigned int HapDecode(const void* inputBuffer, uint64_t inputBufferBytes, unsigned int index,
                       HapDecodeCallback callback, void* info, void* outputBuffer,
                       uint64_t outputBufferBytes, uint64_t* outputBufferBytesUsed,
                       unsigned int* outputBufferTextureFormat) {
  if (outputBufferBytesUsed) *outputBufferBytesUsed = 0;
  // A null output with zero capacity is let through; a well-formed texture then ends in
  // HapResult_Buffer_Too_Small.
  if (!outputBuffer && outputBufferBytes != 0) return HapResult_Bad_Arguments;
  const uint8_t* buf = static_cast<const uint8_t*>(inputBuffer);
  Section tex;
  unsigned count = 0;
  unsigned r = find_texture(buf, inputBufferBytes, index, &tex, &count);
  if (r != HapResult_No_Error) return r;
  // Set before decoding, so the caller learns the format even when the decoding fails, for
  // instance because the output is too small.
  if (outputBufferTextureFormat) *outputBufferTextureFormat = format_from_nibble(tex.type & 0x0F);
  try {
    uint64_t used = 0;
    r = decode_texture(buf, tex, callback, info, static_cast<uint8_t*>(outputBuffer),
                       outputBufferBytes, &used);
    // The size is reported only on success; otherwise the 0 set at the start remains.
    if (r == HapResult_No_Error && outputBufferBytesUsed) *outputBufferBytesUsed = used;
    return r;
  } catch (const std::bad_alloc&) {
    return HapResult_Internal_Error;
  }
}

}  // extern "C"
