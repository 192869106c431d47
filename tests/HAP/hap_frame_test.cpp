// Hap frames: round trips over every codec, chunk count, size and kind of data; golden header
// bytes; loading, codec recognition, decoding and every failure path.
#include "HAP/HAP_Frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/HAP/test_support.h"
#include "tests/excerpt.h"
#include "utils/buffer.h"

namespace {

using namespace hap_test;

// Random bytes hardly compress, while the single repeated byte 0x6B compresses very well, so the
// two kinds drive Snappy to its two extremes. The same seed gives the same texture again.
void fill(DXT_Frame* t, bool random, uint32_t seed) {
  if (!random) {
    std::memset(t->data, 0x6B, t->length);
    return;
  }
  std::mt19937 rng(seed);
  for (uint64_t i = 0; i < t->length; ++i) t->data[i] = uint8_t(rng());
}

// A texture of random blocks, owned by the frame.
void init_random(DXT_Frame* t, unsigned w, unsigned h, DXT_Codec codec, uint32_t seed) {
  init_dxt_frame(t, w, h, codec);
  fill(t, true, seed);
}

// Copies just the used part. The buffer behind it is sized for the worst case and may be longer.
Bytes bytes_of(const HAP_Frame& f) { return Bytes(f.data, f.data + f.used); }

// The chunk count a loaded frame should report. Uncompressed textures are one section whatever was
// asked for, and a chunk holds at least one block: a 4x4 texture asked for 64 chunks gets 1, while
// 1921x1081 has 481 x 271 = 130351 blocks and gets all 64.
unsigned expected_chunks(const DXT_Frame& t, HapCompressor compressor, unsigned chunks) {
  if (compressor == HapCompressorNone) return 1;
  const uint64_t blocks = t.length / get_length_one_bloc_dxt(t.codec);
  return unsigned(std::min<uint64_t>(chunks, blocks));
}

// The parameter is the numeric value of a HAPCodec, so each codec shows up as a test of its own.
class HapFrameRoundTrip : public ::testing::TestWithParam<int> {};

}  // namespace

