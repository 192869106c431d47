// Frame encoder: creation rules, texture layout, the copy buffer, and the refusals that keep a
// frame from being read or written out of bounds.
#include "encoder/hap_enc_cpu.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <stdexcept>

#include "encoder_test_support.h"
#include "tests/excerpt.h"

namespace {

// Drives the frame encoder through its C-style calls and checks both the results and the fields it
// leaves behind. A frame takes a fixed path: create the encoder, open its main context and perhaps
// a supplementary one, hand over a packed buffer with a context index, process, then collect the
// compressed bytes. The helpers here wrap that path and own the encoder, so it is deleted even
// when an assertion leaves a test early. Tests of refusals and layout call the encoder directly,
// stopping at the step they examine.
struct Enc_Deleter {
  void operator()(hap_enc_cpu* e) const { hap_enc_cpu_delete(e); }
};
using Enc_Ptr = std::unique_ptr<hap_enc_cpu, Enc_Deleter>;

// Opens context 0 for 8-bit ARGB and context 1 for 16-bit, so the index given at hand-over also
// selects the pixel format. Context 2 stays unopened, which the refusal test relies on. Creation
// may return null, hence the check before opening anything.
Enc_Ptr make(unsigned short w, unsigned short h, HAPCodec codec, bool deferred,
             unsigned short chunks = 1, unsigned short depth = 32) {
  Enc_Ptr e(hap_enc_cpu_create(w, h, chunks, codec, 1, deferred, 0xF8, false));
  if (e) {
    hap_enc_cpu_init_main_enc(e.get(), DXTENC_PIX_ARGB8, depth, DXTENC_PAD_REPEAT, 1);
    hap_enc_cpu_init_supp_enc(e.get(), DXTENC_PIX_ARGB15_1_LE, depth, DXTENC_PAD_REPEAT, 1, 1);
  }
  return e;
}

// Runs one frame through hand-over, processing and collection, in that order, for deferred and
// immediate encoders alike. The bytes are copied into a vector, so the result does not depend on
// the encoder's own buffer staying alive.
std::vector<unsigned char> encode(hap_enc_cpu* e, const std::vector<unsigned char>& frame,
                                  long stride, unsigned char index) {
  hap_enc_cpu_add_packed_buffer(e, frame.data(), stride, index);
  hap_enc_cpu_process(e);
  unsigned char* data = nullptr;
  unsigned int size = 0;
  hap_enc_cpu_get_hap_frame(e, &data, &size);
  return std::vector<unsigned char>(data, data + size);
}

TEST(HapEncCpu, ZeroSizeGivesNullWithMessage) {
  for (auto wh : {std::make_pair(0, 8), std::make_pair(8, 0)}) {
    // Capture must start before creation, because the message is printed during that call. The
    // refusal is a null return, not an exception.
    testing::internal::CaptureStdout();
    hap_enc_cpu* e = hap_enc_cpu_create(wh.first, wh.second, 1, HAP_CODEC_HAP, 1, true, 0xF8, false);
    EXPECT_EQ(ztest::excerpt(testing::internal::GetCapturedStdout()), "ERR : dim invalide\n");
    EXPECT_EQ(e, nullptr);
  }
  hap_enc_cpu_delete(nullptr);  // accepted
  // A non-zero start value shows that collecting from a null encoder really writes the size.
  unsigned int size = 7;
  hap_enc_cpu_get_hap_frame(nullptr, nullptr, &size);
  EXPECT_EQ(size, 0u);
}

// Zero chunks means one chunk without a compressor, while one or more selects Snappy. Counts above
// 64 are capped, so 65 and 1000 both give 64. The 1x1 frame shows that the count is not reduced to
// the number of blocks.
TEST(HapEncCpu, ChunkCountsAndCompressor) {
  struct Case {
    unsigned short given;
    unsigned expected;
    HapCompressor compressor;
  } cases[] = {{0, 1, HapCompressorNone},
               {1, 1, HapCompressorSnappy},
               {64, 64, HapCompressorSnappy},
               {65, 64, HapCompressorSnappy},
               {1000, 64, HapCompressorSnappy}};
  for (const Case& c : cases) {
    Enc_Ptr e(hap_enc_cpu_create(1, 1, c.given, HAP_CODEC_HAPA, 1, false, 0xF8, false));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->chunk_count, c.expected) << "chunks " << c.given;
    EXPECT_EQ(e->compressor, c.compressor) << "chunks " << c.given;
    // Creation alone allocates no texture and opens no context. Both wait for the init calls.
    EXPECT_EQ(e->texture_buffer, nullptr);
    EXPECT_EQ(e->contexts[0].pix_fmt, DXTENC_PIX_NONE);
  }
}

