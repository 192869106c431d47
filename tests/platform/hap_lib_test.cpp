// The Hap frame library: byte layout of written frames, round trips at the library level, and
// hand-made malformed frames that the reader must refuse without reading outside the input.
#include "platform/hap/hap.h"

#include <gtest/gtest.h>
#include <snappy-c.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a section with the short header: a 24-bit size, low byte first, then the type. The data
// must be shorter than 16 MiB and not empty, because three zero size bytes announce the 8-byte
// header instead.
Bytes section(uint8_t type, const Bytes& data) {
  Bytes s(4 + data.size());
  s[0] = uint8_t(data.size());
  s[1] = uint8_t(data.size() >> 8);
  s[2] = uint8_t(data.size() >> 16);
  s[3] = type;
  std::copy(data.begin(), data.end(), s.begin() + 4);
  return s;
}

// Joins the parts in order. Nested inside section(), it lets each outer size follow from the bytes
// within.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Writes each value low byte first, so {8, 0} becomes 8 0 0 0 0 0 0 0. The size and offset tables
// use this form.
Bytes u32s(std::initializer_list<uint32_t> values) {
  Bytes out;
  for (uint32_t v : values)
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
  return out;
}

// snappy_compress needs room for the worst case. It takes the capacity in len and leaves the real
// size there, to which the buffer is then cut.
Bytes snappy(const Bytes& raw) {
  size_t len = snappy_max_compressed_length(raw.size());
  Bytes out(len);
  EXPECT_EQ(snappy_compress(reinterpret_cast<const char*>(raw.data()), raw.size(),
                            reinterpret_cast<char*>(out.data()), &len),
            SNAPPY_OK);
  out.resize(len);
  return out;
}

// A fixed seed gives the same bytes in every run, and such data hardly compresses.
Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

struct Encoded {
  unsigned result;
  Bytes frame;
};

// Encodes with one compressor and one chunk count shared by all textures. A capacity of 0 stands
// for the library's own upper bound, so an output that is really empty has to be tested by calling
// HapEncode directly.
Encoded encode(std::vector<const Bytes*> textures, std::vector<unsigned> formats,
               unsigned compressor, unsigned chunks, uint64_t capacity = 0) {
  std::vector<const void*> bufs;
  std::vector<uint64_t> lengths;
  std::vector<unsigned> compressors, chunk_counts;
  for (const Bytes* t : textures) {
    bufs.push_back(t->data());
    lengths.push_back(t->size());
    compressors.push_back(compressor);
    chunk_counts.push_back(chunks);
  }
  const unsigned count = unsigned(textures.size());
  const uint64_t bound = HapMaxEncodedLength(count, lengths.data(), formats.data(),
                                             chunk_counts.data());
  if (capacity == 0) capacity = bound;
  Bytes out(capacity);
  // A marker that the encoder has to replace; left as it is, it would exceed the bound of the
  // small frames below.
  uint64_t used = 12345;
  const unsigned r = HapEncode(count, bufs.data(), lengths.data(), formats.data(),
                               compressors.data(), chunk_counts.data(), out.data(), out.size(),
                               &used);
  // Holds for failed calls too, which report 0 bytes.
  EXPECT_LE(used, bound);
  out.resize(used);
  return {r, out};
}

// The size of `out` on entry is the capacity. Success cuts it to the bytes written, while a
// failure leaves the size alone, so callers must check the result before they compare contents.
unsigned decode(const Bytes& frame, unsigned index, Bytes* out, unsigned* format = nullptr,
                HapDecodeCallback cb = nullptr) {
  uint64_t used = 0;
  unsigned fmt = 0;
  const unsigned r = HapDecode(frame.data(), frame.size(), index, cb, nullptr, out->data(),
                               out->size(), &used, &fmt);
  if (r == HapResult_No_Error) out->resize(used);
  if (format) *format = fmt;
  return r;
}

// Every format and its section nibble.
const struct {
  unsigned format;
  // Low half of the section type. The high half tells how the data is stored: for DXT1, 0xAB is
  // plain, 0xBB is one Snappy stream and 0xCB is chunked.
  uint8_t nibble;
  // Bytes in one compressed block; a texture's length has to be a multiple of it.
  size_t block;
} kFormats[] = {{HapTextureFormat_RGB_DXT1, 0xB, 8},
                {HapTextureFormat_RGBA_DXT5, 0xE, 16},
                {HapTextureFormat_YCoCg_DXT5, 0xF, 16},
                {HapTextureFormat_A_RGTC1, 0x1, 8},
                {HapTextureFormat_RGBA_BPTC_UNORM, 0xC, 16}};

}  // namespace