TEST_P(HapFrameRoundTrip, EveryChunkCountSizeAndData) {
  const HAPCodec codec = HAPCodec(GetParam());
  // Only the Hap Q Alpha path reads the second entry; the loops below stop at the texture count.
  DXT_Codec dxt[2] = {DXT_CODEC_DXT1, DXT_CODEC_DXT1};
  get_dxt_codec_from_hap_codec(codec, &dxt[0], &dxt[1]);
  const unsigned textures = codec == HAP_CODEC_HAPQA ? 2 : 1;
  // 1x1 still takes a whole 4x4 block, and 1921x1081 is one pixel past a multiple of 4 in both
  // directions, so both check the rounding up to full blocks.
  const unsigned sizes[][2] = {{1, 1}, {4, 4}, {1921, 1081}};
  const struct {
    HapCompressor compressor;
    unsigned chunks;
  } modes[] = {{HapCompressorSnappy, 1}, {HapCompressorSnappy, 2}, {HapCompressorSnappy, 7},
               {HapCompressorSnappy, 64}, {HapCompressorNone, 1},   {HapCompressorNone, 7}};
  for (const auto& size : sizes) {
    for (const auto& mode : modes) {
      for (bool random : {true, false}) {
        // The seed follows from the size and the mode and is printed by the trace, so a failing
        // case can be rebuilt alone. For 4x4, 2 chunks and a compressor value c it is 524 + 14 +
        // c.
        const uint32_t seed = size[0] * 131u + mode.chunks * 7u + mode.compressor;
        SCOPED_TRACE(::testing::Message()
                     << "codec " << hap_codec_to_string(codec) << " " << size[0] << "x" << size[1]
                     << " compressor " << mode.compressor << " chunks " << mode.chunks
                     << (random ? " random seed " : " constant ") << seed);
        DXT_Frame tex[2];
        for (unsigned i = 0; i < textures; ++i) {
          init_dxt_frame(&tex[i], size[0], size[1], dxt[i]);
          // Adding i gives the two textures of Hap Q Alpha different bytes, so a decoder that
          // mixed them up would be noticed.
          fill(&tex[i], random, seed + i);
        }
        HAP_Frame frame;
        init_hap_frame(&frame, size[0], size[1], codec, mode.chunks);
        encode_hap_frame_mono_thread(&frame, &tex[0], textures == 2 ? &tex[1] : nullptr,
                                     mode.chunks, mode.compressor);
        ASSERT_GT(frame.used, 0u);
        // The size reserved by init_hap_frame must be an upper bound for what the encoder writes,
        // even for random data that does not shrink.
        ASSERT_LE(frame.used, frame.size);

        // Read it back from exactly its bytes, as a reader of the file would.
        Bytes bytes = bytes_of(frame);
        HAP_Frame loaded;
        // The record has no buffer of its own yet, so it is cleared before the load fills it.
        clear_hap_frame(&loaded);
        load_hap_frame_from_buffer(&loaded, size[0], size[1], bytes.data(), uint32_t(bytes.size()));
        EXPECT_EQ(loaded.codec, codec);
        EXPECT_EQ(loaded.texture_count, textures);
        // The loader has to work this count out from the bytes alone, as the new record was never
        // told the number of chunks.
        EXPECT_EQ(loaded.chunk_count_tex1, expected_chunks(tex[0], mode.compressor, mode.chunks));
        if (textures == 2) {
          EXPECT_EQ(loaded.chunk_count_tex2, expected_chunks(tex[1], mode.compressor, mode.chunks));
        }
        for (unsigned i = 0; i < textures; ++i) {
          // Each decoder gets its own output, so the second cannot pass on bytes the first one
          // left behind.
          DXT_Frame mono, multi;
          init_dxt_frame(&mono, size[0], size[1], dxt[i]);
          init_dxt_frame(&multi, size[0], size[1], dxt[i]);
          EXPECT_EQ(decode_hap_frame_mono_thread_for_texture(&loaded, &mono, uint8_t(i)), tex[i].length);
          EXPECT_EQ(decode_hap_frame_multi_thread_for_texture(&loaded, &multi, uint8_t(i)), tex[i].length);
          EXPECT_EQ(std::memcmp(mono.data, tex[i].data, tex[i].length), 0) << "texture " << i;
          EXPECT_EQ(std::memcmp(multi.data, tex[i].data, tex[i].length), 0) << "texture " << i;
          delete_dxt_frame(&mono);
          delete_dxt_frame(&multi);
        }
        // The record that encoded the frame decodes it as well (bytes past `used` are ignored).
        DXT_Frame again;
        // Texture 0 exists for every codec, so this check needs no case for the number of
        // textures.
        init_dxt_frame(&again, size[0], size[1], dxt[0]);
        decode_hap_frame_multi_thread_for_texture(&frame, &again, 0);
        EXPECT_EQ(std::memcmp(again.data, tex[0].data, tex[0].length), 0);
        delete_dxt_frame(&again);
        delete_hap_frame(&loaded);  // borrowed: must not free `bytes`
        delete_hap_frame(&frame);
        for (unsigned i = 0; i < textures; ++i) delete_dxt_frame(&tex[i]);
      }
    }
  }
}

// Range leaves out its end, so this runs the codecs 0 to 5.
INSTANTIATE_TEST_SUITE_P(AllCodecs, HapFrameRoundTrip, ::testing::Range(0, 6),
                         [](const ::testing::TestParamInfo<int>& info) {
                           std::string name = hap_codec_to_string(HAPCodec(info.param));
                           // Test names may hold only letters, digits and underscores, so the
                           // space in a name such as "HAPAlpha Only" has to be replaced.
                           for (auto& c : name)
                             if (c == ' ') c = '_';
                           return name;
                         });

