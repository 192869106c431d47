// Texture frames: block arithmetic, set-ups and ownership, block decoders against worked
// examples, crop detection, cropping, conversions and canonical blocks.
#include "HAP/DXT_Frame.h"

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

// Builds small compressed blocks by hand, runs the frame and block functions on them, and compares
// the results with worked values. borrowed wraps a byte vector in a frame without copying it, so
// the vector must outlive the frame and must not be resized meanwhile. The decoders are first
// checked against fixed examples, then serve as the reference for the conversion and optimization
// tests, which compare pixels before and after. Random input comes from fixed seeds, and the
// failure messages there name the block, so a failing case can be reproduced.
DXT_Frame borrowed(Bytes& data, unsigned w, unsigned h, DXT_Codec codec) {
  DXT_Frame f;
  set_dxt_frame_from_memory(&f, data.data(), w, h, codec);
  return f;
}

// A colour block from two 5:6:5 ends and 16 indices.
Bytes color_block(uint16_t c0, uint16_t c1, const std::vector<int>& idx) {
  Bytes b(8, 0);
  // The ends are stored low byte first: 0xF800 becomes 00 F8.
  b[0] = uint8_t(c0);
  b[1] = uint8_t(c0 >> 8);
  b[2] = uint8_t(c1);
  b[3] = uint8_t(c1 >> 8);
  // Pixel i takes two bits of byte 4 + i / 4, the leftmost pixel in the lowest bits. A short list
  // repeats over the block: {2} fills the index bytes with 0xAA and {0, 1} with 0x44. The list
  // must not be empty, since its size is a divisor.
  for (int i = 0; i < 16; ++i) b[4 + i / 4] |= uint8_t(idx[i % idx.size()] << (2 * (i % 4)));
  return b;
}

// An alpha block is two 8-bit ends followed by sixteen 3-bit indices, with idx repeated as needed.
Bytes alpha_block(uint8_t a0, uint8_t a1, const std::vector<int>& idx) {
  Bytes b(8, 0);
  b[0] = a0;
  b[1] = a1;
  uint64_t bits = 0;
  // Indices straddle bytes (pixel 2 occupies bits 6 to 8), so all 48 bits are gathered in one
  // integer and then written out low byte first.
  for (int k = 0; k < 16; ++k) bits |= uint64_t(idx[k % idx.size()]) << (3 * k);
  for (int i = 0; i < 6; ++i) b[2 + i] = uint8_t(bits >> (8 * i));
  return b;
}

// The block is copied because a frame needs writable memory; the result is 16 pixels of 3 bytes.
Bytes decode_dxt1(const Bytes& block) {
  Bytes data = block, rgb(48);
  DXT_Frame f = borrowed(data, 4, 4, DXT_CODEC_DXT1);
  uncompress_dxt1_bloc(&f, 0, rgb.data());
  return rgb;
}

// The result is 16 pixels of 4 bytes, alpha first.
Bytes decode_dxt5(const Bytes& block) {
  Bytes data = block, argb(64);
  DXT_Frame f = borrowed(data, 4, 4, DXT_CODEC_DXT5);
  uncompress_dxt5_bloc(&f, 0, argb.data());
  return argb;
}

// Drops byte 4 * i, the alpha, and keeps the three colour bytes after it, so that DXT5 output can
// be compared with DXT1 output.
Bytes rgb_of_argb(const Bytes& argb) {
  Bytes rgb;
  for (int i = 0; i < 16; ++i) rgb.insert(rgb.end(), argb.begin() + 4 * i + 1, argb.begin() + 4 * i + 4);
  return rgb;
}

// The standard fixes the output of mt19937, so a seed gives the same bytes on every platform.
Bytes random_bytes(size_t n, std::mt19937& rng) {
  Bytes b(n);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

}  // namespace

TEST(DxtArithmetic, BlockCountsAndLengths) {
  // Each pair is a size in pixels and the expected number of 4-pixel blocks, rounded up: 1081 / 4
  // is 270.25, so 271.
  const unsigned dims[][2] = {{0, 0}, {1, 1}, {4, 1}, {5, 2}, {1920, 480}, {1081, 271}};
  for (const auto& d : dims) EXPECT_EQ(get_dxt_block_count_for_dim(d[0]), d[1]) << d[0];
  const unsigned rounds[][2] = {{0, 0}, {1, 4}, {4, 4}, {1081, 1084}};
  for (const auto& d : rounds) EXPECT_EQ(round_dxt_dim_up(d[0]), d[1]) << d[0];
  // 1920 x 1080 is 480 x 270 = 129600 blocks, at 8 bytes each for DXT1 and 16 for DXT5 and BC7.
  EXPECT_EQ(get_dxt_data_length(1920, 1080, DXT_CODEC_DXT1), 1036800u);
  EXPECT_EQ(get_dxt_data_length(1920, 1080, DXT_CODEC_DXT5), 2073600u);
  EXPECT_EQ(get_dxt_data_length(1920, 1080, DXT_CODEC_BC7), 2073600u);
  // A single pixel still takes a whole block.
  EXPECT_EQ(get_dxt_data_length(1, 1, DXT_CODEC_RGTC1), 8u);
  EXPECT_EQ(get_dxt_horizontal_block_count(1921), 481);
  EXPECT_EQ(get_dxt_vertical_block_count(1081), 271);
  EXPECT_EQ(throw_message([] { get_length_one_bloc_dxt(DXT_Codec(4)); }), "Unknown dxt codec");
}