TEST(HapLibGolden, SimpleSectionPerFormat) {
  for (const auto& f : kFormats) {
    Bytes tex = random_bytes(f.block, 1);
    Encoded e = encode({&tex}, {f.format}, HapCompressorNone, 1);
    ASSERT_EQ(e.result, HapResult_No_Error);
    // One block fits the short header, so the frame is four bytes longer than the texture.
    EXPECT_EQ(e.frame, cat({{uint8_t(f.block), 0, 0, uint8_t(0xA0 | f.nibble)}, tex}))
        << std::hex << f.format;
  }
}

TEST(HapLibGolden, ChunkedSectionWithPlainChunks) {
  // Two 8-byte blocks: Snappy cannot shrink 8 bytes, so both chunks are stored plain (0x0A).
  Bytes tex = random_bytes(16, 2);
  Encoded e = encode({&tex}, {HapTextureFormat_RGB_DXT1}, HapCompressorSnappy, 2);
  ASSERT_EQ(e.result, HapResult_No_Error);
  // The sizes add up from the inside: the tables take 4 + 2 and 4 + 8 bytes, which makes the
  // container's 18. With its own 4-byte header and the 16 bytes of texture the outer section holds
  // 38.
  const Bytes expected = cat({{38, 0, 0, 0xCB},
                              {18, 0, 0, 0x01},
                              {2, 0, 0, 0x02, 0x0A, 0x0A},
                              {8, 0, 0, 0x03},
                              u32s({8, 8}),
                              tex});
  EXPECT_EQ(e.frame, expected);
}

TEST(HapLibGolden, ChunkedSectionWithSnappyChunks) {
  Bytes tex(3 * 4096, 0x55);
  Encoded e = encode({&tex}, {HapTextureFormat_RGBA_DXT5}, HapCompressorSnappy, 3);
  ASSERT_EQ(e.result, HapResult_No_Error);
  // The texture is uniform and each 4096-byte chunk is compressed by itself, so one compressed
  // chunk stands for all three. The size table holds compressed sizes, not decoded ones.
  const Bytes chunk = snappy(Bytes(4096, 0x55));
  const uint32_t c = uint32_t(chunk.size());
  const Bytes expected =
      cat({section(0xCE, cat({section(0x01, cat({section(0x02, {0x0B, 0x0B, 0x0B}),
                                                  section(0x03, u32s({c, c, c}))})),
                              chunk, chunk, chunk}))});
  EXPECT_EQ(e.frame, expected);
}

TEST(HapLibGolden, TwoTextureSection) {
  Bytes ycocg = random_bytes(16, 3), alpha = random_bytes(8, 4);
  Encoded e = encode({&ycocg, &alpha}, {HapTextureFormat_YCoCg_DXT5, HapTextureFormat_A_RGTC1},
                     HapCompressorNone, 1);
  ASSERT_EQ(e.result, HapResult_No_Error);
  // The outer size counts the inner headers as well: 4 + 16 + 4 + 8 = 32.
  EXPECT_EQ(e.frame, cat({{32, 0, 0, 0x0D}, {16, 0, 0, 0xAF}, ycocg, {8, 0, 0, 0xA1}, alpha}));
}