// Checks the exact layout: a section starts with a 3-byte little-endian length that leaves out the
// header itself, then a type byte. The data are left uncompressed or do not shrink, so every
// expected byte can be written by hand.
TEST(HapFrameGolden, HeaderBytes) {
  // Hap Q Alpha, 4x4, no compressor: multiple-images section, YCoCg texture first.
  DXT_Frame y, a;
  init_dxt_frame(&y, 4, 4, DXT_CODEC_DXT5);
  init_dxt_frame(&a, 4, 4, DXT_CODEC_RGTC1);
  // Different seeds keep the two textures apart, so swapping them would change the result.
  fill(&y, true, 1);
  fill(&a, true, 2);
  HAP_Frame f;
  init_hap_frame(&f, 4, 4, HAP_CODEC_HAPQA, 1);
  encode_hap_frame_mono_thread(&f, &y, &a, 1, HapCompressorNone);
  // The outer length 32 is the sum of both inner sections with their headers: 4 + 16 for the YCoCg
  // block and 4 + 8 for the alpha block.
  Bytes expected = {32, 0, 0, 0x0D, 16, 0, 0, 0xAF};
  expected.insert(expected.end(), y.data, y.data + 16);
  expected.insert(expected.end(), {8, 0, 0, 0xA1});
  expected.insert(expected.end(), a.data, a.data + 8);
  EXPECT_EQ(bytes_of(f), expected);
  delete_hap_frame(&f);

  // Hap, 8x4 (two blocks), Snappy in two chunks: 8-byte chunks do not shrink and stay plain.
  DXT_Frame t;
  init_random(&t, 8, 4, DXT_CODEC_DXT1, 3);
  init_hap_frame(&f, 8, 4, HAP_CODEC_HAP, 2);
  encode_hap_frame_mono_thread(&f, &t, nullptr, 2, HapCompressorSnappy);
  // The outer length 38 is 4 + 18 for the decode instructions plus 16 bytes of texture. The 18 are
  // a compressor table of 4 + 2 bytes and a size table of 4 + 8. Each 0x0A marks a chunk as stored
  // plain, and each size entry is a 4-byte little-endian 8.
  expected = {38, 0, 0, 0xCB, 18, 0, 0, 0x01, 2, 0, 0, 0x02, 0x0A, 0x0A,
              8,  0, 0, 0x03, 8,  0, 0, 0,    8, 0, 0, 0};
  expected.insert(expected.end(), t.data, t.data + 16);
  EXPECT_EQ(bytes_of(f), expected);
  // A single simple section of the same texture.
  encode_hap_frame_mono_thread(&f, &t, nullptr, 1, HapCompressorNone);
  // The same record is encoded again with no new init: the new frame starts at the front of the
  // buffer and replaces the used length.
  expected = {16, 0, 0, 0xAB};
  expected.insert(expected.end(), t.data, t.data + 16);
  EXPECT_EQ(bytes_of(f), expected);
  delete_hap_frame(&f);
  delete_dxt_frame(&t);

  // Hap Alpha 4096x4096: 16 MiB of DXT5 needs the 8-byte header.
  init_dxt_frame(&t, 4096, 4096, DXT_CODEC_DXT5);
  // The content does not matter here, so the cheap constant fill is enough for 16 MiB.
  fill(&t, false, 0);
  init_hap_frame(&f, 4096, 4096, HAP_CODEC_HAPA, 1);
  encode_hap_frame_mono_thread(&f, &t, nullptr, 1, HapCompressorNone);
  // 4096 x 4096 bytes is 2^24, one more than a 3-byte length can hold.
  ASSERT_EQ(f.used, t.length + 8);
  // A zero in the 3-byte length says that the real one follows the type as four little-endian
  // bytes, here 0, 0, 0, 1 for 2^24.
  EXPECT_EQ(Bytes(f.data, f.data + 8), Bytes({0, 0, 0, 0xAE, 0, 0, 0, 1}));
  delete_hap_frame(&f);
  delete_dxt_frame(&t);
  delete_dxt_frame(&y);
  delete_dxt_frame(&a);
}