// Depth decides opacity: 24 and 48 count as opaque, 32 and 64 do not. For the alpha-only codec it
// also picks the block codec, luma at 24 and alpha at 64.
TEST(HapEncCpu, TextureLayoutPerCodec) {
  // A 1x1 frame holds one block per texture; Hap Q Alpha keeps its alpha texture right behind.
  struct Case {
    HAPCodec codec;
    unsigned short depth;
    DxtEncCodec dxt;
    unsigned opaque;
    unsigned long long len0, len1;
  } cases[] = {{HAP_CODEC_HAP, 32, DXTENC_CODEC_DXT1, 0, 8, 0},
               {HAP_CODEC_HAPA, 24, DXTENC_CODEC_DXT5, 1, 16, 0},
               {HAP_CODEC_HAPQ, 32, DXTENC_CODEC_YCOCG_DXT5, 0, 16, 0},
               {HAP_CODEC_HAPQA, 48, DXTENC_CODEC_YCOCG_DXT5_RGTC1, 1, 16, 8},
               {HAP_CODEC_ALPHA_ONLY, 24, DXTENC_CODEC_RGTC1_LUMA, 1, 8, 0},
               {HAP_CODEC_ALPHA_ONLY, 64, DXTENC_CODEC_RGTC1_ALPHA, 0, 8, 0}};
  for (const Case& c : cases) {
    Enc_Ptr e(hap_enc_cpu_create(1, 1, 1, c.codec, 1, true, 0xF8, false));
    hap_enc_cpu_init_main_enc(e.get(), DXTENC_PIX_ARGB8, c.depth, DXTENC_PAD_REPEAT, 0);
    EXPECT_EQ(e->contexts[0].codec, c.dxt) << "codec " << c.codec;
    EXPECT_EQ(e->contexts[0].opaque, c.opaque) << "codec " << c.codec;
    EXPECT_EQ(e->contexts[0].slice_count, 1) << "deferred contexts run on one thread";
    EXPECT_EQ(e->texture0.data, e->texture_buffer);
    EXPECT_EQ(e->texture0.length, c.len0);
    EXPECT_EQ(e->texture1.length, c.len1);
    if (c.len1) {
      EXPECT_EQ(e->texture1.data, e->texture_buffer + c.len0);
    }
    // The start of the texture buffer must be aligned to 32 bytes.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(e->texture_buffer) % 32, 0u);
  }
  // 1921 x 1081 Hap Q Alpha: 481 x 271 blocks of 16 + 8 bytes.
  Enc_Ptr big(hap_enc_cpu_create(1921, 1081, 1, HAP_CODEC_HAPQA, 1, true, 0xF8, false));
  hap_enc_cpu_init_main_enc(big.get(), DXTENC_PIX_ARGB8, 32, DXTENC_PAD_REPEAT, 0);
  // Both dimensions round up to whole blocks: (1921 + 3) / 4 = 481 and (1081 + 3) / 4 = 271. That
  // is 130351 blocks, or 2085616 bytes for the first texture.
  EXPECT_EQ(big->texture0.length, 481ull * 271 * 16);
  EXPECT_EQ(big->texture0.length + big->texture1.length, 481ull * 271 * 24);
}

TEST(HapEncCpu, ContextErrors) {
  Enc_Ptr e(hap_enc_cpu_create(8, 8, 1, HAP_CODEC_HAP, 1, true, 0xF8, false));
  hap_enc_cpu_init_main_enc(e.get(), DXTENC_PIX_ARGB8, 32, DXTENC_PAD_REPEAT, 0);
  // Index 0 belongs to the main context and 3 is past the last one, so a supplementary context can
  // only be 1 or 2.
  for (unsigned char bad : {0, 3}) {
    try {
      hap_enc_cpu_init_supp_enc(e.get(), DXTENC_PIX_ARGB15_1_LE, 32, DXTENC_PAD_REPEAT, 0, bad);
      ADD_FAILURE() << "index " << int(bad);
    } catch (const std::runtime_error& err) {
      EXPECT_STREQ(err.what(), "Invalid encoder");
    }
  }
  EXPECT_THROW(hap_enc_cpu_create(8, 8, 1, static_cast<HAPCodec>(6), 1, true, 0xF8, false),
               std::runtime_error);
  // A codec outside 0..5 is refused before the index is looked at.
  Enc_Ptr odd(hap_enc_cpu_create(8, 8, 1, HAP_CODEC_HAP, 1, true, 0xF8, false));
  // Creation already refuses this value, so the field is overwritten afterwards to reach the check
  // inside the init calls.
  odd->codec = static_cast<HAPCodec>(6);
  // Index 0 would be refused on its own and 1 would not. Getting the codec message for both proves
  // which check runs first.
  for (unsigned char index : {0, 1}) {
    try {
      hap_enc_cpu_init_supp_enc(odd.get(), DXTENC_PIX_ARGB8, 32, DXTENC_PAD_REPEAT, 0, index);
      ADD_FAILURE();
    } catch (const std::runtime_error& err) {
      EXPECT_STREQ(err.what(), "Unsupported HAP Codec");
    }
  }
  EXPECT_THROW(hap_enc_cpu_init_main_enc(odd.get(), DXTENC_PIX_ARGB8, 32, DXTENC_PAD_REPEAT, 0),
               std::runtime_error);
  // Anything printed during the refused call is captured and dropped. Only the exception matters
  // here.
  testing::internal::CaptureStdout();
  EXPECT_THROW(hap_enc_cpu_init_supp_enc(e.get(), static_cast<DxtEnc_PixFmt>(1), 32,
                                         DXTENC_PAD_REPEAT, 0, 1),
               std::runtime_error);
  testing::internal::GetCapturedStdout();
}

