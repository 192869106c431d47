// Texture frames: record set-up and block arithmetic.
#include "HAP/DXT_Frame.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "HAP/hap_internal.h"
#include "utils/buffer.h"
#include "utils/byte_order.h"
#include "utils/console.h"

namespace {
// Sizes, decodes, tests, crops, converts and rewrites pictures stored as 4x4-pixel compressed
// blocks. The set-up functions derive a frame's length from width, height and codec, and differ in
// where the data pointer comes from. Whole-frame operations first check through
// checked_block_count that the data holds its blocks, then step through them by byte offset. The
// block helpers share two 8-byte layouts, an alpha block with 3-bit indices and a colour block
// with 2-bit indices; a DXT5 block is the first followed by the second.
const char* const kModule = "HAP/DXT_Frame";
}

// A partial block at the edge counts as a whole one: 1080 gives 270, 1081 gives 271. Testing the
// remainder avoids the wrap that (n + 3) / 4 would have near the top of the 32-bit range.
uint32_t get_dxt_block_count_for_dim(unsigned int n) { return n / 4 + (n % 4 != 0 ? 1 : 0); }

// Values above 0xFFFFFFFC wrap to 0.
uint32_t round_dxt_dim_up(unsigned int n) { return n % 4 == 0 ? n : (n & ~3u) + 4; }

uint32_t get_dxt_block_count(unsigned int width, unsigned int height) {
  return get_dxt_block_count_for_dim(width) * get_dxt_block_count_for_dim(height);
}

uint16_t get_dxt_horizontal_block_count(unsigned int width) {
  ZHAP_ASSERT(kModule, width > 0);
  return uint16_t(get_dxt_block_count_for_dim(width));
}

uint16_t get_dxt_vertical_block_count(unsigned int height) {
  ZHAP_ASSERT(kModule, height > 0);
  return uint16_t(get_dxt_block_count_for_dim(height));
}

uint8_t get_length_one_bloc_dxt(DXT_Codec codec) {
  switch (codec) {
    case DXT_CODEC_DXT1:
    case DXT_CODEC_RGTC1: return 8;
    case DXT_CODEC_DXT5:
    case DXT_CODEC_BC7: return 16;
  }
  throw std::runtime_error("Unknown dxt codec");
}

uint64_t get_dxt_data_length_64(unsigned int width, unsigned int height, DXT_Codec codec) {
  // The cast on the first factor makes the whole product 64-bit, since it is evaluated left to
  // right. 1920x1080 in DXT1 is 8 * 480 * 270 = 1036800 bytes.
  return uint64_t(get_length_one_bloc_dxt(codec)) * get_dxt_block_count_for_dim(width) *
         get_dxt_block_count_for_dim(height);
}

// Computed in 64 bits so that a length past 32 bits is refused rather than wrapped.
uint32_t get_dxt_data_length(unsigned int width, unsigned int height, DXT_Codec codec) {
  const uint64_t length = get_dxt_data_length_64(width, height, codec);
  if (length > UINT32_MAX) throw std::runtime_error("Taille dxt frame > UINT32_MAX");
  return uint32_t(length);
}

void set_dxt_frame_initial_state(DXT_Frame* frame) {
  frame->width = 0;
  frame->height = 0;
  frame->data = nullptr;
  frame->length = 0;
  frame->codec = DXT_CODEC_DXT1;
}

// Gives the frame storage of its own, to be released with delete_dxt_frame. The length is computed
// first, so a size that throws leaves no new block behind; an earlier data pointer is overwritten
// without being released.
void init_dxt_frame(DXT_Frame* frame, unsigned int width, unsigned int height, DXT_Codec codec) {
  frame->width = width;
  frame->height = height;
  frame->codec = codec;
  frame->length = get_dxt_data_length(width, height, codec);
  ZHAP_ASSERT(kModule, frame->length > 0);
  frame->data = zhap_alloc_owned(frame->length);
}

// Sizes buf for the picture and borrows its storage. The data pointer is read after the allocation
// call, so it refers to the storage buf holds from then on.
void init_dxt_frame_from_buffer_obj(DXT_Frame* frame, Buffer* buf, unsigned int width,
                                    unsigned int height, DXT_Codec codec) {
  frame->width = width;
  frame->height = height;
  frame->codec = codec;
  frame->length = get_dxt_data_length(width, height, codec);
  ZHAP_ASSERT(kModule, frame->length > 0);
  alloc_buffer_for_size(buf, uint32_t(frame->length));
  frame->data = buf->data;
  buf->used = uint32_t(frame->length);
}