// Shows that the size is worked out and checked before a buffer is allocated: after each failure
// the data pointer is still null, so there is nothing to release.
TEST(HapFramePacking, SizingFailures) {
  HAP_Frame f;
  clear_hap_frame(&f);
  // 6 is the first value past the six codecs.
  EXPECT_EQ(throw_message([&] { init_hap_frame(&f, 16, 16, HAPCodec(6), 1); }), "Unknown codec");
  // The dimensions are stored before the codec is checked, so they stay in the record after the
  // failure.
  EXPECT_EQ(f.width, 16u);
  EXPECT_EQ(f.data, nullptr);
  EXPECT_EQ(throw_message([] { get_max_hap_frame_length(16, 16, HAPCodec(6), 1); }), "Unknown codec");
  // 65536 x 65536 BC7 is 2^32 bytes: 32-bit arithmetic would have wrapped to a tiny bound.
  EXPECT_EQ(throw_message([&] { init_hap_frame(&f, 65536, 65536, HAP_CODEC_BC7, 1); }),
            "Data size hap frame > UINT32_MAX");
  EXPECT_EQ(f.data, nullptr);
  // With DXT1 at half a byte per pixel, 131072 x 65536 is again 2^32 bytes, this time with many
  // chunks.
  EXPECT_EQ(throw_message([&] { init_hap_frame(&f, 131072, 65536, HAP_CODEC_HAP, 64); }),
            "Data size hap frame > UINT32_MAX");
  // The host's largest frame fits.
  EXPECT_GE(uint64_t(get_max_hap_frame_length(30000, 30000, HAP_CODEC_HAPQA, 64)),
            uint64_t(900000000) + 450000000);
  // Zero chunks: the library's answer for invalid arguments, and an empty buffer.
  EXPECT_EQ(get_max_hap_frame_length(16, 16, HAP_CODEC_HAP, 0), 0u);
  init_hap_frame(&f, 16, 16, HAP_CODEC_HAP, 0);
  EXPECT_EQ(f.size, 0u);
  delete_hap_frame(&f);
  for (int c = 0; c < 6; ++c) {
    // Reusing the record is fine here because the previous buffer was deleted first.
    init_hap_frame(&f, 8, 8, HAPCodec(c), 3);
    // Codec 3 is Hap Q Alpha, the one with two textures.
    EXPECT_EQ(f.texture_count, c == 3 ? 2 : 1);
    EXPECT_EQ(f.chunk_count_tex1, 3u);
    // The second count is filled in for single-texture codecs too, so it says nothing about
    // whether a second texture exists; texture_count does.
    EXPECT_EQ(f.chunk_count_tex2, 3u);
    EXPECT_EQ(f.used, 0u);
    delete_hap_frame(&f);
    // The second delete must do nothing, which requires the first one to reset the record.
    delete_hap_frame(&f);
  }
}