TEST(HapLibGolden, EightByteHeaderOnlyWhenTheSizeNeedsIt) {
  // 16 MiB does not fit 24 bits: 8-byte header.
  Bytes big(size_t(1) << 24, 0);
  // One byte in every 4096 gets its block's number, so data put in the wrong place would show, yet
  // the texture still compresses well.
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = uint8_t(i >> 12);
  Encoded e = encode({&big}, {HapTextureFormat_RGB_DXT1}, HapCompressorNone, 1);
  ASSERT_EQ(e.result, HapResult_No_Error);
  ASSERT_EQ(e.frame.size(), big.size() + 8);
  // Zero in the three short size bytes sends the reader to the 32-bit size after the type:
  // 0x01000000, low byte first.
  EXPECT_EQ(Bytes(e.frame.begin(), e.frame.begin() + 8),
            Bytes({0, 0, 0, 0xAB, 0x00, 0x00, 0x00, 0x01}));
  Bytes back(big.size());
  ASSERT_EQ(decode(e.frame, 0, &back), HapResult_No_Error);
  EXPECT_TRUE(back == big);
  // The same texture with Snappy shrinks below 24 bits: back to a 4-byte header.
  Encoded s = encode({&big}, {HapTextureFormat_RGB_DXT1}, HapCompressorSnappy, 1);
  ASSERT_EQ(s.result, HapResult_No_Error);
  EXPECT_EQ(s.frame[3], 0xBB);
  // A size that is not zero here proves that the short header was used.
  EXPECT_NE(s.frame[0] | s.frame[1] | s.frame[2], 0);
  Bytes out(big.size());
  ASSERT_EQ(decode(s.frame, 0, &out), HapResult_No_Error);
  EXPECT_TRUE(out == big);
  // Two textures whose sum passes 24 bits: the outer header is long, the inner ones short.
  Bytes half(big.begin(), big.begin() + (size_t(1) << 23)), alpha(size_t(1) << 23, 7);
  Encoded two = encode({&half, &alpha}, {HapTextureFormat_YCoCg_DXT5, HapTextureFormat_A_RGTC1},
                       HapCompressorNone, 1);
  ASSERT_EQ(two.result, HapResult_No_Error);
  // Each inner section is 4 + 8 MiB long, so the outer size is 16 MiB + 8, or 0x01000008. The
  // ninth byte already belongs to the first inner header, whose type follows at offset 11.
  EXPECT_EQ(Bytes(two.frame.begin(), two.frame.begin() + 9),
            Bytes({0, 0, 0, 0x0D, 0x08, 0x00, 0x00, 0x01, 0x00}));
  EXPECT_EQ(two.frame[11], 0xAF);
  Bytes second(alpha.size());
  unsigned format = 0;
  ASSERT_EQ(decode(two.frame, 1, &second, &format), HapResult_No_Error);
  EXPECT_EQ(format, unsigned(HapTextureFormat_A_RGTC1));
  EXPECT_TRUE(second == alpha);
}

TEST(HapLib, RoundTripEveryFormatCompressorAndChunkCount) {
  for (const auto& f : kFormats) {
    for (unsigned compressor : {0u, 1u}) {
      for (unsigned chunks : {1u, 2u, 7u, 64u, 1000u}) {
        for (size_t blocks : {size_t(1), size_t(5), size_t(300)}) {
          for (bool random : {true, false}) {
            SCOPED_TRACE(::testing::Message() << "format " << std::hex << f.format << std::dec
                                              << " compressor " << compressor << " chunks "
                                              << chunks << " blocks " << blocks << " random "
                                              << random);
            // Random bytes drive the path where Snappy does not help, the constant fill the one
            // where it does.
            Bytes tex = random ? random_bytes(blocks * f.block, unsigned(blocks + chunks))
                               : Bytes(blocks * f.block, 0x3C);
            Encoded e = encode({&tex}, {f.format}, compressor, chunks);
            ASSERT_EQ(e.result, HapResult_No_Error);
            int count = 0, chunk_count = 0;
            unsigned format = 0;
            ASSERT_EQ(HapGetFrameTextureCount(e.frame.data(), e.frame.size(), &count), 0u);
            EXPECT_EQ(count, 1);
            ASSERT_EQ(HapGetFrameTextureChunkCount(e.frame.data(), e.frame.size(), 0,
                                                   &chunk_count),
                      0u);
            // Without a compressor the texture stays in one piece. With Snappy a chunk holds at
            // least one block, so 64 chunks asked of 5 blocks give 5. The count need not divide
            // the blocks evenly: 7 chunks of 300 blocks stay 7.
            const size_t expected_chunks = compressor ? std::min<size_t>(chunks, blocks) : 1;
            EXPECT_EQ(size_t(chunk_count), expected_chunks);
            ASSERT_EQ(HapGetFrameTextureFormat(e.frame.data(), e.frame.size(), 0, &format), 0u);
            EXPECT_EQ(format, f.format);
            // The three spare bytes make the decoder report the real size: decode() cuts the
            // buffer to it, and the comparison fails if it is wrong.
            Bytes out(tex.size() + 3);
            ASSERT_EQ(decode(e.frame, 0, &out, &format), HapResult_No_Error);
            EXPECT_EQ(format, f.format);
            EXPECT_TRUE(out == tex);
            // An output of exactly the frame's size works too (compression into scratch).
            Encoded tight = encode({&tex}, {f.format}, compressor, chunks, e.frame.size());
            ASSERT_EQ(tight.result, HapResult_No_Error);
            EXPECT_TRUE(tight.frame == e.frame);
          }
        }
      }
    }
  }
}