TEST(DxtArithmetic, LengthsPast32BitsAreRefusedNotWrapped) {
  // 16384 x 16384 blocks of 16 bytes is exactly 2^32: a 32-bit product would be 0.
  EXPECT_EQ(get_dxt_data_length_64(65536, 65536, DXT_CODEC_BC7), uint64_t(1) << 32);
  EXPECT_EQ(throw_message([] { get_dxt_data_length(65536, 65536, DXT_CODEC_BC7); }),
            "Taille dxt frame > UINT32_MAX");
  DXT_Frame f;
  set_dxt_frame_initial_state(&f);
  EXPECT_EQ(throw_message([&] { init_dxt_frame(&f, 65536, 65536, DXT_CODEC_DXT5); }),
            "Taille dxt frame > UINT32_MAX");
  // The refused set-up must leave the frame without memory.
  EXPECT_EQ(f.data, nullptr);
  // One byte is enough here, because the size has to be refused before the memory is used.
  unsigned char one = 0;
  EXPECT_EQ(throw_message([&] { set_dxt_frame_from_memory(&f, &one, 65536, 65536, DXT_CODEC_BC7); }),
            "Taille dxt frame > UINT32_MAX");
  // 32768 x 16384 blocks of 8 bytes is again exactly 2^32, and the check must come before the
  // buffer is allocated.
  Buffer buf;
  EXPECT_EQ(throw_message([&] { init_dxt_frame_from_buffer_obj(&f, &buf, 131072, 65536, DXT_CODEC_DXT1); }),
            "Taille dxt frame > UINT32_MAX");
  EXPECT_EQ(buf.data, nullptr);
}

TEST(DxtFrameSetUp, BufferSetUpsAndOwnership) {
  Buffer buf;
  DXT_Frame f;
  // 8 x 8 pixels are four blocks of 16 bytes, hence 64.
  init_dxt_frame_from_buffer_obj(&f, &buf, 8, 8, DXT_CODEC_DXT5);
  EXPECT_EQ(f.length, 64u);
  EXPECT_EQ(f.data, buf.data);
  EXPECT_EQ(buf.used, 64u);
  // A frame that borrows a Buffer's memory must not free it: the buffer stays usable.
  delete_dxt_frame(&f);
  EXPECT_EQ(f.data, nullptr);
  // Deleting clears the pointer but keeps the length, so a non-zero length does not show that a
  // frame still has data.
  EXPECT_EQ(f.length, 64u);
  std::memset(buf.data, 0x5A, 64);  // ASan reports a use after free here if it was freed

  // One byte short is refused with the buffer's used size unchanged; exactly enough is fine.
  Buffer small;
  alloc_buffer_for_size(&small, 63);
  // An arbitrary used size, there to show whether the refused call touches it.
  small.used = 7;
  EXPECT_EQ(throw_message([&] { set_dxt_frame_from_buffer(&f, &small, 8, 8, DXT_CODEC_DXT5); }),
            "set_dxt_frame_from_buffer, le buffer n'est pas assez grand pour la frame dxt");
  EXPECT_EQ(small.used, 7u);
  set_dxt_frame_from_buffer(&f, &buf, 8, 8, DXT_CODEC_DXT5);
  EXPECT_EQ(f.data, buf.data);
  delete_dxt_frame(&f);
  delete_buffer(&buf);
  delete_buffer(&small);

  // Caller memory on the stack: freeing it would crash under any allocator.
  unsigned char stack_blocks[32];
  set_dxt_frame_from_memory(&f, stack_blocks, 8, 8, DXT_CODEC_DXT1);
  delete_dxt_frame(&f);
  EXPECT_EQ(f.data, nullptr);

  // Owned memory is freed once; a second delete and a copy's delete do nothing.
  DXT_Frame owned;
  // 5 x 5 pixels round up to 2 x 2 blocks of 8 bytes.
  init_dxt_frame(&owned, 5, 5, DXT_CODEC_RGTC1);
  EXPECT_EQ(owned.length, 32u);
  // The copy is made while the original still holds its memory and is deleted after it; if the
  // copy owned the memory as well, the same block would be freed twice.
  DXT_Frame copy = owned;
  delete_dxt_frame(&owned);
  delete_dxt_frame(&owned);
  delete_dxt_frame(&copy);
  delete_dxt_frame(nullptr);
  DXT_Frame empty;
  set_dxt_frame_initial_state(&empty);
  delete_dxt_frame(&empty);
}

// Zero sizes end the process through an assertion rather than an exception, so EXPECT_DEATH runs
// each call in a child process and matches the assertion text.
TEST(DxtFrameSetUpDeathTest, ZeroSizeStops) {
  DXT_Frame f;
  EXPECT_DEATH(init_dxt_frame(&f, 0, 16, DXT_CODEC_DXT1), "HAP/DXT_Frame.*frame->length > 0");
  EXPECT_DEATH(get_dxt_horizontal_block_count(0), "width > 0");
}