TEST(HapFramePacking, PackingFailures) {
  DXT_Frame t;
  init_random(&t, 16, 16, DXT_CODEC_DXT5, 4);
  HAP_Frame f;
  init_hap_frame(&f, 16, 16, HAP_CODEC_HAPQA, 1);
  // A marker value: it tells a refusal before encoding, which leaves it at 77, from a failure
  // inside the library, which sets it to 0.
  f.used = 77;
  EXPECT_EQ(throw_message([&] { encode_hap_frame_mono_thread(&f, &t, nullptr, 1, HapCompressorSnappy); }),
            "HAPQA : Dxt Buffer 2 == NULL");
  EXPECT_EQ(f.used, 77u);
  delete_hap_frame(&f);

  // Hap with a second texture: ignored.
  DXT_Frame t1;
  init_random(&t1, 16, 16, DXT_CODEC_DXT1, 5);
  init_hap_frame(&f, 16, 16, HAP_CODEC_HAP, 1);
  encode_hap_frame_mono_thread(&f, &t1, &t, 1, HapCompressorNone);
  // 16x16 DXT1 is 16 blocks of 8 bytes, so 128 plus the 4-byte header.
  EXPECT_EQ(f.used, t1.length + 4);
  // Byte 3 of the short header is the section type, and 0xAB is uncompressed DXT1.
  EXPECT_EQ(f.data[3], 0xAB);
  delete_hap_frame(&f);

  // The record's texture count, not its codec, decides what reaches the library: a Hap record
  // claiming two textures is refused there; a Hap Q Alpha record claiming one packs one.
  init_hap_frame(&f, 16, 16, HAP_CODEC_HAP, 1);
  f.texture_count = 2;
  // Filled inside the lambda because stdout_of returns the printed text, so the exception message
  // needs a way out of its own.
  std::string refused;
  EXPECT_EQ(ztest::excerpt(stdout_of([&] {
              refused = throw_message(
                  [&] { encode_hap_frame_mono_thread(&f, &t1, &t, 1, HapCompressorNone); });
            })),
            "ERROR : HapResult_Bad_Arguments\n");
  EXPECT_EQ(refused, "HapResult_Bad_Arguments");
  EXPECT_EQ(f.used, 0u);
  delete_hap_frame(&f);
  init_hap_frame(&f, 16, 16, HAP_CODEC_HAPQA, 1);
  f.texture_count = 1;
  // The frame has the size and type 0xAF of a lone YCoCg texture, 256 + 4 bytes, although a second
  // texture was passed.
  encode_hap_frame_mono_thread(&f, &t, &t1, 1, HapCompressorNone);
  EXPECT_EQ(f.used, t.length + 4);
  EXPECT_EQ(f.data[3], 0xAF);
  delete_hap_frame(&f);

  // A buffer too small for the frame: the library's failure is printed and thrown, and the
  // record holds no frame afterwards.
  Buffer buf;
  // 100 bytes is less than the 132 this frame needs.
  alloc_buffer_for_size(&buf, 100);
  buf.used = 100;
  set_hap_frame_from_buffer(&f, &buf, 16, 16, HAP_CODEC_HAP, 1);
  f.used = 77;
  std::string msg;
  const std::string out = stdout_of([&] {
    msg = throw_message([&] { encode_hap_frame_mono_thread(&f, &t1, nullptr, 1, HapCompressorNone); });
  });
  EXPECT_EQ(ztest::excerpt(out), "ERROR : HapResult_Buffer_Too_Small\n");
  EXPECT_EQ(msg, "HapResult_Buffer_Too_Small");
  // Unlike the missing second texture above, this failure comes after encoding began, so the old
  // length 77 must not survive.
  EXPECT_EQ(f.used, 0u);
  delete_hap_frame(&f);  // borrowed from buf: must not free it
  // Writing the whole buffer after the delete lets a memory checker catch a record that freed it.
  std::memset(buf.data, 0, 100);
  delete_buffer(&buf);

  EXPECT_EQ(hap_error_to_string(2), "HapResult_Buffer_Too_Small");
  // Codes outside the known range get a fixed text instead of failing.
  EXPECT_EQ(hap_error_to_string(7), "HapResult : Error unknown");
  EXPECT_EQ(hap_codec_to_string(HAP_CODEC_ALPHA_ONLY), "HAPAlpha Only");
  EXPECT_EQ(hap_codec_to_string(HAPCodec(9)), "Unknown");
  delete_dxt_frame(&t);
  delete_dxt_frame(&t1);
}

// EXPECT_DEATH runs each call in a child process, so the record is still intact here and has to be
// deleted at the end. The patterns are matched against what the dying child writes to standard
// error.
TEST(HapFramePackingDeathTest, PreconditionsStop) {
  HAP_Frame f;
  init_hap_frame(&f, 4, 4, HAP_CODEC_HAP, 1);
  unsigned char block[8] = {};
  EXPECT_DEATH(encode_hap_frame_mono_thread_from_raw_buf(&f, block, nullptr, 8, 0, 0, HapCompressorNone),
               "HAP/HAP_Frame.*chunks != 0");
  EXPECT_DEATH(encode_hap_frame_mono_thread_from_raw_buf(&f, nullptr, nullptr, 8, 0, 1, HapCompressorNone),
               "srcText1 != NULL");
  delete_hap_frame(&f);
}