TEST(HapEncCpu, CollectionBeforeProcessingIsEmpty) {
  Enc_Ptr e = make(8, 8, HAP_CODEC_HAP, true);
  unsigned char* data = nullptr;
  // Starting from 1 makes the expected 0 a value the call must have written.
  unsigned int size = 1;
  hap_enc_cpu_get_hap_frame(e.get(), &data, &size);
  EXPECT_EQ(size, 0u);
}

// Three hand-overs to one context need 468, 1368 and again 468 bytes. The buffer grows for the
// second and is kept for the third. Each frame is processed before the next is handed over.
TEST(HapEncCpu, CopyGrowsOnlyForLargerFrames) {
  const unsigned w = 13, h = 9;
  Enc_Ptr e = make(w, h, HAP_CODEC_HAP, true);
  auto f1 = enc_test::make_frame(w, h, w * 4, 2);
  hap_enc_cpu_add_packed_buffer(e.get(), f1.data(), w * 4, 0);
  unsigned char* first = e->planes[0];
  EXPECT_EQ(e->plane_sizes[0], 1ull * w * 4 * h);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 32, 0u);
  // The comparison covers whole rows, so the copy must preserve the source layout byte for byte.
  EXPECT_EQ(0, memcmp(first, f1.data(), f1.size()));
  hap_enc_cpu_process(e.get());

  auto f2 = enc_test::make_frame(w, h, w * 4 + 100, 4);
  hap_enc_cpu_add_packed_buffer(e.get(), f2.data(), w * 4 + 100, 0);
  EXPECT_EQ(e->plane_sizes[0], 1ull * (w * 4 + 100) * h);
  EXPECT_EQ(e->strides[0], long(w * 4 + 100));
  // The junk padding is compared too, which shows that the rows are not repacked to a shorter
  // stride.
  EXPECT_EQ(0, memcmp(e->planes[0], f2.data(), f2.size()));
  hap_enc_cpu_process(e.get());
  unsigned char* grown = e->planes[0];

  hap_enc_cpu_add_packed_buffer(e.get(), f1.data(), w * 4, 0);
  EXPECT_EQ(e->planes[0], grown) << "a smaller frame reuses the copy";
  // The recorded size is the capacity of the copy, so it stays at 152 * 9 = 1368 although this
  // frame fills only 468 bytes.
  EXPECT_EQ(e->plane_sizes[0], 1ull * (w * 4 + 100) * h);
  hap_enc_cpu_process(e.get());
}

// 37 x 21 is a multiple of 4 in neither direction, so partial blocks at the right and bottom edges
// are compared as well.
TEST(HapEncCpu, DeferredAndImmediateGiveTheSameFrame) {
  // Any stride and both pixel formats: the copy keeps the stride, and a frame compressed on the
  // worker equals the one compressed at hand-over.
  const unsigned w = 37, h = 21;
  for (HAPCodec codec : {HAP_CODEC_HAP, HAP_CODEC_HAPA, HAP_CODEC_HAPQ, HAP_CODEC_HAPQA,
                         HAP_CODEC_ALPHA_ONLY}) {
    for (int sixteen = 0; sixteen < 2; ++sixteen) {
      // The 12 extra bytes give strides of 160 for 8-bit and 308 for 16-bit rows.
      const long stride = w * (sixteen ? 8 : 4) + 12;
      auto frame = enc_test::make_frame(w, h, stride, 6, sixteen);
      Enc_Ptr def = make(w, h, codec, true, 3);
      Enc_Ptr imm = make(w, h, codec, false, 3);
      // The flag doubles as the context index, since make opens context 0 for 8-bit and 1 for
      // 16-bit frames.
      auto a = encode(def.get(), frame, stride, sixteen);
      auto b = encode(imm.get(), frame, stride, sixteen);
      // Without this check, two encoders that both produced nothing would pass as equal.
      ASSERT_FALSE(a.empty());
      EXPECT_EQ(a, b) << "codec " << codec << " 16-bit " << sixteen;
    }
  }
}

