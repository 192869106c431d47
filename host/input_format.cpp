// The signatures of the movies, images and sound files most often given by mistake as raw input.
#include "host/input_format.h"

#include <stdint.h>
#include <string.h>

namespace zhost {
namespace {

uint32_t be16(const unsigned char* p) { return static_cast<uint32_t>(p[0] << 8 | p[1]); }
uint32_t be32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}
uint32_t le16(const unsigned char* p) { return static_cast<uint32_t>(p[0] | p[1] << 8); }
uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Whether p begins with the literal `magic` (which may hold NULs).
template <size_t N>
bool is(const unsigned char* p, const char (&magic)[N]) {
  return memcmp(p, magic, N - 1) == 0;
}
bool printable(unsigned char c) { return c >= 0x20 && c < 0x7F; }
bool printable(const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!printable(p[i])) return false;
  return true;
}
std::string text(const unsigned char* p, size_t n) { return std::string(p, p + n); }

// fLaC, then the STREAMINFO block that must come first: type 0, 34 bytes, and block sizes of at
// least 16 samples, the largest no smaller than the smallest.
std::string flac(const unsigned char* b, size_t n) {
  if (n < 12 || !is(b, "fLaC") || (b[4] & 0x7F) != 0 || b[5] != 0 || b[6] != 0 || b[7] != 34)
    return "";
  const uint32_t least = be16(b + 8), most = be16(b + 10);
  return least >= 16 && most >= least ? "FLAC audio file" : "";
}

// An ID3v2 tag: version 2 to 4, no undefined flag, a size of four 7-bit bytes.
std::string id3(const unsigned char* b, size_t n) {
  if (n < 10 || !is(b, "ID3") || b[3] < 2 || b[3] > 4 || b[4] == 0xFF || (b[5] & 0x0F) != 0)
    return "";
  for (int i = 6; i < 10; ++i)
    if (b[i] & 0x80) return "";
  return "MP3 audio file (ID3 tag)";
}

// An MP3 without a tag: a valid layer III frame header whose frame carries a Xing, Info or VBRI
// header at the place its side information leaves for it (a frame sync alone is too common).
std::string mp3(const unsigned char* b, size_t n) {
  if (n < 40) return "";
  const uint32_t h = be32(b);
  const uint32_t version = (h >> 19) & 3, layer = (h >> 17) & 3, bitrate = (h >> 12) & 15,
                 rate = (h >> 10) & 3;
  if ((h >> 21) != 0x7FF || version == 1 || layer != 1 || bitrate == 0 || bitrate == 15 ||
      rate == 3 || (h & 3) == 2)
    return "";
  const bool mono = ((h >> 6) & 3) == 3;
  const size_t side = version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  if (is(b + 4 + side, "Xing") || is(b + 4 + side, "Info") || is(b + 36, "VBRI"))
    return "MP3 audio file";
  return "";
}

// An Ogg page: version 0, only the three defined flags, at least one segment; a first page
// names its codec at the start of its packet.
std::string ogg(const unsigned char* b, size_t n) {
  if (n < 28 || !is(b, "OggS") || b[4] != 0 || (b[5] & 0xF8) != 0 || b[26] == 0) return "";
  const size_t packet = 27 + b[26];
  if ((b[5] & 2) && packet + 8 <= n) {
    const unsigned char* p = b + packet;
    if (is(p, "\x01vorbis")) return "Ogg Vorbis audio file";
    if (is(p, "OpusHead")) return "Ogg Opus audio file";
    if (is(p, "\x7F" "FLAC")) return "Ogg FLAC audio file";
    if (is(p, "\x80theora")) return "Ogg Theora movie";
    if (is(p, "Speex   ")) return "Ogg Speex audio file";
  }
  return "Ogg file";
}

// RIFF (and its big-endian and 64-bit forms): a form type of four printable characters.
std::string riff(const unsigned char* b, size_t n) {
  if (n < 12 || !(is(b, "RIFF") || is(b, "RIFX") || is(b, "RF64")) || !printable(b + 8, 4))
    return "";
  if (is(b + 8, "WAVE")) return "WAV audio file";
  if (!is(b, "RIFF")) return "";
  if (is(b + 8, "AVI ")) return "AVI movie (RIFF)";
  if (is(b + 8, "WEBP")) return "WebP image";
  return "RIFF file of type '" + text(b + 8, 4) + "' (not WAVE)";
}

std::string aiff(const unsigned char* b, size_t n) {
  if (n < 12 || !is(b, "FORM") || !(is(b + 8, "AIFF") || is(b + 8, "AIFC"))) return "";
  return "AIFF audio file";
}

std::string caf(const unsigned char* b, size_t n) {
  if (n < 12 || !is(b, "caff") || be16(b + 4) != 1 || be16(b + 6) != 0 || !is(b + 8, "desc"))
    return "";
  return "CAF audio file";
}