namespace {

// Calls the library directly, so it can build texture pairs that the record's encoder would not
// produce, each with Snappy and one chunk. There must be one format per texture. The output is
// allocated at the library's upper bound and then cut to the length really used.
Bytes encode_raw(std::vector<Bytes> textures, std::vector<unsigned> formats) {
  std::vector<const void*> bufs;
  std::vector<uint64_t> lengths;
  std::vector<unsigned> comps, chunks;
  for (auto& t : textures) {
    bufs.push_back(t.data());
    lengths.push_back(t.size());
    comps.push_back(HapCompressorSnappy);
    chunks.push_back(1);
  }
  Bytes out(HapMaxEncodedLength(unsigned(bufs.size()), lengths.data(), formats.data(), chunks.data()));
  uint64_t used = 0;
  EXPECT_EQ(HapEncode(unsigned(bufs.size()), bufs.data(), lengths.data(), formats.data(),
                      comps.data(), chunks.data(), out.data(), out.size(), &used),
            0u);
  out.resize(used);
  return out;
}

}  // namespace

TEST(HapFrameLoading, RecognisesCodecsAndRefusesOthers) {
  // One 4x4 block in each block size: 16 bytes for DXT5 and BC7, 8 bytes for DXT1 and RGTC1.
  const Bytes b16(16, 1), b8(8, 2);
  const struct {
    std::vector<Bytes> textures;
    std::vector<unsigned> formats;
    std::string error;
    HAPCodec codec;
  } cases[] = {
      {{b8}, {HapTextureFormat_RGB_DXT1}, "", HAP_CODEC_HAP},
      {{b16}, {HapTextureFormat_RGBA_DXT5}, "", HAP_CODEC_HAPA},
      {{b16}, {HapTextureFormat_YCoCg_DXT5}, "", HAP_CODEC_HAPQ},
      {{b16, b8}, {HapTextureFormat_YCoCg_DXT5, HapTextureFormat_A_RGTC1}, "", HAP_CODEC_HAPQA},
      {{b8}, {HapTextureFormat_A_RGTC1}, "", HAP_CODEC_ALPHA_ONLY},
      {{b16}, {HapTextureFormat_RGBA_BPTC_UNORM}, "", HAP_CODEC_BC7},
      {{b8, b8}, {HapTextureFormat_RGB_DXT1, HapTextureFormat_A_RGTC1},
       "First tex (of two) not YcoCg DXT5", HAP_CODEC_HAP},
      {{b16, b16}, {HapTextureFormat_YCoCg_DXT5, HapTextureFormat_RGBA_DXT5},
       "Second tex (of two) not RGTC1", HAP_CODEC_HAP},
  };
  // No record is deleted in this loop because each one only borrows the bytes of its vector.
  for (const auto& c : cases) {
    Bytes frame = encode_raw(c.textures, c.formats);
    HAP_Frame f;
    clear_hap_frame(&f);
    const std::string msg = throw_message([&] {
      load_hap_frame_from_buffer(&f, 4, 4, frame.data(), uint32_t(frame.size()));
    });
    if (c.error.empty()) {
      EXPECT_EQ(msg, "(no exception)");
      EXPECT_EQ(f.codec, c.codec);
      EXPECT_EQ(f.texture_count, c.textures.size());
      EXPECT_EQ(f.chunk_count_tex1, 1u);
      EXPECT_EQ(f.size, frame.size());
      EXPECT_EQ(f.used, frame.size());
    } else {
      // For a refused pair the codec column is a filler and is not compared.
      EXPECT_EQ(msg, c.error);
    }
  }
  // Three textures, and bytes that are no frame at all.
  Bytes three = {36, 0, 0, 0x0D};
  for (int i = 0; i < 3; ++i) {
    three.insert(three.end(), {8, 0, 0, 0xA1});
    three.insert(three.end(), b8.begin(), b8.end());
  }
  HAP_Frame f;
  clear_hap_frame(&f);
  EXPECT_EQ(throw_message([&] { load_hap_frame_from_buffer(&f, 4, 4, three.data(), uint32_t(three.size())); }),
            "Invalid texture count");
  Bytes junk = {1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(throw_message([&] { load_hap_frame_from_buffer(&f, 4, 4, junk.data(), uint32_t(junk.size())); }),
            "HapResult_Bad_Frame");
  // A fresh Buffer holds no bytes, so this covers loading from empty input.
  Buffer empty;
  EXPECT_EQ(throw_message([&] { load_hap_frame_from_buffer_obj(&f, 4, 4, &empty); }),
            "HapResult_Bad_Frame");
}

TEST(HapFrameLoading, FromFileAndBuffer) {
  DXT_Frame t;
  init_random(&t, 64, 32, DXT_CODEC_RGTC1, 6);
  HAP_Frame f;
  init_hap_frame(&f, 64, 32, HAP_CODEC_ALPHA_ONLY, 4);
  encode_hap_frame_mono_thread(&f, &t, nullptr, 4, HapCompressorSnappy);

  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  // Nine letters and the closing zero make ten bytes, so the frame starts at offset 10 and the
  // loader must honour a non-zero offset.
  const char pad[10] = "xxxxxxxxx";
  ASSERT_EQ(std::fwrite(pad, 1, 10, file), 10u);
  ASSERT_EQ(std::fwrite(f.data, 1, f.used, file), f.used);
  HAP_Frame loaded;
  clear_hap_frame(&loaded);
  // After the writes the file position is at the end, so the load depends on the offset it is
  // given.
  load_hap_frame_from_file_obj(&loaded, 64, 32, file, 10, uint32_t(f.used));
  EXPECT_EQ(loaded.codec, HAP_CODEC_ALPHA_ONLY);
  EXPECT_EQ(loaded.chunk_count_tex1, 4u);
  DXT_Frame out;
  init_dxt_frame(&out, 64, 32, DXT_CODEC_RGTC1);
  decode_hap_frame_mono_thread_for_texture(&loaded, &out, 0);
  EXPECT_EQ(std::memcmp(out.data, t.data, t.length), 0);
  delete_hap_frame(&loaded);  // owned: freed (LeakSanitizer checks the other way round)
  EXPECT_EQ(loaded.data, nullptr);
  // Reading past the end of the file fails and keeps the new buffer in the record.
  EXPECT_EQ(throw_message([&] { load_hap_frame_from_file_obj(&loaded, 64, 32, file, 10 + f.used - 4, 8); }),
            "Erreur lecture fichier");
  EXPECT_NE(loaded.data, nullptr);
  // The buffer was allocated before the read failed, so the caller still has to delete the record
  // after the exception.
  delete_hap_frame(&loaded);
  std::fclose(file);

  // From a Buffer: borrowed.
  Buffer buf;
  alloc_buffer_for_size(&buf, uint32_t(f.used));
  std::memcpy(buf.data, f.data, f.used);
  buf.used = uint32_t(f.used);
  load_hap_frame_from_buffer_obj(&loaded, 64, 32, &buf);
  // Equal pointers show that the record uses the bytes in place and did not copy them. The Buffer
  // must therefore outlive it.
  EXPECT_EQ(loaded.data, buf.data);
  delete_hap_frame(&loaded);
  buf.data[0] ^= 0;  // still ours
  delete_buffer(&buf);

  const std::string line = stdout_of([&] { print_hap_frame_data(&f); });
  EXPECT_EQ(ztest::excerpt(line),
            "Hap Frame. Resolution : 64 x 32 ; Codec : HAPAlphaOnly ; Chunk count : 4 ; Data size : " +
                std::to_string(f.size) + " ; Length used data : " + std::to_string(f.used) + "\n");
  // Set by hand just to reach the two-texture form of the printed line; the frame itself still has
  // one texture.
  f.texture_count = 2;
  f.chunk_count_tex2 = 5;
  EXPECT_NE(stdout_of([&] { print_hap_frame_data(&f); }).find("Chunk count : 4 ; 5 ; Data size"),
            std::string::npos);
  delete_hap_frame(&f);
  delete_dxt_frame(&out);
  delete_dxt_frame(&t);
}

TEST(HapFrameDecoding, Failures) {
  DXT_Frame t;
  init_random(&t, 32, 32, DXT_CODEC_DXT1, 8);
  HAP_Frame f;
  init_hap_frame(&f, 32, 32, HAP_CODEC_HAP, 3);
  encode_hap_frame_mono_thread(&f, &t, nullptr, 3, HapCompressorSnappy);

  DXT_Frame out;
  init_dxt_frame(&out, 32, 32, DXT_CODEC_DXT1);
  std::string msg;
  // Indexes count from 0, so index 1 is the first one past a single texture.
  EXPECT_EQ(ztest::excerpt(stdout_of(
                [&] { msg = throw_message([&] { decode_hap_frame_mono_thread_for_texture(&f, &out, 1); }); })),
            "Texture count : 1. NumTexture : 1\n");
  EXPECT_EQ(msg, "Invalid texture count");

  // One block more than the texture: the decoded size differs.
  DXT_Frame larger;
  init_dxt_frame(&larger, 36, 32, DXT_CODEC_DXT1);
  // The allocation for 36x32 is 576 bytes, so claiming 520 is within its bounds. The frame decodes
  // to 512, and the mismatch is what throws.
  larger.length = t.length + 8;
  EXPECT_EQ(throw_message([&] { decode_hap_frame_mono_thread_for_texture(&f, &larger, 0); }),
            "Nb bytes decode != nb bytes dxt");
  // The two decoders word this failure slightly differently, so the texts are not interchangeable.
  EXPECT_EQ(throw_message([&] { decode_hap_frame_multi_thread_for_texture(&f, &larger, 0); }),
            "Nb byte decode != nb bytes dxt");
  // One block less: refused before anything is written.
  out.length = t.length - 8;
  // The buffer still has its full 512 bytes although its length now says 504, so all of them can
  // be marked and checked for stray writes.
  std::memset(out.data, 0xEE, t.length);
  EXPECT_EQ(throw_message([&] { decode_hap_frame_multi_thread_for_texture(&f, &out, 0); }),
            "HapResult_Buffer_Too_Small");
  for (uint64_t i = 0; i < t.length; ++i) ASSERT_EQ(out.data[i], 0xEE) << i;

  // BC7 belongs to neither texture of Hap Q Alpha, so any change shows that the call wrote the
  // value.
  DXT_Codec first = DXT_CODEC_BC7, second = DXT_CODEC_BC7;
  EXPECT_EQ(throw_message([&] { get_dxt_codec_from_hap_codec(HAP_CODEC_HAPQA, &first, nullptr); }),
            "Hapqa : sec text == NULL");
  // The first codec is stored before the missing second pointer is noticed, so a caller can be
  // left with a half-filled result after the exception.
  EXPECT_EQ(first, DXT_CODEC_DXT5);
  get_dxt_codec_from_hap_codec(HAP_CODEC_HAPQA, &first, &second);
  EXPECT_EQ(second, DXT_CODEC_RGTC1);
  EXPECT_EQ(throw_message([&] { get_dxt_codec_from_hap_codec(HAPCodec(6), &first, &second); }),
            "Invalid codec");
  delete_dxt_frame(&larger);
  delete_dxt_frame(&out);
  delete_dxt_frame(&t);
  delete_hap_frame(&f);
}