// Borrows a buffer that must already be large enough, as nothing is allocated here. The fields are
// filled before the size check, so the frame must not be used after a throw.
void set_dxt_frame_from_buffer(DXT_Frame* frame, Buffer* buf, unsigned int width,
                               unsigned int height, DXT_Codec codec) {
  if (!buf) throw std::runtime_error("buf obj est null");
  frame->width = width;
  frame->height = height;
  frame->codec = codec;
  frame->data = buf->data;
  frame->length = get_dxt_data_length(width, height, codec);
  ZHAP_ASSERT(kModule, frame->length > 0);
  if (buf->allocated < frame->length)
    throw std::runtime_error(
        "set_dxt_frame_from_buffer, le buffer n'est pas assez grand pour la frame dxt");
  buf->used = uint32_t(frame->length);
}

// There is no capacity to compare with, so the caller must pass at least get_dxt_data_length bytes
// and keep them alive while the frame is used.
void set_dxt_frame_from_memory(DXT_Frame* frame, unsigned char* data, unsigned int width,
                               unsigned int height, DXT_Codec codec) {
  frame->width = width;
  frame->height = height;
  frame->codec = codec;
  frame->data = data;
  frame->length = get_dxt_data_length(width, height, codec);
  ZHAP_ASSERT(kModule, frame->length > 0);
}

void delete_dxt_frame(DXT_Frame* frame) {
  // Clearing data below makes a second call return here. Any non-null pointer goes to
  // zhap_release_owned, so telling owned storage from borrowed is left to that function.
  if (!frame || !frame->data) return;
  zhap_release_owned(frame->data);
  frame->data = nullptr;
}

namespace {

const char* codec_name(DXT_Codec codec) {
  switch (codec) {
    case DXT_CODEC_DXT1: return "DXT1";
    case DXT_CODEC_DXT5: return "DXT5";
    case DXT_CODEC_RGTC1: return "RGTC1";
    case DXT_CODEC_BC7: return "BC7";
  }
  return "Codec invalide";
}

void print_color_part(const unsigned char* p) {
  const uint32_t index = bytes_to_uint32_without_swap(p + 4);
  std::cout << "Color 0 : " << bytes_to_uint16_without_swap(p) << " Color 1 :"
            << bytes_to_uint16_without_swap(p + 2) << " Index : " << int32_t(index) << std::endl;
  std::cout << "Indexs Bits : ";
  print_uint32_as_bits(index);
  std::cout << std::endl;
}

void print_alpha_part(const unsigned char* p) {
  std::cout << "Alpha 0 : " << unsigned(p[0]) << " Alpha 1 :" << unsigned(p[1]) << std::endl;
  std::cout << "Indexs uint8 : ";
  for (int i = 2; i < 8; ++i) std::cout << unsigned(p[i]) << " ";
  std::cout << std::endl << "Indexs Bits : ";
  for (int i = 2; i < 8; ++i) {
    printf_uin8_as_bits(p[i]);
    std::cout << " ";
  }
  std::cout << std::endl;
}

}  // namespace

void print_dxt_frame(const DXT_Frame* frame) {
  std::cout << "Dxt Frame. Resolution : " << frame->width << " x " << frame->height
            << " ; Codec : " << codec_name(frame->codec) << " ; Data length : " << frame->length
            << std::endl;
}

void print_first_dxt_bloc(const DXT_Frame* frame) {
  const unsigned char* p = frame->data;
  // Nothing to show without a whole first block.
  if ((frame->codec == DXT_CODEC_DXT1 || frame->codec == DXT_CODEC_RGTC1) &&
      (!p || frame->length < 8))
    return;
  // Both halves are read, up to p[15]. BC7 gets no such test because its branch reads nothing from
  // p.
  if (frame->codec == DXT_CODEC_DXT5 && (!p || frame->length < 16)) return;
  switch (frame->codec) {
    case DXT_CODEC_DXT1:
      std::cout << "DXT1 :";
      print_color_part(p);
      return;
    case DXT_CODEC_DXT5:
      std::cout << "DXT5 : Partie 1 (Alpha) : " << std::endl;
      print_alpha_part(p);
      std::cout << "DXT5 : Partie 2 (RGB) : ";
      print_color_part(p + 8);
      return;
    case DXT_CODEC_RGTC1:
      std::cout << "RGTC1 : ";
      print_alpha_part(p);
      return;
    case DXT_CODEC_BC7: std::cout << "BC7 : NOT IMP"; return;
  }
  std::cout << "Codec Inconnu pour le print du premier bloc" << std::endl;
}