TEST(DxtFramePrint, FrameAndFirstBlock) {
  // The ends are 0xF800 = 63488 and 0x001F = 31. The four index bytes are all ones, which print as
  // -1 when taken as a signed 32-bit number.
  Bytes data = {0x00, 0xF8, 0x1F, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  DXT_Frame f = borrowed(data, 4, 4, DXT_CODEC_DXT1);
  EXPECT_EQ(ztest::excerpt(stdout_of([&] { print_dxt_frame(&f); })),
            "Dxt Frame. Resolution : 4 x 4 ; Codec : DXT1 ; Data length : 8\n");
  const std::string first = stdout_of([&] { print_first_dxt_bloc(&f); });
  // rfind with position 0 tests for a prefix, so the output after it is left open.
  EXPECT_EQ(first.rfind("DXT1 :Color 0 : 63488 Color 1 :31 Index : -1\nIndexs Bits : ", 0), 0u)
      << ztest::excerpt(first);
  // Printing reports an unknown codec in its text instead of throwing, unlike
  // get_length_one_bloc_dxt.
  f.codec = DXT_Codec(9);
  EXPECT_NE(stdout_of([&] { print_dxt_frame(&f); }).find("Codec invalide"), std::string::npos);
}

TEST(DxtBlocks, WorkedExamples) {
  // Pure red.
  Bytes rgb = decode_dxt1({0x00, 0xF8, 0x1F, 0x00, 0, 0, 0, 0});
  for (int i = 0; i < 16; ++i) EXPECT_EQ(Bytes(rgb.begin() + 3 * i, rgb.begin() + 3 * i + 3), Bytes({255, 0, 0}));
  // Three-colour DXT1: index 2 is the midpoint, index 3 black.
  rgb = decode_dxt1(color_block(0x0000, 0xFFFF, {2}));
  // (0 + 255) / 2 is 127.5, truncated to 127.
  EXPECT_EQ(Bytes(rgb.begin(), rgb.begin() + 3), Bytes({127, 127, 127}));
  rgb = decode_dxt1(color_block(0x0000, 0xFFFF, {3}));
  EXPECT_EQ(Bytes(rgb.begin(), rgb.begin() + 3), Bytes({0, 0, 0}));
  // Alpha 255, 0 with every index 7: (255 + 6 * 0) / 7.
  unsigned char alpha[16];
  uncompress_dxt5_alpha_bloc(alpha_block(255, 0, {7}).data(), alpha);
  for (unsigned char a : alpha) EXPECT_EQ(a, 36);
  // Six-value mode ends with 0 and 255.
  unsigned char lut[8];
  get_dxt5_alpha_lut(alpha_block(10, 200, {0}).data(), lut);
  // With 10 below 200 the four middle values are fifths: (4 * 10 + 200) / 5 = 48, (3 * 10 + 2 *
  // 200) / 5 = 86, then 124 and 162.
  EXPECT_EQ(Bytes(lut, lut + 8), Bytes({10, 200, 48, 86, 124, 162, 0, 255}));
}

TEST(DxtBlocks, AlphaPalettesTruncateEveryDivision) {
  // Every index of both modes, with ends whose in-between values would round otherwise.
  unsigned char alpha[16];
  uncompress_dxt5_alpha_bloc(alpha_block(200, 10, {0, 1, 2, 3, 4, 5, 6, 7}).data(), alpha);
  // 200 above 10 selects sevenths: (6 * 200 + 10) / 7 = 172.86 gives 172, where rounding would
  // give 173. Eight indices repeat, so both halves of the block match.
  EXPECT_EQ(Bytes(alpha, alpha + 8), Bytes({200, 10, 172, 145, 118, 91, 64, 37}));
  EXPECT_EQ(Bytes(alpha + 8, alpha + 16), Bytes({200, 10, 172, 145, 118, 91, 64, 37}));
  uncompress_dxt5_alpha_bloc(alpha_block(11, 200, {7, 6, 5, 4, 3, 2, 1, 0}).data(), alpha);
  // The indices run from 7 down to 0, so the palette appears reversed. Entry 2 is (4 * 11 + 200) /
  // 5 = 48.8, truncated to 48.
  EXPECT_EQ(Bytes(alpha, alpha + 8), Bytes({255, 0, 162, 124, 86, 48, 200, 11}));
}

TEST(DxtBlocks, Dxt5ColourHalfAlwaysHasFourColours) {
  // Colour 0 blue below colour 1 red: DXT1 would make index 3 black; DXT5 gives (c0 + 2 c1) / 3.
  const Bytes colour = color_block(0x001F, 0xF800, {0, 1, 2, 3});
  // A DXT5 block is the alpha half followed by the colour half; the alpha here is 255 throughout.
  const Bytes block = [&] {
    Bytes b = alpha_block(255, 0, {0});
    b.insert(b.end(), colour.begin(), colour.end());
    return b;
  }();
  const Bytes argb = decode_dxt5(block);
  EXPECT_EQ(Bytes(argb.begin(), argb.begin() + 16),
            Bytes({255, 0, 0, 255, 255, 255, 0, 0, 255, 85, 0, 170, 255, 170, 0, 85}));
  // The same colour half as DXT1 follows the three-colour rule.
  const Bytes rgb = decode_dxt1(colour);
  // Bytes 6 to 11 are pixels 2 and 3: the midpoint of blue and red, then black.
  EXPECT_EQ(Bytes(rgb.begin() + 6, rgb.end() - 36), Bytes({127, 0, 127, 0, 0, 0}));
}

TEST(DxtBlocks, ScaledYCoCgWorkedExamples) {
  // Alpha half carries Y; colour half carries Co (red), Cg (green) and the scale (blue).
  auto decode = [](uint8_t y, uint16_t c0, uint16_t c1, int index) {
    // Both alpha ends are y, so index 0 gives exactly y in either alpha mode.
    Bytes block = alpha_block(y, y, {0});
    const Bytes c = color_block(c0, c1, {index});
    block.insert(block.end(), c.begin(), c.end());
    Bytes data = block, out(48);
    DXT_Frame f = borrowed(data, 4, 4, DXT_CODEC_DXT5);
    uncompress_dxt5_bloc_yCoCgScale(&f, 0, out.data());
    // One index is used for the whole block, so the 16 pixels must agree and the first can stand
    // for them all.
    for (int i = 1; i < 16; ++i) EXPECT_EQ(std::memcmp(&out[0], &out[3 * i], 3), 0);
    return Bytes(out.begin(), out.begin() + 3);
  };
  // Palette entry 2 of red 18/11 and green 32/31 is (128, 128): Co 128, Cg 128, s 0.
  EXPECT_EQ(decode(128, 0x9400, 0x5BE0, 2), Bytes({128, 128, 128}));
  // Co 255, Cg 0, s 0: co 127, cg -128, red clamped from 383.
  EXPECT_EQ(decode(128, 0xF800, 0xF800, 0), Bytes({255, 0, 129}));
  // Co 0, Cg 128, s 8 (scale 2): co -64, cg 0. Colour 0 below colour 1 here: four colours
  // still apply, so entry 2 is (2 c0 + c1) / 3 and not the midpoint.
  EXPECT_EQ(decode(128, 0x03E1, 0x0401, 3), Bytes({64, 128, 192}));
  // Swapping the ends and taking entry 2 instead of 3 mixes the same colours with the same
  // weights: green 32 and 31 expand to 130 and 125, and (2 * 130 + 125) / 3 is 128 either way.
  EXPECT_EQ(decode(128, 0x0401, 0x03E1, 2), Bytes({64, 128, 192}));
}

TEST(DxtBlocks, ScaledYCoCgDividesTowardZero) {
  // Co - 128 = -5 (red 15) and Cg - 128 = -7 (green 30): odd and negative, so a division that
  // rounded down would give other pixels. Blue 2 expands to 16 (scale 3), blue 3 to 24 (scale 4).
  auto decode = [](uint8_t y, uint16_t c) {
    Bytes block = alpha_block(y, y, {0});
    const Bytes col = color_block(c, c, {0});
    block.insert(block.end(), col.begin(), col.end());
    Bytes out(48);
    DXT_Frame f = borrowed(block, 4, 4, DXT_CODEC_DXT5);
    uncompress_dxt5_bloc_yCoCgScale(&f, 0, out.data());
    return Bytes(out.begin(), out.begin() + 3);
  };
  // Red 15 expands to 123 and green 30 to 121, which gives the -5 and -7 above.
  const uint16_t co_cg = (15 << 11) | (30 << 5);
  // -5 / 3 is -1 and -7 / 3 is -2, so red is 100 - 1 + 2, green 100 - 2 and blue 100 + 1 + 2.
  // Rounding down would give -2 and -3 instead.
  EXPECT_EQ(decode(100, co_cg | 2), Bytes({101, 98, 103}));  // co -1, cg -2
  EXPECT_EQ(decode(100, co_cg | 3), Bytes({100, 99, 102}));  // co -1, cg -1
  // Positive: red 20 expands to 165 (Co + 37, co 12), green 32 to 130 (Cg + 2, cg 0).
  EXPECT_EQ(decode(100, (20 << 11) | (32 << 5) | 2), Bytes({112, 100, 88}));
}

TEST(DxtBlocks, BlockTests) {
  // The index picks colour 0, so the white colour 1 does not count.
  EXPECT_TRUE(is_dxt1_block_black(color_block(0, 0xFFFF, {0}).data()));
  EXPECT_FALSE(is_dxt1_block_black(color_block(1, 0, {0}).data()));
  // Mixed indices are answered with false, even though both ends are black and so is every pixel.
  EXPECT_FALSE(is_dxt1_block_black(color_block(0, 0, {0, 1}).data()));
  // The preset 9 shows that the value is written in both outcomes: 77 for a uniform block, 0 for a
  // mixed one.
  unsigned char v = 9;
  EXPECT_TRUE(is_dxt5_alpha_bloc_uniform(alpha_block(77, 3, {0}).data(), &v));
  EXPECT_EQ(v, 77);
  EXPECT_FALSE(is_dxt5_alpha_bloc_uniform(alpha_block(77, 3, {0, 1}).data(), &v));
  EXPECT_EQ(v, 0);
  // Unlike the colour test, mixed indices pass here, because both ends are 0.
  EXPECT_TRUE(is_alpha_block_black(alpha_block(0, 0, {0, 1}).data()));
  EXPECT_TRUE(is_alpha_block_black(alpha_block(3, 9, {6}).data()));  // six-value mode 0
  EXPECT_TRUE(is_alpha_opaque(alpha_block(255, 0, {0}).data()));
  EXPECT_FALSE(is_alpha_opaque(alpha_block(255, 0, {0, 1}).data()));
  EXPECT_TRUE(is_alpha_opaque(alpha_block(3, 255, {1}).data()));
  EXPECT_FALSE(is_alpha_opaque(alpha_block(3, 255, {1, 0}).data()));
  // 9 above 3 selects the eight-value mode, where index 7 is (9 + 6 * 3) / 7 = 3. With the ends
  // the other way round, in the next check, index 7 is 255.
  EXPECT_FALSE(is_alpha_opaque(alpha_block(9, 3, {7}).data()));
  EXPECT_TRUE(is_alpha_opaque(alpha_block(3, 9, {7}).data()));
}

namespace {

// A DXT1 frame of cols x rows blocks, black where `black` says so, grey elsewhere.
Bytes dxt1_pattern(int cols, int rows, const std::vector<std::string>& black) {
  Bytes data;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      // The black blocks keep a non-black colour 1 that no index uses, so detection has to follow
      // the indices. Blocks are appended row by row.
      const Bytes b = black[r][c] == '#' ? color_block(0, 0x1234, {0}) : color_block(0x8410, 0, {0});
      data.insert(data.end(), b.begin(), b.end());
    }
  return data;
}

// Borders of top, bottom, left and right, counted in blocks rather than pixels.
struct Crop {
  uint16_t t, b, l, r;
  bool operator==(const Crop& o) const { return t == o.t && b == o.b && l == o.l && r == o.r; }
};
// Lets GoogleTest print the four borders when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Crop& c) {
  return os << c.t << "," << c.b << "," << c.l << "," << c.r;
}