// Sun/NeXT: the header is at least 24 bytes, the encoding one of the defined ones.
std::string au(const unsigned char* b, size_t n) {
  if (n < 24 || !is(b, ".snd") || be32(b + 4) < 24 || be32(b + 4) > (1u << 20)) return "";
  const uint32_t encoding = be32(b + 12);
  if (encoding == 0 || encoding > 27 || be32(b + 16) == 0 || be32(b + 20) == 0) return "";
  return "Sun/NeXT audio file (.au)";
}

bool atom_size_fits(uint32_t size) { return size == 0 || size == 1 || size >= 8; }

// ISO base media and QuickTime: the file starts with one of the atoms a movie starts with, of a
// size that fits it. An ftyp atom holds a printable major brand and whole 4-byte brands; any other
// atom must be followed (or, for moov, begun) by another atom with a printable type.
std::string iso(const unsigned char* b, size_t n) {
  if (n < 16) return "";
  const uint32_t size = be32(b);
  if (is(b + 4, "ftyp")) {
    if (size < 16 || size > 4096 || size % 4 != 0 || !printable(b + 8, 4)) return "";
    for (size_t at = 16; at + 4 <= size && at + 4 <= n; at += 4)
      if (!printable(b + at, 4) && be32(b + at) != 0) return "";
    static const struct {
      const char* brand;
      const char* name;
    } kBrands[] = {{"M4A ", "MP4 audio file (M4A)"}, {"M4B ", "MP4 audio file (M4B)"},
                   {"heic", "HEIF/AVIF image"},      {"heix", "HEIF/AVIF image"},
                   {"mif1", "HEIF/AVIF image"},      {"avif", "HEIF/AVIF image"}};
    for (const auto& k : kBrands)
      if (memcmp(b + 8, k.brand, 4) == 0) return k.name;
    return "QuickTime/MP4 movie";
  }
  static const char* const kFirst[] = {"moov", "mdat", "wide", "free", "skip", "pnot"};
  bool known = false;
  for (const char* type : kFirst) known |= memcmp(b + 4, type, 4) == 0;
  if (!known) return "";
  uint64_t next;
  if (size == 1) {
    next = static_cast<uint64_t>(be32(b + 8)) << 32 | be32(b + 12);
    if (next < 16) return "";
  } else if (size >= 8) {
    next = size;
  } else {
    return "";
  }
  if (is(b + 4, "moov")) next = size == 1 ? 16 : 8;
  // A 64-bit size near 2^64 would wrap next + 8: compare what is left instead.
  if (next > n || n - next < 8) return "QuickTime/MP4 movie";
  return atom_size_fits(be32(b + next)) && printable(b + next + 4, 4) ? "QuickTime/MP4 movie"
                                                                      : "";
}

// A variable-size EBML integer at p: its length in bytes (0 when invalid) and value.
size_t ebml_vint(const unsigned char* p, size_t left, uint64_t* value) {
  if (left == 0 || p[0] == 0) return 0;
  size_t len = 1;
  while (!(p[0] & (0x80 >> (len - 1)))) ++len;
  if (len > left) return 0;
  uint64_t v = p[0] & (0xFF >> len);
  for (size_t i = 1; i < len; ++i) v = v << 8 | p[i];
  *value = v;
  return len;
}

// The EBML header: magic, a valid size, and a first element that an EBML header holds. Its
// DocType, when it fits in the bytes given, tells Matroska from WebM.
std::string ebml(const unsigned char* b, size_t n) {
  if (n < 8 || !is(b, "\x1A\x45\xDF\xA3")) return "";
  uint64_t header = 0;
  const size_t len = ebml_vint(b + 4, n - 4, &header);
  if (len == 0 || header < 3 || header > 4096) return "";
  size_t at = 4 + len;
  if (at + 2 > n) return "";
  const uint32_t first = be16(b + at);
  static const uint32_t kHeaderIds[] = {0x4286, 0x42F7, 0x42F2, 0x42F3, 0x4282, 0x4287, 0x4285};
  bool known = b[at] == 0xEC || b[at] == 0xBF;  // Void, CRC-32
  for (uint32_t id : kHeaderIds) known |= first == id;
  if (!known) return "";
  // The header's elements: two-byte ids but for Void and CRC-32.
  while (at < n) {
    const size_t id_len = (b[at] == 0xEC || b[at] == 0xBF) ? 1 : 2;
    if (at + id_len > n) break;
    const bool doctype = id_len == 2 && be16(b + at) == 0x4282;
    uint64_t size = 0;
    const size_t size_len = ebml_vint(b + at + id_len, n - at - id_len, &size);
    if (size_len == 0) break;
    at += id_len + size_len;
    if (size > n - at) break;
    if (doctype) {
      const std::string type = text(b + at, static_cast<size_t>(size));
      if (type == "webm") return "WebM file";
      if (type == "matroska") return "Matroska file";
      break;
    }
    at += static_cast<size_t>(size);
  }
  return "Matroska/WebM file";
}