TEST(HapEncCpu, RefusesFramesItCannotReadSafely) {
  const unsigned w = 16, h = 8;
  Enc_Ptr def = make(w, h, HAP_CODEC_HAP, true);
  Enc_Ptr imm = make(w, h, HAP_CODEC_HAP, false);
  // Rows are allocated at 8 bytes a pixel, enough for either format, so the refusals below depend
  // on the arguments and not on the size of this vector.
  auto frame = enc_test::make_frame(w, h, w * 8, 2);
  for (hap_enc_cpu* e : {def.get(), imm.get()}) {
    // A stride shorter than a row would read past the frame.
    EXPECT_THROW(hap_enc_cpu_add_packed_buffer(e, frame.data(), w * 4 - 1, 0), std::runtime_error);
    // Zero and negative strides must be refused like short ones. A negative value converted to
    // unsigned would otherwise look huge and pass a minimum check.
    EXPECT_THROW(hap_enc_cpu_add_packed_buffer(e, frame.data(), 0, 0), std::runtime_error);
    EXPECT_THROW(hap_enc_cpu_add_packed_buffer(e, frame.data(), -long(w * 4), 0),
                 std::runtime_error);
    // 16-bit frames need 8 bytes a pixel.
    EXPECT_THROW(hap_enc_cpu_add_packed_buffer(e, frame.data(), w * 4, 1), std::runtime_error);
    // A context that was never opened, or one that does not exist.
    EXPECT_THROW(hap_enc_cpu_add_packed_buffer(e, frame.data(), w * 4, 2), std::runtime_error);
    EXPECT_THROW(hap_enc_cpu_add_packed_buffer(e, frame.data(), w * 4, 3), std::runtime_error);
    // The null frame comes with a valid stride and an open context, so the pointer is the only
    // reason to refuse it.
    EXPECT_THROW(hap_enc_cpu_add_packed_buffer(e, nullptr, w * 4, 0), std::runtime_error);
  }
  // stride x height beyond any buffer size: refused before any copy.
  EXPECT_THROW(hap_enc_cpu_add_packed_buffer(def.get(), frame.data(), LONG_MAX / 4, 0),
               std::runtime_error);
}

TEST(HapEncCpu, CopySizeIsSixtyFourBit) {
  // stride x height of 2^32 + 128: a 32-bit product would wrap to 128 bytes. The zero-copy
  // hand-over only records the size, so it shows the product without touching the frame.
  std::vector<unsigned char> tiny(64);
  // The last argument turns on zero-copy. Processing must not follow in this test, because the
  // second row would lie about 2 GiB beyond a 64-byte vector.
  Enc_Ptr zc(hap_enc_cpu_create(4, 2, 1, HAP_CODEC_HAP, 1, true, 0xF8, true));
  hap_enc_cpu_init_main_enc(zc.get(), DXTENC_PIX_ARGB8, 32, DXTENC_PAD_REPEAT, 1);
  // The 1L suffix makes the shift 64-bit on Linux, as 1 << 31 would not fit in an int.
  const long stride = (1L << 31) + 64;
  hap_enc_cpu_add_packed_buffer(zc.get(), tiny.data(), stride, 0);
  EXPECT_EQ(zc->plane_sizes[0], 2ull * static_cast<unsigned long long>(stride));
}

// Both modes must return without throwing, and null planes suffice because the calls only print.
// One capture spans the two calls, so the expected text also fixes their order: the deferred
// message, then the immediate one.
TEST(HapEncCpu, PlanarEntryWithoutZeroCopyOnlyPrints) {
  Enc_Ptr def = make(8, 8, HAP_CODEC_HAP, true);
  Enc_Ptr imm = make(8, 8, HAP_CODEC_HAP, false);
  const unsigned char* planes[4] = {nullptr, nullptr, nullptr, nullptr};
  const long strides[4] = {8, 8, 8, 8};
  testing::internal::CaptureStdout();
  hap_enc_cpu_add_planar_buffer_zc(def.get(), planes, strides, 0);
  hap_enc_cpu_add_planar_buffer_zc(imm.get(), planes, strides, 0);
  EXPECT_EQ(ztest::excerpt(testing::internal::GetCapturedStdout()), "Not imp no zc p\nnot imp st p\n");
}

}  // namespace