// The picture needs at least one row, and rows of equal length, since the width is taken from the
// first.
Crop black_crop(const std::vector<std::string>& rows) {
  Bytes data = dxt1_pattern(int(rows[0].size()), int(rows.size()), rows);
  DXT_Frame f = borrowed(data, unsigned(rows[0].size() * 4), unsigned(rows.size() * 4), DXT_CODEC_DXT1);
  // The 9s reveal any border the call leaves unwritten.
  Crop c{9, 9, 9, 9};
  detect_dxt_black_crop(&f, &c.t, &c.b, &c.l, &c.r);
  return c;
}

}  // namespace

TEST(DxtCrop, DetectBorders) {
  EXPECT_EQ(black_crop({"###", "#.#", "###"}), (Crop{1, 1, 1, 1}));
  EXPECT_EQ(black_crop({"....", "....", "...."}), (Crop{0, 0, 0, 0}));
  EXPECT_EQ(black_crop({".##.", "####", ".##."}), (Crop{0, 0, 0, 0}));  // corners: quick exit
  // A fully black frame is counted as top border alone, so the borders do not add up to more than
  // the frame.
  EXPECT_EQ(black_crop({"###", "###"}), (Crop{2, 0, 0, 0}));
  // The left border is the smallest over the rows between top and bottom: two black blocks in one
  // row and one in the next give 1.
  EXPECT_EQ(black_crop({"#####", "##..#", "#...#", "#####", "#####"}), (Crop{1, 2, 1, 1}));
  EXPECT_EQ(black_crop({"#", "."}), (Crop{1, 0, 0, 0}));

  // Alpha mode reads the alpha half of DXT5 blocks.
  Bytes dxt5;
  // Nine blocks form a 3 x 3 frame in which the centre, block 4, is opaque. The colour half is
  // white everywhere, so the border can come from the alpha half alone.
  for (int i = 0; i < 9; ++i) {
    const Bytes a = alpha_block(i == 4 ? 255 : 0, 0, {0});
    const Bytes c = color_block(0xFFFF, 0, {0});
    dxt5.insert(dxt5.end(), a.begin(), a.end());
    dxt5.insert(dxt5.end(), c.begin(), c.end());
  }
  DXT_Frame f5 = borrowed(dxt5, 12, 12, DXT_CODEC_DXT5);
  Crop c{9, 9, 9, 9};
  detect_dxt_black_crop(&f5, &c.t, &c.b, &c.l, &c.r);
  EXPECT_EQ(c, (Crop{1, 1, 1, 1}));

  // RGTC1 in black mode: untouched; refused codecs name what is supported.
  Bytes rg(72, 0);
  DXT_Frame fr = borrowed(rg, 12, 12, DXT_CODEC_RGTC1);
  c = {9, 9, 9, 9};
  detect_dxt_black_crop(&fr, &c.t, &c.b, &c.l, &c.r);
  EXPECT_EQ(c, (Crop{9, 9, 9, 9}));
  detect_dxt_alpha_crop(&fr, &c.t, &c.b, &c.l, &c.r);
  // All alpha is 0, so the three rows count as top border, as in the fully black frame above.
  EXPECT_EQ(c, (Crop{3, 0, 0, 0}));
  Bytes d1(8, 0);
  DXT_Frame f1 = borrowed(d1, 4, 4, DXT_CODEC_DXT1);
  EXPECT_EQ(throw_message([&] { detect_dxt_alpha_crop(&f1, &c.t, &c.b, &c.l, &c.r); }),
            "Crop detect alpha DXT non supporte pour detection sur crop (DXT5(alpha) ou RGTC1 supporte)");
  // c held a top border of 3 before the call, so this shows that the borders are set to 0 before
  // the exception.
  EXPECT_EQ(c, (Crop{0, 0, 0, 0}));
  // Called directly in black mode, the template throws for RGTC1, whereas detect_dxt_black_crop
  // above returned and left the borders alone.
  EXPECT_EQ(throw_message([&] { detect_crop_template(&fr, &c.t, &c.b, &c.l, &c.r, false); }),
            "Crop detect black DXT non supporte pour detection sur crop (DXT1 supporte)");
}

