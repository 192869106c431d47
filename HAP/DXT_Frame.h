// Texture frames: one picture stored as 4x4-pixel compressed blocks, the block arithmetic that
// sizes it, block decoders, crop detection and block-format conversions.
#pragma once

#include <cstdint>

struct Buffer;

// Block format of a texture frame.
enum DXT_Codec : uint32_t {
  DXT_CODEC_DXT1 = 0,   // 8 bytes per block
  DXT_CODEC_DXT5 = 1,   // 16 bytes per block
  DXT_CODEC_RGTC1 = 2,  // 8 bytes per block
  DXT_CODEC_BC7 = 3     // 16 bytes per block
};

struct DXT_Frame {
  uint32_t width;
  uint32_t height;
  unsigned char* data;  // owned only when init_dxt_frame allocated it, else borrowed
  uint64_t length;      // bytes of block data
  DXT_Codec codec;
};

// Block arithmetic.
uint32_t get_dxt_block_count_for_dim(unsigned int n);
uint32_t round_dxt_dim_up(unsigned int n);
uint32_t get_dxt_block_count(unsigned int width, unsigned int height);
uint16_t get_dxt_horizontal_block_count(unsigned int width);
uint16_t get_dxt_vertical_block_count(unsigned int height);
uint8_t get_length_one_bloc_dxt(DXT_Codec codec);
// Bytes of block data; throws "Taille dxt frame > UINT32_MAX" when that does not fit 32 bits.
uint32_t get_dxt_data_length(unsigned int width, unsigned int height, DXT_Codec codec);
// The same length in 64 bits, never wrapping (throws only for an unknown codec).
uint64_t get_dxt_data_length_64(unsigned int width, unsigned int height, DXT_Codec codec);

// Set-up and release.
void set_dxt_frame_initial_state(DXT_Frame* frame);
void init_dxt_frame(DXT_Frame* frame, unsigned int width, unsigned int height, DXT_Codec codec);
void init_dxt_frame_from_buffer_obj(DXT_Frame* frame, Buffer* buf, unsigned int width,
                                    unsigned int height, DXT_Codec codec);
void set_dxt_frame_from_buffer(DXT_Frame* frame, Buffer* buf, unsigned int width,
                               unsigned int height, DXT_Codec codec);
void set_dxt_frame_from_memory(DXT_Frame* frame, unsigned char* data, unsigned int width,
                               unsigned int height, DXT_Codec codec);
// Releases data allocated by init_dxt_frame; a borrowed data pointer is only forgotten.
void delete_dxt_frame(DXT_Frame* frame);

void print_dxt_frame(const DXT_Frame* frame);
void print_first_dxt_bloc(const DXT_Frame* frame);

// Block decoders: `offset` is the byte offset of the block in frame->data. RGB output is
// 16 x (r, g, b) = 48 bytes, ARGB output 16 x (a, r, g, b) = 64 bytes, row by row.
void uncompress_dxt1_bloc(const DXT_Frame* frame, uint64_t offset, unsigned char* rgb);
void uncompress_dxt5_bloc(const DXT_Frame* frame, uint64_t offset, unsigned char* argb);
void uncompress_dxt5_bloc_yCoCgScale(const DXT_Frame* frame, uint64_t offset,
                                     unsigned char* rgb);

// Block helpers (bloc points at an 8-byte alpha or colour block).
void get_dxt5_alpha_lut(const unsigned char* bloc, unsigned char lut[8]);
void uncompress_dxt5_alpha_indices(const unsigned char* bloc, unsigned char indices[16]);
void uncompress_dxt5_alpha_bloc(const unsigned char* bloc, unsigned char alpha[16]);
void get_dxt1_indices(const unsigned char* bloc, unsigned char indices[16]);
// Colour palette of a colour block as 4 x (r, g, b). DXT1 picks three colours and black when
// colour 0 <= colour 1; the colour half of DXT5 always has four colours.
void get_dxt1_color_lut(const unsigned char* bloc, unsigned char lut[12]);
void get_dxt5_color_lut(const unsigned char* bloc, unsigned char lut[12]);

// Block tests.
bool is_dxt1_block_black(const unsigned char* bloc);
bool is_dxt5_alpha_bloc_uniform(const unsigned char* bloc, unsigned char* value);
bool is_alpha_block_black(const unsigned char* bloc);
bool is_alpha_opaque(const unsigned char* bloc);

// Crop detection: border widths in blocks.
void detect_crop_template(const DXT_Frame* frame, uint16_t* top, uint16_t* bottom, uint16_t* left,
                          uint16_t* right, bool alpha_mode);
void detect_dxt_alpha_crop(const DXT_Frame* frame, uint16_t* top, uint16_t* bottom,
                           uint16_t* left, uint16_t* right);
void detect_dxt_black_crop(const DXT_Frame* frame, uint16_t* top, uint16_t* bottom,
                           uint16_t* left, uint16_t* right);

// Copies a rectangle of whole blocks of source into target (sized for exactly that rectangle).
void crop_dxt(const DXT_Frame* source, DXT_Frame* target, uint16_t first_bloc_x,
              uint16_t first_bloc_y, uint16_t width_in_blocs, uint16_t height_in_blocs);
// DXT5 -> DXT1, DXT5 -> RGTC1, DXT1 -> DXT5; target must already hold the converted size.
void convert_dxt_frame(const DXT_Frame* source, DXT_Frame* target);

// Rewrites blocks whose pixels all share one index into a canonical form (same pixels).
void optimize_blocs(DXT_Frame* frame);
void optimize_rgtc1_indices(unsigned char* bloc);
// DXT1 colour block (three-colour rule applies).
void optimize_dxt1_indices(unsigned char* bloc);
// Colour half of a DXT5 block (always four colours).
void optimize_dxt5_color_indices(unsigned char* bloc);

// True when one block's alpha is not fully opaque (DXT5 and RGTC1 frames).
bool detect_need_alpha_dxt_text(const DXT_Frame* frame);