std::string png(const unsigned char* b, size_t n) {
  return n >= 8 && is(b, "\x89PNG\r\n\x1A\n") ? "PNG image" : "";
}

// SOI, then an APPn segment that begins with its NUL-terminated name (JFIF, Exif, ICC_PROFILE,
// Adobe, ...) or a quantisation table of a whole number of 8- or 16-bit tables.
std::string jpeg(const unsigned char* b, size_t n) {
  if (n < 8 || !is(b, "\xFF\xD8\xFF")) return "";
  const unsigned marker = b[3];
  const uint32_t length = be16(b + 4);
  if (marker >= 0xE0 && marker <= 0xEF) {
    size_t name = 0;
    while (6 + name < n && name < 32 && printable(b[6 + name])) ++name;
    return name >= 4 && 6 + name < n && b[6 + name] == 0 && length >= name + 3 ? "JPEG image" : "";
  }
  if (marker == 0xDB) {
    const unsigned precision = b[6] >> 4, table = b[6] & 15;
    const bool whole = (length - 2) % 65 == 0 || (length - 2) % 129 == 0;
    return length >= 67 && length <= 2 + 4 * 129 && whole && precision <= 1 && table <= 3
               ? "JPEG image"
               : "";
  }
  return "";
}

std::string gif(const unsigned char* b, size_t n) {
  return n >= 6 && (is(b, "GIF87a") || is(b, "GIF89a")) ? "GIF image" : "";
}

// BITMAPFILEHEADER: zero reserved words, pixels after the headers, a known info-header size.
std::string bmp(const unsigned char* b, size_t n) {
  if (n < 18 || !is(b, "BM") || le16(b + 6) != 0 || le16(b + 8) != 0) return "";
  const uint32_t file = le32(b + 2), pixels = le32(b + 10), info = le32(b + 14);
  if (pixels < 26 || (file != 0 && pixels >= file)) return "";
  static const uint32_t kInfoSizes[] = {12, 40, 52, 56, 64, 108, 124};
  for (uint32_t s : kInfoSizes)
    if (info == s) return "BMP image";
  return "";
}

std::string tiff(const unsigned char* b, size_t n) {
  if (n < 8) return "";
  if ((is(b, "II*") && b[3] == 0 && le32(b + 4) >= 8) ||
      (is(b, "MM") && b[2] == 0 && b[3] == '*' && be32(b + 4) >= 8) ||
      (is(b, "II+") && b[3] == 0 && le16(b + 4) == 8 && le16(b + 6) == 0))
    return "TIFF image";
  return "";
}

// An MPEG-1 or MPEG-2 pack header with all its marker bits set.
std::string mpeg_ps(const unsigned char* b, size_t n) {
  if (n < 14 || !is(b, "\0\0\x01\xBA")) return "";
  const bool mpeg2 = (b[4] & 0xC4) == 0x44 && (b[6] & 4) && (b[8] & 4) && (b[9] & 1) &&
                     (b[12] & 3) == 3 && (b[13] & 0xF8) == 0xF8;
  const bool mpeg1 = (b[4] & 0xF1) == 0x21 && (b[6] & 1) && (b[8] & 1) && (b[9] & 0x80) &&
                     (b[11] & 1);
  return mpeg2 || mpeg1 ? "MPEG program stream" : "";
}

// ffmpeg's own streams for pipes.
std::string piped(const unsigned char* b, size_t n) {
  if (n >= 10 && is(b, "YUV4MPEG2 ")) return "YUV4MPEG2 (y4m) video stream";
  if (n >= 25 && memcmp(b, "nut/multimedia container", 25) == 0) return "NUT movie";
  if (n >= 9 && is(b, "FLV") && b[3] == 1 && (b[4] & 0xFA) == 0 && be32(b + 5) == 9)
    return "FLV (Flash video) movie";
  return "";
}

}  // namespace

std::string known_format(const unsigned char* bytes, size_t size) {
  using Check = std::string (*)(const unsigned char*, size_t);
  static const Check kChecks[] = {flac, id3,  mp3, ogg, riff, aiff,    caf,   au,
                                  iso,  ebml, png, jpeg, gif, bmp, tiff, mpeg_ps, piped};
  for (Check check : kChecks) {
    std::string name = check(bytes, size);
    if (!name.empty()) return name;
  }
  return "";
}

std::string not_raw_message(const std::string& what, const std::string& format) {
  const bool sound = what.rfind("the audio input", 0) == 0;
  // Said with a vowel sound: the names above that begin with a vowel, "MP..." and "FLV".
  const bool an = !format.empty() && (strchr("AEIOU", format[0]) || format.rfind("MP", 0) == 0 ||
                                      format.rfind("FLV", 0) == 0);
  return what + " is " + (an ? "an " : "a ") + format + ", not raw " +
         (sound ? "sound" : "frames") +
         ": convert it with ffmpeg first (see \"Feeding it raw frames and sound\" in the README)";
}

}  // namespace zhost