TEST(HapLib, EncodeRefusesBadArgumentsAndSmallOutputs) {
  Bytes tex = random_bytes(64, 5);
  const void* bufs[] = {tex.data()};
  uint64_t len[] = {64};
  unsigned fmt[] = {HapTextureFormat_RGB_DXT1}, comp[] = {HapCompressorSnappy}, chunks[] = {2};
  Bytes out(1024);
  uint64_t used = 99;
  EXPECT_EQ(HapEncode(0, bufs, len, fmt, comp, chunks, out.data(), out.size(), &used),
            unsigned(HapResult_Bad_Arguments));
  // A refused call must clear the count, which held 99 before.
  EXPECT_EQ(used, 0u);
  // Each of these replaces a single argument of a call that is otherwise valid, so the refusal can
  // only come from that one.
  unsigned zero_chunks[] = {0}, bad_fmt[] = {0x1234}, bad_comp[] = {2};
  // 60 is not a multiple of the 8-byte DXT1 block.
  uint64_t bad_len[] = {60};
  EXPECT_EQ(HapEncode(1, bufs, len, fmt, comp, zero_chunks, out.data(), out.size(), &used), 1u);
  EXPECT_EQ(HapEncode(1, bufs, len, bad_fmt, comp, chunks, out.data(), out.size(), &used), 1u);
  EXPECT_EQ(HapEncode(1, bufs, len, fmt, bad_comp, chunks, out.data(), out.size(), &used), 1u);
  EXPECT_EQ(HapEncode(1, bufs, bad_len, fmt, comp, chunks, out.data(), out.size(), &used), 1u);
  // This function has no result code, so 0 is its sign of bad arguments.
  EXPECT_EQ(HapMaxEncodedLength(1, len, fmt, zero_chunks), 0u);
  // The arrays hold one element, so a count of 3 has to be refused before the others are read.
  EXPECT_EQ(HapMaxEncodedLength(3, len, fmt, chunks), 0u);
  EXPECT_EQ(HapMaxEncodedLength(0, len, fmt, chunks), 0u);
  // Exactly big enough succeeds; one byte less is too small and reports nothing written.
  ASSERT_EQ(HapEncode(1, bufs, len, fmt, comp, chunks, out.data(), out.size(), &used), 0u);
  const uint64_t exact = used;
  EXPECT_EQ(HapEncode(1, bufs, len, fmt, comp, chunks, out.data(), exact, &used), 0u);
  EXPECT_EQ(used, exact);
  // Tries each smaller capacity, so the output runs out once at every byte of the headers, the
  // tables and the chunk data.
  for (uint64_t cap = 0; cap < exact; ++cap) {
    EXPECT_EQ(HapEncode(1, bufs, len, fmt, comp, chunks, out.data(), cap, &used),
              unsigned(HapResult_Buffer_Too_Small))
        << cap;
    EXPECT_EQ(used, 0u);
  }
}

// ---- hand-made frames ----

namespace {

// Builds a chunked section: first the container with the tables, then the chunk bytes. Offsets in
// the tables count from the first chunk byte, not from the start of the frame.
Bytes complex_frame(uint8_t nibble, const Bytes& dic_data, const Bytes& chunks) {
  return section(uint8_t(0xC0 | nibble), cat({section(0x01, dic_data), chunks}));
}

// Decodes from an exact-size heap copy so that ASan catches any read past the end.
unsigned decode_exact(const Bytes& frame, size_t out_size, Bytes* out = nullptr) {
  std::vector<uint8_t>* copy = new std::vector<uint8_t>(frame);
  Bytes local(out_size, 0xEE);
  Bytes* dst = out ? out : &local;
  // Unlike decode(), this keeps `out` at out_size whatever happens. The 0xEE fill lets a caller
  // see whether a refused frame wrote anything.
  dst->assign(out_size, 0xEE);
  uint64_t used = 0;
  const unsigned r = HapDecode(copy->data(), copy->size(), 0, nullptr, nullptr, dst->data(),
                               dst->size(), &used, nullptr);
  delete copy;
  return r;
}

}  // namespace