// crop_dxt takes x, y, width and height in blocks. The wrapping offsets matter because 65535 + 2
// is 1 in 16 bits, which would seem to fit in the 5 x 3 source.
TEST(DxtCrop, CopiesTheRectangleAndChecksBothSides) {
  // Source 5 x 3 blocks of RGTC1 whose bytes carry their block number.
  Bytes src(15 * 8);
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i / 8);
  DXT_Frame s = borrowed(src, 20, 12, DXT_CODEC_RGTC1);
  Bytes dst(2 * 2 * 8, 0xEE);
  DXT_Frame t = borrowed(dst, 8, 8, DXT_CODEC_RGTC1);
  crop_dxt(&s, &t, 3, 1, 2, 2);
  // The rectangle starts at column 3 of row 1, block 1 * 5 + 3 = 8, so the target receives blocks
  // 8, 9, 13 and 14.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(dst[8 * k], (k < 2 ? 8 : 13) + k % 2) << k;

  EXPECT_EQ(throw_message([&] { crop_dxt(&s, &t, 0, 0, 3, 2); }),
            "crop dxt : l'image cible n'a pas le bon nombre de bloc DXT en largeur");
  EXPECT_EQ(throw_message([&] { crop_dxt(&s, &t, 0, 0, 2, 1); }),
            "crop dxt : l'image cible n'a pas le bon nombre de bloc DXT en hauteur");
  // Rectangles leaving the source, including offsets that would wrap 16 bits.
  for (auto xy : {std::pair<int, int>{4, 0}, {0, 2}, {65535, 0}, {0, 65535}})
    EXPECT_EQ(throw_message([&] { crop_dxt(&s, &t, uint16_t(xy.first), uint16_t(xy.second), 2, 2); }),
              "crop dxt : le rectangle depasse l'image source")
        << xy.first << "," << xy.second;
  // A target whose data is shorter than its size claims.
  t.length = 31;
  EXPECT_EQ(throw_message([&] { crop_dxt(&s, &t, 0, 0, 2, 2); }),
            "crop dxt : l'image cible est trop petite pour le rectangle");
  EXPECT_EQ(dst[0], 8);  // nothing written
  t.length = 32;
  // The full source needs 120 bytes. The rectangle uses blocks 0, 1, 5 and 6, which end at byte
  // 56, yet 100 is refused: the length is checked against the whole frame.
  s.length = 100;
  EXPECT_NE(throw_message([&] { crop_dxt(&s, &t, 0, 0, 2, 2); }).find("plus courtes"),
            std::string::npos);
}