// ---------------------------------------------------------------------------------------------
// Block decoding

namespace {

// Widens the channels to 8 bits by repeating their top bits at the bottom, so that the maximum
// becomes 255: red 31 gives 248 | 7 = 255, red 16 gives 128 | 4 = 132.
void expand_565(uint16_t c, unsigned char* rgb) {
  const unsigned r = c >> 11, g = (c >> 5) & 0x3F, b = c & 0x1F;
  rgb[0] = uint8_t((r << 3) | (r >> 2));
  rgb[1] = uint8_t((g << 2) | (g >> 4));
  rgb[2] = uint8_t((b << 3) | (b >> 2));
}

uint16_t color0(const unsigned char* bloc) { return uint16_t(bloc[0] | bloc[1] << 8); }
uint16_t color1(const unsigned char* bloc) { return uint16_t(bloc[2] | bloc[3] << 8); }

// Entries 0 and 1 are the two ends; 2 and 3 are mixed per channel, rounding down. For ends 255 and
// 0 the four-colour rule gives 170 and 85, the three-colour rule the midpoint 127 and then 0.
void color_lut(const unsigned char* bloc, unsigned char lut[12], bool four_colours) {
  expand_565(color0(bloc), lut);
  expand_565(color1(bloc), lut + 3);
  for (int c = 0; c < 3; ++c) {
    const unsigned c0 = lut[c], c1 = lut[3 + c];
    if (four_colours) {
      lut[6 + c] = uint8_t((2 * c0 + c1) / 3);
      lut[9 + c] = uint8_t((c0 + 2 * c1) / 3);
    } else {
      lut[6 + c] = uint8_t((c0 + c1) / 2);
      lut[9 + c] = 0;
    }
  }
}

// Writes three bytes per pixel and skips the rest of stride, so an ARGB caller passes out + 1 with
// stride 4 and its alpha bytes stay untouched.
void decode_color_block(const unsigned char* bloc, bool four_colours, unsigned char* out,
                        int stride) {
  unsigned char lut[12], idx[16];
  color_lut(bloc, lut, four_colours);
  get_dxt1_indices(bloc, idx);
  for (int i = 0; i < 16; ++i)
    for (int c = 0; c < 3; ++c) out[i * stride + c] = lut[3 * idx[i] + c];
}

uint8_t clamp_255(int v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace

void get_dxt1_color_lut(const unsigned char* bloc, unsigned char lut[12]) {
  color_lut(bloc, lut, color0(bloc) > color1(bloc));
}

void get_dxt5_color_lut(const unsigned char* bloc, unsigned char lut[12]) {
  color_lut(bloc, lut, true);
}

// One byte holds one row, leftmost pixel in the low bits: 0xE4 is 11 10 01 00 in binary and
// unpacks to 0, 1, 2, 3.
void get_dxt1_indices(const unsigned char* bloc, unsigned char indices[16]) {
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col) indices[row * 4 + col] = (bloc[4 + row] >> (2 * col)) & 3;
}

void get_dxt5_alpha_lut(const unsigned char* bloc, unsigned char lut[8]) {
  const unsigned a0 = bloc[0], a1 = bloc[1];
  lut[0] = uint8_t(a0);
  lut[1] = uint8_t(a1);
  // The order of the ends selects the rule. Ends 255 and 0 give six steps from 218 down to 36;
  // ends 0 and 255 give 51, 102, 153, 204 and then the fixed 0 and 255. Equal ends take the second
  // branch.
  if (a0 > a1) {
    for (unsigned k = 1; k <= 6; ++k) lut[1 + k] = uint8_t(((7 - k) * a0 + k * a1) / 7);
  } else {
    for (unsigned k = 1; k <= 4; ++k) lut[1 + k] = uint8_t(((5 - k) * a0 + k * a1) / 5);
    lut[6] = 0;
    lut[7] = 255;
  }
}

// The 3-bit indices cross byte boundaries: pixel 2 uses bits 6 to 8, which lie in bloc[2] and
// bloc[3]. Gathering the six bytes into one word lets a single shift reach any pixel.
void uncompress_dxt5_alpha_indices(const unsigned char* bloc, unsigned char indices[16]) {
  uint64_t bits = 0;
  for (int i = 0; i < 6; ++i) bits |= uint64_t(bloc[2 + i]) << (8 * i);
  for (int k = 0; k < 16; ++k) indices[k] = uint8_t((bits >> (3 * k)) & 7);
}

void uncompress_dxt5_alpha_bloc(const unsigned char* bloc, unsigned char alpha[16]) {
  unsigned char lut[8], idx[16];
  get_dxt5_alpha_lut(bloc, lut);
  uncompress_dxt5_alpha_indices(bloc, idx);
  for (int k = 0; k < 16; ++k) alpha[k] = lut[idx[k]];
}

// The offset is not compared with the frame's length here, so the caller must keep offset + 8
// within the data.
void uncompress_dxt1_bloc(const DXT_Frame* frame, uint64_t offset, unsigned char* rgb) {
  const unsigned char* bloc = frame->data + offset;
  decode_color_block(bloc, color0(bloc) > color1(bloc), rgb, 3);
}

// The colour half of DXT5 always has four colours, whatever the order of its two ends.
void uncompress_dxt5_bloc(const DXT_Frame* frame, uint64_t offset, unsigned char* argb) {
  const unsigned char* bloc = frame->data + offset;
  unsigned char alpha[16];
  uncompress_dxt5_alpha_bloc(bloc, alpha);
  decode_color_block(bloc + 8, true, argb + 1, 4);
  for (int i = 0; i < 16; ++i) argb[4 * i] = alpha[i];
}

// Reads the decoded channels as other quantities: alpha is Y, red is Co, green is Cg and blue
// carries the scale. With Y 100, red 148, green 118 and blue 8 the scale is 2, Co is 10 and Cg is
// -5, which gives (115, 95, 95).
void uncompress_dxt5_bloc_yCoCgScale(const DXT_Frame* frame, uint64_t offset,
                                     unsigned char* rgb) {
  unsigned char argb[64];
  uncompress_dxt5_bloc(frame, offset, argb);
  for (int i = 0; i < 16; ++i) {
    const int y = argb[4 * i], co_raw = argb[4 * i + 1], cg_raw = argb[4 * i + 2];
    const int scale = (argb[4 * i + 3] >> 3) + 1;
    // The scale lies between 1 and 32, so it cannot be zero. The division has to be signed, since
    // raw values under 128 stand for negative chroma, and it rounds toward zero.
    const int co = (co_raw - 128) / scale, cg = (cg_raw - 128) / scale;
    rgb[3 * i] = clamp_255(y + co - cg);
    rgb[3 * i + 1] = clamp_255(y + cg);
    rgb[3 * i + 2] = clamp_255(y - co - cg);
  }
}

// ---------------------------------------------------------------------------------------------
// Block tests

bool is_dxt1_block_black(const unsigned char* bloc) {
  // Matches one encoding of black: end 0 is zero and the pixels all have index 0, so end 1 and the
  // palette rule do not matter. optimize_dxt1_indices writes uniform three-colour black in this
  // form.
  return color0(bloc) == 0 && (bloc[4] | bloc[5] | bloc[6] | bloc[7]) == 0;
}

// Compares decoded values, so different indices that land on the same value still count as
// uniform. On false, value becomes 0, which is also a possible uniform value, so callers must look
// at the result.
bool is_dxt5_alpha_bloc_uniform(const unsigned char* bloc, unsigned char* value) {
  unsigned char alpha[16];
  uncompress_dxt5_alpha_bloc(bloc, alpha);
  for (int k = 1; k < 16; ++k) {
    if (alpha[k] != alpha[0]) {
      *value = 0;
      return false;
    }
  }
  *value = alpha[0];
  return true;
}

bool is_alpha_block_black(const unsigned char* bloc) {
  unsigned char v = 0;
  return is_dxt5_alpha_bloc_uniform(bloc, &v) && v == 0;
}

bool is_alpha_opaque(const unsigned char* bloc) {
  const bool all_zero = (bloc[2] | bloc[3] | bloc[4] | bloc[5] | bloc[6] | bloc[7]) == 0;
  // Index 0 reads end 0 under both rules, so all-zero index bytes here mean 16 pixels of 255.
  if (bloc[0] == 255) return all_zero;
  if (bloc[1] == 255) {
    unsigned char idx[16];
    uncompress_dxt5_alpha_indices(bloc, idx);
    for (unsigned char i : idx)
      if (i != 1) return false;
    return true;
  }
  // Neither end is 255 here. If end 1 is lower, the mixed values stay below 255 too; otherwise
  // entry 7 is the fixed 255, and six index bytes of 0xFF mean index 7 in all 16 pixels.
  if (bloc[1] < bloc[0]) return false;
  return (bloc[2] & bloc[3] & bloc[4] & bloc[5] & bloc[6] & bloc[7]) == 0xFF;
}

// ---------------------------------------------------------------------------------------------
// Whole-frame operations

namespace {

// Blocks of a frame, after checking that its data holds them all.
uint64_t checked_block_count(const DXT_Frame* frame, const char* what) {
  const uint64_t blocks =
      uint64_t(get_dxt_block_count_for_dim(frame->width)) * get_dxt_block_count_for_dim(frame->height);
  // Passing this test lets callers walk the blocks without further bounds checks. A frame without
  // blocks passes even with null data, and block loops then run zero times.
  if (blocks != 0 && (!frame->data || frame->length < blocks * get_length_one_bloc_dxt(frame->codec))) {
    std::ostringstream msg;
    msg << what << " : les donnees de la frame dxt sont plus courtes que ses blocs";
    throw std::runtime_error(msg.str());
  }
  return blocks;
}

}  // namespace

// Take 4 rows of 6 blocks where rows 0 and 3 are border, row 1 has 1 border block on the left and
// 2 on the right, and row 2 has 2 and 1. The result is 1 on all four sides, as left and right take
// the smallest count.
void detect_crop_template(const DXT_Frame* frame, uint16_t* top, uint16_t* bottom, uint16_t* left,
                          uint16_t* right, bool alpha_mode) {
  *top = *bottom = *left = *right = 0;
  if (alpha_mode) {
    if (frame->codec != DXT_CODEC_DXT5 && frame->codec != DXT_CODEC_RGTC1)
      throw std::runtime_error(
          "Crop detect alpha DXT non supporte pour detection sur crop (DXT5(alpha) ou RGTC1 "
          "supporte)");
  } else if (frame->codec != DXT_CODEC_DXT1) {
    throw std::runtime_error(
        "Crop detect black DXT non supporte pour detection sur crop (DXT1 supporte)");
  }
  if (checked_block_count(frame, "Crop detect") == 0) return;
  const uint64_t cols = get_dxt_block_count_for_dim(frame->width);
  const uint64_t rows = get_dxt_block_count_for_dim(frame->height);
  const uint64_t bpb = get_length_one_bloc_dxt(frame->codec);
  auto border = [&](uint64_t row, uint64_t col) {
    const unsigned char* b = frame->data + (row * cols + col) * bpb;
    return alpha_mode ? is_alpha_block_black(b) : is_dxt1_block_black(b);
  };
  // A border strip along a full edge covers two neighbouring corners, one from each diagonal. If a
  // diagonal has no border corner there is nothing to crop, and the full scan is skipped.
  if (!((border(0, 0) || border(rows - 1, cols - 1)) &&
        (border(rows - 1, 0) || border(0, cols - 1))))
    return;

  std::vector<uint64_t> leading(rows), trailing(rows);
  std::vector<bool> whole(rows);
  for (uint64_t r = 0; r < rows; ++r) {
    uint64_t n = 0;
    while (n < cols && border(r, n)) ++n;
    leading[r] = n;
    whole[r] = n == cols;
    uint64_t t = 0;
    if (!whole[r])
      while (t < cols - 1 && border(r, cols - 1 - t)) ++t;
    trailing[r] = t;
  }
  uint64_t t = 0;
  while (t < rows && whole[t]) ++t;
  // When all rows are border, the full height is reported as top and the other sides stay 0, so no
  // row is counted from both ends.
  if (t == rows) {
    *top = uint16_t(rows);
    return;
  }
  uint64_t b = 0;
  while (b < rows - 1 && whole[rows - 1 - b]) ++b;
  uint64_t l = cols, rt = cols;
  for (uint64_t r = t; r + b < rows; ++r) {
    // Whole-border rows inside the picture are skipped, because their trailing count of 0 would
    // force the right border to 0. Row t is not whole, so l and rt receive at least one real
    // count.
    if (whole[r]) continue;
    l = std::min(l, leading[r]);
    rt = std::min(rt, trailing[r]);
  }
  *top = uint16_t(t);
  *bottom = uint16_t(b);
  *left = uint16_t(l);
  *right = uint16_t(rt);
}

void detect_dxt_alpha_crop(const DXT_Frame* frame, uint16_t* top, uint16_t* bottom,
                           uint16_t* left, uint16_t* right) {
  detect_crop_template(frame, top, bottom, left, right, true);
}

void detect_dxt_black_crop(const DXT_Frame* frame, uint16_t* top, uint16_t* bottom,
                           uint16_t* left, uint16_t* right) {
  // For DXT5 the alpha block is tested, the part that uncompress_dxt5_bloc_yCoCgScale reads as Y.
  // For other codecs the outputs are not written, so the caller must set them beforehand.
  if (frame->codec == DXT_CODEC_DXT1)
    detect_crop_template(frame, top, bottom, left, right, false);
  else if (frame->codec == DXT_CODEC_DXT5)
    detect_crop_template(frame, top, bottom, left, right, true);
}

void crop_dxt(const DXT_Frame* source, DXT_Frame* target, uint16_t first_bloc_x,
              uint16_t first_bloc_y, uint16_t width_in_blocs, uint16_t height_in_blocs) {
  if (get_dxt_block_count_for_dim(target->width) != width_in_blocs)
    throw std::runtime_error(
        "crop dxt : l'image cible n'a pas le bon nombre de bloc DXT en largeur");
  if (get_dxt_block_count_for_dim(target->height) != height_in_blocs)
    throw std::runtime_error(
        "crop dxt : l'image cible n'a pas le bon nombre de bloc DXT en hauteur");
  checked_block_count(source, "crop dxt");
  const uint64_t src_cols = get_dxt_block_count_for_dim(source->width);
  const uint64_t src_rows = get_dxt_block_count_for_dim(source->height);
  // A column past the right edge would read the start of the next row, so the rectangle must lie
  // wholly inside the source.
  if (uint64_t(first_bloc_x) + width_in_blocs > src_cols ||
      uint64_t(first_bloc_y) + height_in_blocs > src_rows)
    throw std::runtime_error("crop dxt : le rectangle depasse l'image source");
  const uint64_t bpb = get_length_one_bloc_dxt(source->codec);
  const uint64_t row_bytes = uint64_t(width_in_blocs) * bpb;
  const uint64_t needed = row_bytes * height_in_blocs;
  if (needed != 0 && (!target->data || target->length < needed))
    throw std::runtime_error("crop dxt : l'image cible est trop petite pour le rectangle");
  // Source rows are src_cols blocks apart, target rows are packed. With a DXT1 source 10 blocks
  // wide, first block (2, 1) and width 3, row 0 is read at byte (1 * 10 + 2) * 8 = 96 and row 1 at
  // 176; they land at 0 and 24.
  for (uint64_t r = 0; r < height_in_blocs; ++r) {
    const unsigned char* src =
        source->data + ((first_bloc_y + r) * src_cols + first_bloc_x) * bpb;
    std::memcpy(target->data + r * row_bytes, src, row_bytes);
  }
}

namespace {

// Inverse of color0, color1 and get_dxt1_indices. An index must be 0 to 3, since a larger one
// would spill into its neighbour's bits.
void put_color_block(unsigned char* out, uint16_t c0, uint16_t c1, const unsigned char idx[16]) {
  out[0] = uint8_t(c0);
  out[1] = uint8_t(c0 >> 8);
  out[2] = uint8_t(c1);
  out[3] = uint8_t(c1 >> 8);
  for (int row = 0; row < 4; ++row) {
    unsigned b = 0;
    for (int col = 0; col < 4; ++col) b |= unsigned(idx[row * 4 + col]) << (2 * col);
    out[4 + row] = uint8_t(b);
  }
}

// A DXT5 colour half as a DXT1 block decoding to the same pixels: DXT1 needs colour 0 above
// colour 1 for four colours, so the ends swap (and indices with them) when they are not.
void dxt5_color_to_dxt1(const unsigned char* in, unsigned char* out) {
  const uint16_t c0 = color0(in), c1 = color1(in);
  std::memcpy(out, in, 8);
  if (c0 > c1) return;
  unsigned char idx[16];
  get_dxt1_indices(in, idx);
  if (c0 == c1) {
    // Every four-colour entry is the one colour; DXT1's index 3 would be black.
    for (auto& i : idx)
      if (i == 3) i = 0;
    put_color_block(out, c0, c1, idx);
  } else {
    for (auto& i : idx) i ^= 1;  // 0 <-> 1 and 2 <-> 3 follow the swapped ends
    // With c0 black and c1 white, index 2 meant 85; after the swap index 3 computes (255 + 2 * 0)
    // / 3, again 85.
    put_color_block(out, c1, c0, idx);
  }
}

// A DXT1 block as a DXT5 colour half (always four colours). Four-colour blocks are copied; a
// three-colour block (midpoint and black) gets the four-colour block, with ends taken among its
// own ends and black, that decodes nearest to its pixels (exactly whenever one exists).
void dxt1_to_dxt5_color(const unsigned char* in, unsigned char* out) {
  const uint16_t c0 = color0(in), c1 = color1(in);
  if (c0 > c1) {
    std::memcpy(out, in, 8);
    return;
  }
  unsigned char pixels[48];
  decode_color_block(in, false, pixels, 3);
  const uint16_t ends[3] = {c0, c1, 0};
  // The largest value as a start makes the first pair get written, so out is filled in any case.
  // Ties keep the earlier pair. The worst total, 16 * 3 * 255 * 255, fits 32 bits.
  unsigned best_err = ~0u;
  for (int a = 0; a < 3; ++a) {
    for (int b = 0; b < 3; ++b) {
      unsigned char cand[8], lut[12], idx[16] = {};
      put_color_block(cand, ends[a], ends[b], idx);  // only the ends matter for the palette
      get_dxt5_color_lut(cand, lut);
      unsigned err = 0;
      // A pixel takes the entry at the smallest squared distance. For black and white ends the
      // midpoint 127 lies between 85 and 170, and 85 wins by 42 against 43 per channel.
      for (int i = 0; i < 16; ++i) {
        unsigned best = ~0u;
        for (unsigned k = 0; k < 4; ++k) {
          unsigned d = 0;
          for (int c = 0; c < 3; ++c) {
            const int diff = int(pixels[3 * i + c]) - int(lut[3 * k + c]);
            d += unsigned(diff * diff);
          }
          if (d < best) {
            best = d;
            idx[i] = uint8_t(k);
          }
        }
        err += best;
      }
      if (err < best_err) {
        best_err = err;
        put_color_block(out, ends[a], ends[b], idx);
      }
    }
  }
}

}  // namespace

void convert_dxt_frame(const DXT_Frame* source, DXT_Frame* target) {
  if (source->width != target->width)
    throw std::runtime_error("conversion dxt : largeur non identique entre source et cible");
  if (source->height != target->height)
    throw std::runtime_error("conversion dxt : hauteur non identique entre source et cible");
  // Exactly one of these flags is true past the check below; the last branch of the loop relies on
  // that when it assumes DXT1 to DXT5.
  const bool dxt5_to_dxt1 = source->codec == DXT_CODEC_DXT5 && target->codec == DXT_CODEC_DXT1;
  const bool dxt5_to_rgtc1 = source->codec == DXT_CODEC_DXT5 && target->codec == DXT_CODEC_RGTC1;
  const bool dxt1_to_dxt5 = source->codec == DXT_CODEC_DXT1 && target->codec == DXT_CODEC_DXT5;
  if (!dxt5_to_dxt1 && !dxt5_to_rgtc1 && !dxt1_to_dxt5) {
    std::cout << "ERR : Codec DXT source et cible non coherent" << std::endl;
    throw std::runtime_error("conversion dxt invalide (src / cible codec non supporte");
  }
  const uint64_t blocks = checked_block_count(source, "conversion dxt");
  if (checked_block_count(target, "conversion dxt") != blocks)
    throw std::runtime_error("conversion dxt : nombre de blocs non identique");
  const unsigned char* src = source->data;
  unsigned char* dst = target->data;
  for (uint64_t i = 0; i < blocks; ++i) {
    if (dxt5_to_dxt1) {
      dxt5_color_to_dxt1(src + 16 * i + 8, dst + 8 * i);
    } else if (dxt5_to_rgtc1) {
      // RGTC1 has the layout of the DXT5 alpha block, so the first half is copied and the colour
      // half dropped.
      std::memcpy(dst + 8 * i, src + 16 * i, 8);
    } else {
      static const unsigned char kOpaque[8] = {0xFF, 0, 0, 0, 0, 0, 0, 0};
      std::memcpy(dst + 16 * i, kOpaque, 8);
      dxt1_to_dxt5_color(src + 8 * i, dst + 16 * i + 8);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Canonical blocks

void optimize_rgtc1_indices(unsigned char* bloc) {
  unsigned char u = 0;
  if (!is_dxt5_alpha_bloc_uniform(bloc, &u)) return;
  // Index 0 reads end 0 under both rules, so end 1 can be cleared. Ends 10 and 20 with index 7
  // throughout decode to 255 and become FF followed by seven zero bytes.
  bloc[0] = u;
  std::memset(bloc + 1, 0, 7);
}

namespace {

// Rewrites a colour block whose 16 indices are all equal; index 3 means black only under the
// DXT1 three-colour rule.
void optimize_color_indices(unsigned char* bloc, bool dxt1_rule) {
  const unsigned char b = bloc[4];
  if (bloc[5] != b || bloc[6] != b || bloc[7] != b) return;
  // All 2 (0xAA) is left alone, because a mixed colour need not have an exact 565 value.
  if (b != 0x00 && b != 0x55 && b != 0xFF) return;  // all 0, all 1 or all 3
  if (b == 0x00) {
    std::memset(bloc + 2, 0, 6);
  } else if (b == 0x55) {
    // End 1 has to move into end 0 before the memset clears it.
    bloc[0] = bloc[2];
    bloc[1] = bloc[3];
    std::memset(bloc + 2, 0, 6);
  } else if (dxt1_rule && color0(bloc) <= color1(bloc)) {
    // Entry 3 is black under the three-colour rule, and a zero end 0 with index 0 gives the same.
    // Under the four-colour rule it is a mix, so that block stays as it is.
    std::memset(bloc, 0, 8);
  }
}

}  // namespace

void optimize_dxt1_indices(unsigned char* bloc) { optimize_color_indices(bloc, true); }

void optimize_dxt5_color_indices(unsigned char* bloc) { optimize_color_indices(bloc, false); }

void optimize_blocs(DXT_Frame* frame) {
  if (frame->codec != DXT_CODEC_DXT1 && frame->codec != DXT_CODEC_DXT5 &&
      frame->codec != DXT_CODEC_RGTC1)
    return;
  const uint64_t blocks = checked_block_count(frame, "optimize blocs");
  const uint64_t bpb = get_length_one_bloc_dxt(frame->codec);
  for (uint64_t i = 0; i < blocks; ++i) {
    unsigned char* b = frame->data + i * bpb;
    switch (frame->codec) {
      case DXT_CODEC_RGTC1: optimize_rgtc1_indices(b); break;
      case DXT_CODEC_DXT5:
        optimize_rgtc1_indices(b);
        optimize_dxt5_color_indices(b + 8);
        break;
      case DXT_CODEC_DXT1: optimize_dxt1_indices(b); break;
      default: break;
    }
  }
}

bool detect_need_alpha_dxt_text(const DXT_Frame* frame) {
  if (frame->codec != DXT_CODEC_DXT5 && frame->codec != DXT_CODEC_RGTC1)
    throw std::runtime_error(
        "Detect need alpha codec non supporte (DXT5(alpha) ou RGTC1 supporte)");
  const uint64_t blocks = checked_block_count(frame, "Detect need alpha");
  const uint64_t bpb = get_length_one_bloc_dxt(frame->codec);
  // For DXT5 the step is 16 bytes, of which is_alpha_opaque reads the first 8, the alpha half. The
  // first block it rejects ends the scan; a frame without blocks gives false.
  for (uint64_t i = 0; i < blocks; ++i)
    if (!is_alpha_opaque(frame->data + i * bpb)) return true;
  return false;
}