TEST(HapLibReader, OffsetTableAndUnknownSectionsAreHonoured) {
  Bytes a = random_bytes(8, 6), b = random_bytes(8, 7);
  // Chunks stored in reverse order, located by the offset table; an unknown table is skipped.
  const Bytes dic = cat({section(0x04, u32s({8, 0})), section(0x7E, {1, 2, 3}),
                         section(0x03, u32s({8, 8})), section(0x02, {0x0A, 0x0A})});
  const Bytes frame = cat({complex_frame(0xB, dic, cat({b, a})), {9, 9, 9}});  // trailing bytes
  Bytes out(16);
  ASSERT_EQ(decode(frame, 0, &out), HapResult_No_Error);
  EXPECT_EQ(out, cat({a, b}));
  int chunks = 0;
  EXPECT_EQ(HapGetFrameTextureChunkCount(frame.data(), frame.size(), 0, &chunks), 0u);
  EXPECT_EQ(chunks, 2);
  // Unknown sections inside a multiple-images section are skipped; textures count in order.
  const Bytes multi = section(0x0D, cat({section(0x42, {1}), section(0xA1, a), section(0xAF,
                                                                                       cat({a, b}))}));
  int count = 0;
  ASSERT_EQ(HapGetFrameTextureCount(multi.data(), multi.size(), &count), 0u);
  EXPECT_EQ(count, 2);
  unsigned format = 0;
  Bytes o1(16);
  ASSERT_EQ(decode(multi, 1, &o1, &format), HapResult_No_Error);
  EXPECT_EQ(format, unsigned(HapTextureFormat_YCoCg_DXT5));
  EXPECT_EQ(o1, cat({a, b}));
  Bytes o2(16);
  // The frame is sound and only the index is too high, hence bad arguments and not a bad frame.
  EXPECT_EQ(decode(multi, 2, &o2), unsigned(HapResult_Bad_Arguments));
}

TEST(HapLibReader, MalformedFramesAreBadFrames) {
  const Bytes a = random_bytes(8, 8);
  // Valid tables for one plain 8-byte chunk; rows add a table to them to break a single rule.
  const Bytes good_dic = cat({section(0x02, {0x0A}), section(0x03, u32s({8}))});
  const Bytes snap = snappy(Bytes(64, 1));
  Bytes corrupt_snap = snap;
  // The damage changes bytes but not the length, so the section sizes still agree and only the
  // Snappy decoder can find it.
  corrupt_snap[corrupt_snap.size() / 2] ^= 0xFF;
  corrupt_snap.back() ^= 0x55;
  // Two rows depend on arithmetic. In "chunk size wraps" 0xFFFFFFF8 + 16 is 8 in 32 bits, exactly
  // the data present, so the sum must be taken in a wider type or checked. In "offset past the
  // section" the chunk itself fits, but 1 + 8 goes beyond the 8 bytes.
  const struct {
    const char* name;
    Bytes frame;
  } cases[] = {
      {"empty", {}},
      {"truncated header", {8, 0, 0}},
      {"truncated long header", {0, 0, 0, 0xAB, 8, 0}},
      {"size past the end", cat({{9, 0, 0, 0xAB}, a})},
      {"long size past the end", cat({{0, 0, 0, 0xAB, 0xFF, 0xFF, 0xFF, 0xFF}, a})},
      {"unknown top section", section(0x42, a)},
      {"unknown format nibble", section(0xA7, a)},
      {"decode container missing", section(0xCB, cat({section(0x02, {0x0A}), a}))},
      {"compressor table missing", complex_frame(0xB, section(0x03, u32s({8})), a)},
      {"size table missing", complex_frame(0xB, section(0x02, {0x0A}), a)},
      {"mismatched tables",
       complex_frame(0xB, cat({section(0x02, {0x0A, 0x0A}), section(0x03, u32s({8}))}), a)},
      {"size table not whole", complex_frame(0xB, cat({section(0x02, {0x0A}),
                                                       section(0x03, {8, 0, 0})}), a)},
      {"offset table mismatched",
       complex_frame(0xB, cat({good_dic, section(0x04, u32s({0, 0}))}), a)},
      {"duplicated table", complex_frame(0xB, cat({good_dic, section(0x02, {0x0A})}), a)},
      {"chunk past the section", complex_frame(0xB, cat({section(0x02, {0x0A}),
                                                         section(0x03, u32s({9}))}), a)},
      {"chunk size wraps", complex_frame(0xB, cat({section(0x02, {0x0A, 0x0A}),
                                                   section(0x03, u32s({0xFFFFFFF8u, 16}))}), a)},
      {"offset past the section",
       complex_frame(0xB, cat({good_dic, section(0x04, u32s({1}))}), a)},
      {"unknown chunk compressor",
       complex_frame(0xB, cat({section(0x02, {0x0C}), section(0x03, u32s({8}))}), a)},
      {"container past the section", section(0xCB, {30, 0, 0, 0x01, 0x02})},
      {"corrupt snappy section", section(0xBB, corrupt_snap)},
      {"truncated snappy section", section(0xBB, Bytes(snap.begin(), snap.end() - 3))},
      {"corrupt snappy chunk",
       complex_frame(0xB, cat({section(0x02, {0x0B}),
                               section(0x03, u32s({uint32_t(corrupt_snap.size())}))}),
                     corrupt_snap)},
      {"empty texture", {0, 0, 0, 0xAB, 0, 0, 0, 0}},
      {"empty snappy texture", section(0xBB, {0x00})},
      {"empty chunks", complex_frame(0xB, cat({section(0x02, {0x0A, 0x0A}),
                                               section(0x03, u32s({0, 0}))}), {})},
      {"empty multiple images", section(0x0D, section(0x42, a))},
      {"inner section past the outer", section(0x0D, {9, 0, 0, 0xAB, 1, 2})},
  };
  for (const auto& c : cases) {
    Bytes out;
    // 64 bytes are just what the undamaged Snappy stream decodes to, so those rows cannot be
    // refused for lack of room instead.
    EXPECT_EQ(decode_exact(c.frame, 64, &out), unsigned(HapResult_Bad_Frame)) << c.name;
    int n = 0;
    unsigned f = 0;
    const unsigned count_r = HapGetFrameTextureCount(c.frame.data(), c.frame.size(), &n);
    const unsigned chunk_r = HapGetFrameTextureChunkCount(c.frame.data(), c.frame.size(), 0, &n);
    const unsigned format_r = HapGetFrameTextureFormat(c.frame.data(), c.frame.size(), 0, &f);
    // The queries look at less than the decoder; they may accept a frame it refuses, never crash.
    EXPECT_TRUE(count_r == 0 || count_r == unsigned(HapResult_Bad_Frame)) << c.name;
    EXPECT_TRUE(chunk_r == 0 || chunk_r == unsigned(HapResult_Bad_Frame)) << c.name;
    EXPECT_TRUE(format_r == 0 || format_r == unsigned(HapResult_Bad_Frame)) << c.name;
  }
}

