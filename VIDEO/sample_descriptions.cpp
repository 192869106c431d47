// Sample descriptions of the video, sound and timecode tracks.
#include "VIDEO/sample_descriptions.h"

#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>

namespace {

// Serialises the sample descriptions that tell a player how to read each track, field by field in
// the order the QuickTime format fixes, so adding, removing or moving a field shifts what follows.
// The video form looks its codec up in a table of Hap variants, the sound form chooses between a
// version 1 and a version 2 layout, and the timecode form turns the rate into a time scale, a
// frame duration and a frame count. STSD_Writer wraps one finished description as the table's
// single entry. Unsupported codecs, sample sizes and timecode rates throw.
void add_common_head(Atom_Writer& w) {
  w.add_data(std::vector<unsigned char>(6, 0));
  w.add_uint16(1);  // data reference index: the self reference of dinf
}

void add_fourcc(Atom_Writer& w, const char* code) {
  w.add_data_from_c_string(reinterpret_cast<const unsigned char*>(code), 4);
}

struct Hap_Codec_Row {
  char last;
  const char* name;
  unsigned short depth;
};

const Hap_Codec_Row k_hap_codecs[] = {
    {'1', "Hap", 24},         {'5', "Hap Alpha", 32}, {'Y', "Hap Q", 24},
    {'M', "Hap Q Alpha", 32}, {'A', "Hap Alpha-Only", 24}, {'7', "Hap R", 24},
};

// Compares three bytes, then looks up the fourth, so the code needs no terminator. Hap1 yields the
// row named Hap with depth 24; an unlisted last character gives null.
const Hap_Codec_Row* find_hap_codec(char const* fourcc) {
  if (std::memcmp(fourcc, "Hap", 3) != 0) return nullptr;
  for (const Hap_Codec_Row& row : k_hap_codecs)
    if (row.last == fourcc[3]) return &row;
  return nullptr;
}

// Core Audio channel labels.
constexpr unsigned int k_left = 1, k_right = 2, k_centre = 3, k_lfe = 4, k_left_surround = 5,
                       k_right_surround = 6, k_mono = 42, k_unknown = 0xFFFFFFFFu;

// Returns one label per channel, in channel order. The mapping matters for six channels only,
// where values other than the two tested give left, right, centre, LFE and the surrounds. Counts
// without a layout here get the unknown label for each channel.
std::vector<unsigned int> channel_labels(unsigned short channels, ZAudioMapping mapping) {
  if (channels == 1) return {k_mono};
  if (channels == 2) return {k_left, k_right};
  if (channels == 6) {
    if (mapping == ZAUDIO_MAPPING_L_R_LS_RS_C_LFE)
      return {k_left, k_right, k_left_surround, k_right_surround, k_centre, k_lfe};
    if (mapping == ZAUDIO_MAPPING_L_C_R_LS_RS_LFE)
      return {k_left, k_centre, k_right, k_left_surround, k_right_surround, k_lfe};
    return {k_left, k_right, k_centre, k_lfe, k_left_surround, k_right_surround};
  }
  return std::vector<unsigned int>(channels, k_unknown);
}

// At 32 bits the float flag picks the format. 64-bit integers break out of the switch and reach
// the throw, as unlisted sizes do.
const char* version1_format(unsigned short bits, bool is_float) {
  switch (bits) {
    case 8: return "raw ";
    case 16: return "sowt";
    case 24: return "in24";
    case 32: return is_float ? "fl32" : "in32";
    case 64: if (is_float) return "fl64"; break;
    default: break;
  }
  throw std::runtime_error("Quantif audio inconnue STSD");
}

}  // namespace

bool is_hap_fourcc(char const* fourcc) { return find_hap_codec(fourcc) != nullptr; }

STSD_Writer::STSD_Writer(Atom_Writer sample_description) : Atom_Writer("stsd") {
  add_uint32(0);
  add_uint32(1);
  bool is64 = false;
  std::vector<unsigned char> bytes(sample_description.get_atom_size(&is64));
  sample_description.write_bytes_in_buffer(bytes.data());
  add_data(std::move(bytes));
}