// DXT5 colour has four entries whatever the order of the ends, while DXT1 switches to three
// colours and black unless c0 > c1. The converted blocks therefore have to be reordered or
// re-indexed wherever a plain copy would change pixels.
TEST(DxtConvert, Dxt5ToDxt1KeepsEveryPixel) {
  std::mt19937 rng(1234);
  // 256 x 256 pixels are 64 x 64 = 4096 blocks.
  const int blocks = 4096;
  Bytes src = random_bytes(16 * size_t(blocks), rng);
  // Make sure the three tricky orders occur: c0 < c1, c0 == c1, c0 > c1.
  for (int i = 0; i < blocks; i += 3) std::memcpy(&src[16 * i + 10], &src[16 * i + 8], 2);
  DXT_Frame s = borrowed(src, 256, 256, DXT_CODEC_DXT5);
  Bytes dst(8 * size_t(blocks));
  DXT_Frame t = borrowed(dst, 256, 256, DXT_CODEC_DXT1);
  convert_dxt_frame(&s, &t);
  for (int i = 0; i < blocks; ++i) {
    // The expected pixels come from decoding the DXT5 source and dropping its alpha.
    const Bytes expect = rgb_of_argb(decode_dxt5(Bytes(src.begin() + 16 * i, src.begin() + 16 * i + 16)));
    ASSERT_EQ(decode_dxt1(Bytes(dst.begin() + 8 * i, dst.begin() + 8 * i + 8)), expect)
        << "seed 1234 block " << i;
  }
  // DXT5 to RGTC1 keeps the alpha half as it is.
  Bytes alpha(8 * size_t(blocks));
  DXT_Frame a = borrowed(alpha, 256, 256, DXT_CODEC_RGTC1);
  convert_dxt_frame(&s, &a);
  for (int i = 0; i < blocks; ++i)
    ASSERT_EQ(std::memcmp(&alpha[8 * i], &src[16 * i], 8), 0) << i;
}