TEST(HapLibReader, OutputCapacityCheckedBeforeAnyChunkIsWritten) {
  Bytes tex(4 * 1024, 0x11);
  Encoded e = encode({&tex}, {HapTextureFormat_RGB_DXT1}, HapCompressorSnappy, 4);
  ASSERT_EQ(e.result, 0u);
  Bytes out;
  // Only the last of the four 1024-byte chunks lacks room, by one byte. The first three would fit,
  // so an untouched buffer shows that the sizes were summed before any chunk was decoded.
  EXPECT_EQ(decode_exact(e.frame, tex.size() - 1, &out), unsigned(HapResult_Buffer_Too_Small));
  EXPECT_EQ(out, Bytes(tex.size() - 1, 0xEE));  // untouched
  Encoded s = encode({&tex}, {HapTextureFormat_RGB_DXT1}, HapCompressorSnappy, 1);
  EXPECT_EQ(decode_exact(s.frame, tex.size() - 8, &out), unsigned(HapResult_Buffer_Too_Small));
  EXPECT_EQ(out, Bytes(tex.size() - 8, 0xEE));
  // A Snappy chunk that claims a huge decoded size is refused by size, not decoded.
  const Bytes huge_claim = {0xFF, 0xFF, 0xFF, 0xFF, 0x0F};
  EXPECT_EQ(decode_exact(section(0xBB, huge_claim), 64), unsigned(HapResult_Buffer_Too_Small));
}

TEST(HapLibReader, CallbackThatSkipsChunksIsReported) {
  Bytes tex(4 * 1024, 0x11);
  Encoded e = encode({&tex}, {HapTextureFormat_RGB_DXT1}, HapCompressorSnappy, 4);
  Bytes out(tex.size());
  // The callback has to run f once for every index below count; this one leaves out the last.
  // Writing i + 1 < count keeps a count of 0 from wrapping.
  auto skip_last = [](HapDecodeWorkFunction f, void* p, unsigned count, void*) {
    for (unsigned i = 0; i + 1 < count; ++i) f(p, i);
  };
  // The decoder cannot take the callback's return as proof that the work was done: a chunk that
  // never ran must turn the result into an error, or the caller would use a texture with a hole in
  // it.
  EXPECT_EQ(decode(e.frame, 0, &out, nullptr, skip_last), unsigned(HapResult_Internal_Error));
}