SampleDescription_Video::SampleDescription_Video(unsigned short width, unsigned short height,
                                                 unsigned char depth, char const* fourcc,
                                                 std::vector<Atom_Writer> extensions) {
  set_type(fourcc);
  add_common_head(*this);
  const Hap_Codec_Row* codec = find_hap_codec(fourcc);
  if (!codec) {
    std::cout << "Sample Description Video Codec unsupported for vendor : "
              << std::string(fourcc, 4) << std::endl;
    throw std::runtime_error("Sample description, codec unsupported");
  }
  add_uint16(1);  // version
  add_uint16(1);  // revision level
  add_data({'D', 'O', 'V', 'I'});
  add_uint32(0);           // temporal quality
  add_uint32(0x00000400);  // spatial quality
  add_uint16(width);
  add_uint16(height);
  add_uint32(0x00480000);  // 72 dpi
  add_uint32(0x00480000);
  add_uint32(0);  // data size
  add_uint16(1);  // frames per sample
  std::vector<unsigned char> name(32, 0);
  const size_t len = std::strlen(codec->name);
  // The name field is 32 bytes with the length in the first: Hap Q becomes a 5, five characters
  // and 26 zero bytes.
  name[0] = static_cast<unsigned char>(len);
  std::memcpy(name.data() + 1, codec->name, len);
  add_data(std::move(name));
  // For codecs other than Hap R the caller's depth is ignored, so Hap5 is written with 32 even
  // when 24 was passed.
  unsigned short written_depth = codec->depth;
  if (fourcc[3] == '7') written_depth = depth == 24 ? 24 : 32;  // Hap R follows the caller
  add_uint16(written_depth);
  add_uint16(0xFFFF);  // no colour table
  unsigned long long total = 0;
  for (const Atom_Writer& e : extensions) {
    bool is64 = false;
    total += e.get_atom_size(&is64);
  }
  if (total > 0) {
    std::vector<unsigned char> bytes(total);
    unsigned long long at = 0;
    for (const Atom_Writer& e : extensions) at += e.write_bytes_in_buffer(bytes.data() + at);
    add_data(std::move(bytes));
  }
  add_uint32(0);  // terminator
}