// The reverse direction cannot be exact for every block: a DXT1 midpoint, such as 127 between 0
// and 255, has no equal among the DXT5 thirds 85 and 170. Such blocks are held to an error bound,
// the others to exact pixels.
TEST(DxtConvert, Dxt1ToDxt5KeepsPixelsWhereverFourColoursCan) {
  std::mt19937 rng(99);
  const int blocks = 4096;
  Bytes src = random_bytes(8 * size_t(blocks), rng);
  for (int i = 0; i < blocks; i += 5) std::memcpy(&src[8 * i + 2], &src[8 * i], 2);  // c0 == c1
  // 0x44 holds the indices 0, 1, 0, 1, so these blocks use nothing but the two ends.
  for (int i = 1; i < blocks; i += 5) src[8 * i + 4] = src[8 * i + 5] = src[8 * i + 6] = src[8 * i + 7] = 0x44;
  DXT_Frame s = borrowed(src, 256, 256, DXT_CODEC_DXT1);
  Bytes dst(16 * size_t(blocks));
  DXT_Frame t = borrowed(dst, 256, 256, DXT_CODEC_DXT5);
  convert_dxt_frame(&s, &t);
  int exact = 0;
  for (int i = 0; i < blocks; ++i) {
    const Bytes in(src.begin() + 8 * i, src.begin() + 8 * i + 8);
    const Bytes out_block(dst.begin() + 16 * i, dst.begin() + 16 * i + 16);
    const Bytes argb = decode_dxt5(out_block);
    // The result must be opaque throughout, including pixels that used the black entry of DXT1.
    for (int p = 0; p < 16; ++p) ASSERT_EQ(argb[4 * p], 255) << i;
    const Bytes want = decode_dxt1(in), got = rgb_of_argb(argb);
    // A plain copy, decoded with four colours, is the baseline the conversion must not lose to.
    Bytes copy = out_block;
    // The colour half of a DXT5 block starts at byte 8.
    std::memcpy(&copy[8], in.data(), 8);
    const Bytes copied = rgb_of_argb(decode_dxt5(copy));
    // Sum of squared differences over the 48 colour bytes of a block.
    auto err = [&](const Bytes& x) {
      long e = 0;
      for (int k = 0; k < 48; ++k) e += long(x[k] - want[k]) * (x[k] - want[k]);
      return e;
    };
    ASSERT_LE(err(got), err(copied)) << "seed 99 block " << i;
    const uint16_t c0 = uint16_t(in[0] | in[1] << 8), c1 = uint16_t(in[2] | in[3] << 8);
    unsigned char idx[16];
    // Unpacks the 2-bit indices to one byte per pixel.
    get_dxt1_indices(in.data(), idx);
    bool uses_mid_and_black = false, uses_both_ends = false;
    bool used[4] = {};
    for (unsigned char k : idx) used[k] = true;
    uses_mid_and_black = used[2] || used[3];
    uses_both_ends = used[0] && used[1];
    // Exact pixels are required when four colours already apply (c0 > c1), when equal ends leave
    // one colour plus black, when the ends alone are used, or when one end is mixed with black.
    // The last three need at most two colours, which the two ends of a DXT5 block can hold.
    if (c0 > c1 || c0 == c1 || !uses_mid_and_black || (!used[2] && !uses_both_ends)) {
      ASSERT_EQ(got, want) << "seed 99 block " << i;
      ++exact;
    }
  }
  // Guards against the exact branch being rarely taken. The two forced fifths qualify in full, and
  // about half of the remaining blocks have c0 > c1, so roughly 70% is expected.
  EXPECT_GT(exact, blocks / 2);
}

// Each case repairs the previous mismatch before making the next, so a single reason for refusal
// is tested at a time.
TEST(DxtConvert, RefusesMismatchedFrames) {
  Bytes a(64), b(128);
  DXT_Frame s = borrowed(a, 8, 8, DXT_CODEC_DXT5);
  DXT_Frame t = borrowed(b, 8, 8, DXT_CODEC_DXT5);
  std::string msg;
  // This refusal prints a line as well as throwing, so the output and the message are captured
  // together.
  const std::string out = stdout_of([&] { msg = throw_message([&] { convert_dxt_frame(&s, &t); }); });
  EXPECT_EQ(ztest::excerpt(out), "ERR : Codec DXT source et cible non coherent\n");
  EXPECT_EQ(msg, "conversion dxt invalide (src / cible codec non supporte");
  t.codec = DXT_CODEC_DXT1;
  t.width = 12;
  EXPECT_EQ(throw_message([&] { convert_dxt_frame(&s, &t); }),
            "conversion dxt : largeur non identique entre source et cible");
  t.width = 8;
  t.height = 4;
  EXPECT_EQ(throw_message([&] { convert_dxt_frame(&s, &t); }),
            "conversion dxt : hauteur non identique entre source et cible");
  // A target whose data is too short for the converted blocks.
  t.height = 8;
  // Four DXT1 blocks need 32 bytes, so 31 is one short.
  t.length = 31;
  EXPECT_NE(throw_message([&] { convert_dxt_frame(&s, &t); }).find("plus courtes"), std::string::npos);
  t.length = 32;
  // The length is right again, and a null pointer must be refused with the same message.
  t.data = nullptr;
  EXPECT_NE(throw_message([&] { convert_dxt_frame(&s, &t); }).find("plus courtes"), std::string::npos);
}