SampleDescription_Audio::SampleDescription_Audio(unsigned short bits_per_sample,
                                                 unsigned int sample_rate,
                                                 unsigned short channels, bool is_float,
                                                 ZAudioMapping mapping) {
  if (channels == 0) throw std::runtime_error("nb channnel audio 0 invalid");
  if (sample_rate == 0) throw std::runtime_error("frequency audio 0 invalid");
  // The version 1 layout stores the rate in 16 bits, so 96000 Hz cannot use it. It also writes no
  // channel labels, so more than two channels take the version 2 form.
  const bool version1 = (channels == 1 || channels == 2) && sample_rate <= 48000;
  const unsigned int bytes_per_sample = bits_per_sample / 8u;

  if (version1) {
    const char* format = version1_format(bits_per_sample, is_float);
    set_type(format);
    add_common_head(*this);
    add_uint16(1);  // version
    add_uint16(0);  // revision level
    add_uint32(0);  // vendor
    add_uint16(channels);
    add_uint16(bits_per_sample == 8 ? 8 : 16);
    add_uint16(0xFFFF);  // compression ID -1: the fields below describe the samples
    add_uint16(0);       // packet size
    // The rate is 16.16 fixed point: the whole part here, a zero fraction next.
    add_uint16(static_cast<unsigned short>(sample_rate));
    add_uint16(0);
    add_uint32(1);  // samples per packet
    add_uint32(bytes_per_sample);
    add_uint32(bytes_per_sample * channels);
    add_uint32(bits_per_sample == 8 ? 1 : 2);
    if (bits_per_sample > 16) {
      // wave: frma repeats the format, enda 1 marks little-endian samples, then a terminator.
      add_uint32(38);
      // The 38 bytes are 8 of header, 12 for frma, 10 for enda and 8 for the terminator.
      add_data({'w', 'a', 'v', 'e'});
      add_uint32(12);
      add_data({'f', 'r', 'm', 'a'});
      add_fourcc(*this, format);
      add_uint32(10);
      add_data({'e', 'n', 'd', 'a'});
      add_uint16(1);
      add_uint32(8);
      add_uint32(0);
    }
    return;
  }

  if (is_float) {
    if (bits_per_sample != 32 && bits_per_sample != 64)
      throw std::runtime_error("Quantif audio inconnue STSD Float");
  } else if (bits_per_sample != 8 && bits_per_sample != 16 && bits_per_sample != 24 &&
             bits_per_sample != 32) {
    throw std::runtime_error("Quantif audio inconnue STSD Integer");
  }
  set_type("lpcm");
  add_common_head(*this);
  add_uint16(2);  // version
  add_uint16(0);
  add_uint32(0);
  // Version 2 prescribes constants for these older fields; the real rate, channel count and sample
  // size come after the structure size.
  add_uint16(3);
  add_uint16(16);
  add_uint16(0xFFFE);
  add_uint16(0);
  add_uint32(0x00010000);
  add_uint32(72);  // size of the fixed structure
  add_double_be(static_cast<double>(sample_rate));
  add_uint32(channels);
  add_uint32(0x7F000000);
  add_uint32(bits_per_sample);
  // Format flags: float 1, signed integer 4, packed 8. The writer stores 8-bit samples
  // unsigned (silence 0x80), as the version 1 "raw " format does, so they are not flagged signed.
  unsigned int flags = 8;
  if (is_float)
    flags |= 1;
  else if (bits_per_sample != 8)
    flags |= 4;
  // A 24-bit integer track gives 8 + 4 = 12, a float track 8 + 1 = 9 and an 8-bit track 8.
  add_uint32(flags);
  add_uint32(bytes_per_sample * channels);
  add_uint32(1);  // frames per packet
  const std::vector<unsigned int> labels = channel_labels(channels, mapping);
  // Six 4-byte fields precede the descriptions and each description has five, so 6 channels give
  // 24 + 120 = 144 bytes.
  add_uint32(24 + 20u * channels);
  add_data({'c', 'h', 'a', 'n'});
  add_uint32(0);  // version and flags
  add_uint32(0);  // layout tag: use the channel descriptions
  add_uint32(0);  // bitmap
  add_uint32(channels);
  for (unsigned int label : labels) {
    add_uint32(label);
    add_uint32(0);
    add_uint32(0);
    add_uint32(0);
    add_uint32(0);
  }
}

SampleDescription_Timecode::SampleDescription_Timecode(ZRational const* fps, bool drop_frame)
    : Atom_Writer("tmcd") {
  add_common_head(*this);
  add_uint32(0);
  // Drop-frame counting applies to the 29.97 and 59.94 rates; another supported rate keeps its
  // description but loses the flag, with a warning.
  const bool drop_ok = is_2997_rational(fps) || is_5994_rational(fps);
  if (drop_frame && !drop_ok) {
    std::cout << "WARNING : Timecode drop frame with fps unsupported (flag drop frame ignored) : "
              << fps->num << "/" << fps->den << std::endl;
  }
  add_uint32(drop_frame && drop_ok ? 1 : 0);
  unsigned int time_scale = 0, frame_duration = 0, frames = 0;
  // The frame count is a single byte, hence the limit of 255. A rate of 25/1 gives scale 25,
  // duration 1 and 25 frames.
  if (fps->den == 1 && fps->num <= 255) {
    time_scale = fps->num;
    frame_duration = 1;
    frames = fps->num;
  } else if (is_2398_rational(fps)) {
    // 2997 / 125 = 23.976, and in the branches below 2997 / 100 = 29.97 and 2997 / 50 = 59.94; the
    // frame count is the rate rounded up.
    time_scale = 2997;
    frame_duration = 125;
    frames = 24;
  } else if (is_2997_rational(fps)) {
    time_scale = 2997;
    frame_duration = 100;
    frames = 30;
  } else if (is_5994_rational(fps)) {
    time_scale = 2997;
    frame_duration = 50;
    frames = 60;
  } else {
    throw std::runtime_error("FPS not supported for TC sample description");
  }
  add_uint32(time_scale);
  add_uint32(frame_duration);
  add_uint8(static_cast<unsigned char>(frames));
  add_uint8(0);
}