TEST(DxtOptimize, UniformBlocksKeepTheirPixels) {
  // Every index 0: colour 1 and the indices are cleared, colour 0 stays.
  Bytes b = color_block(0x1234, 0x2345, {0});
  optimize_dxt1_indices(b.data());
  EXPECT_EQ(b, Bytes({0x34, 0x12, 0, 0, 0, 0, 0, 0}));
  b = color_block(0x2345, 0x1234, {0});
  optimize_dxt1_indices(b.data());
  EXPECT_EQ(b, Bytes({0x45, 0x23, 0, 0, 0, 0, 0, 0}));
  // With index 1 throughout, colour 1 moves into colour 0 so that the indices can become 0.
  b = color_block(0x1234, 0x07E0, {1});
  optimize_dxt1_indices(b.data());
  EXPECT_EQ(b, Bytes({0xE0, 0x07, 0, 0, 0, 0, 0, 0}));
  // 0x1234 below 0x2345 means three colours, so index 3 is black and the block becomes all zeros.
  b = color_block(0x1234, 0x2345, {3});
  optimize_dxt1_indices(b.data());
  EXPECT_EQ(b, Bytes(8, 0));
  b = color_block(0x1234, 0x2345, {3});
  optimize_dxt5_color_indices(b.data());
  EXPECT_EQ(b, color_block(0x1234, 0x2345, {3}));  // four colours: index 3 is not black

  std::mt19937 rng(7);
  for (DXT_Codec codec : {DXT_CODEC_DXT1, DXT_CODEC_DXT5, DXT_CODEC_RGTC1}) {
    const int blocks = 2048;
    const size_t bpb = get_length_one_bloc_dxt(codec);
    Bytes data = random_bytes(bpb * blocks, rng);
    for (int i = 0; i < blocks; ++i) {
      unsigned char* p = &data[bpb * i];
      const int v = int(rng() % 4);
      // 0x55 * v repeats index v four times in a byte (v = 3 gives 0xFF), which makes the colour
      // half uniform. RGTC1 is skipped, since its last bytes are alpha indices.
      if (codec != DXT_CODEC_RGTC1) std::memset(p + bpb - 4, 0x55 * v, 4);
      // Zeroing the six alpha index bytes of odd blocks makes them uniform, while even blocks keep
      // random alpha that has to survive.
      if (codec != DXT_CODEC_DXT1 && i % 2) std::memset(p + 2, 0, 6);  // uniform alpha
    }
    // optimize_blocs works in place, so the original bytes are kept for the comparison.
    const Bytes before = data;
    DXT_Frame f = borrowed(data, 256, 128, codec);
    optimize_blocs(&f);
    int changed = 0;
    for (int i = 0; i < blocks; ++i) {
      const Bytes x(before.begin() + bpb * i, before.begin() + bpb * (i + 1));
      const Bytes y(data.begin() + bpb * i, data.begin() + bpb * (i + 1));
      changed += x != y;
      if (codec == DXT_CODEC_DXT1) {
        ASSERT_EQ(decode_dxt1(y), decode_dxt1(x)) << "seed 7 block " << i;
      } else if (codec == DXT_CODEC_DXT5) {
        ASSERT_EQ(decode_dxt5(y), decode_dxt5(x)) << "seed 7 block " << i;
      } else {
        unsigned char ax[16], ay[16];
        uncompress_dxt5_alpha_bloc(x.data(), ax);
        uncompress_dxt5_alpha_bloc(y.data(), ay);
        ASSERT_EQ(std::memcmp(ax, ay, 16), 0) << "seed 7 block " << i;
      }
    }
    // Without this, an optimizer that did nothing would pass the pixel checks.
    EXPECT_GT(changed, 0) << codec;
  }
}

TEST(DxtAlpha, NeedAlpha) {
  Bytes rg;
  for (int i = 0; i < 4; ++i) {
    // Ends 255 and 0 with index 0 throughout: opaque, though one end is not.
    const Bytes a = alpha_block(255, 0, {0});
    rg.insert(rg.end(), a.begin(), a.end());
  }
  DXT_Frame f = borrowed(rg, 8, 8, DXT_CODEC_RGTC1);
  EXPECT_FALSE(detect_need_alpha_dxt_text(&f));
  // In the last block, end 1 becomes 254 and the first pixel gets index 1. That one pixel, a
  // single step below opaque, is enough to need alpha.
  rg[8 * 3 + 1] = 254;
  rg[8 * 3 + 2] = 1;
  EXPECT_TRUE(detect_need_alpha_dxt_text(&f));
  // A codec without a separate alpha block is refused with an exception, not answered with false.
  f.codec = DXT_CODEC_DXT1;
  EXPECT_EQ(throw_message([&] { detect_need_alpha_dxt_text(&f); }),
            "Detect need alpha codec non supporte (DXT5(alpha) ou RGTC1 supporte)");
}
