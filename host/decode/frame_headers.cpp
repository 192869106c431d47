// Hap frame headers: section headers, the textures a frame holds, and chunk tables.
#include "host/decode/frame_headers.h"

#include <string>

#include "platform/hap/hap.h"

namespace zdecode {
namespace {

struct HapSection {
  unsigned type = 0;
  uint64_t data = 0, size = 0;  // where its data starts in the frame, and how long it says it is
  uint64_t end() const { return data + size; }
};

// The section header at `at`, for a section that may reach `limit`: false when the header itself
// does not fit. The size it claims is not checked here.
bool section_header(FramePeek& f, uint64_t at, uint64_t limit, HapSection* s) {
  if (at > limit || limit - at < 4) return false;
  const unsigned char* p = f.at(at, 4);
  uint64_t size = p[0] | uint64_t{p[1]} << 8 | uint64_t{p[2]} << 16, header = 4;
  s->type = p[3];
  if (size == 0) {  // the 8-byte form
    if (limit - at < 8) return false;
    p = f.at(at + 4, 4);
    size = p[0] | uint64_t{p[1]} << 8 | uint64_t{p[2]} << 16 | uint64_t{p[3]} << 24;
    header = 8;
  }
  s->data = at + header;
  s->size = size;
  return true;
}

// The section at `at` whole inside `limit`, or FrameDamage saying `what` runs past it.
HapSection inner_section(FramePeek& f, uint64_t at, uint64_t limit, const char* what) {
  HapSection s;
  if (!section_header(f, at, limit, &s) || s.size > limit - s.data)
    throw FrameDamage(std::string("a section of ") + what + " runs past its end");
  return s;
}

unsigned texture_format(unsigned type) {
  const unsigned high = type & 0xF0;
  if (high != 0xA0 && high != 0xB0 && high != 0xC0) return 0;
  switch (type & 0x0F) {
    case 0xB: return HapTextureFormat_RGB_DXT1;
    case 0xE: return HapTextureFormat_RGBA_DXT5;
    case 0xF: return HapTextureFormat_YCoCg_DXT5;
    case 0x1: return HapTextureFormat_A_RGTC1;
    case 0xC: return HapTextureFormat_RGBA_BPTC_UNORM;
  }
  return 0;
}

uint64_t texture_bytes(unsigned format, uint32_t width, uint32_t height) {
  const uint64_t blocks = uint64_t{(width + 3) / 4} * ((height + 3) / 4);
  return blocks * (format == HapTextureFormat_RGB_DXT1 || format == HapTextureFormat_A_RGTC1 ? 8 : 16);
}

// Sections looked at inside one multiple-images section or one set of decode instructions; our
// writers put two or three there, and a frame of thousands of empty ones would cost a read each.
constexpr int kMostInnerSections = 64;

// The chunk tables of a chunked texture section, as far as they lie in reach: the stored chunks
// must lie inside the section and be able to give `want` bytes (Snappy gives at most 64 bytes
// for 3).
void check_chunks(FramePeek& f, const HapSection& tex, uint64_t want, const std::string& texture) {
  const HapSection dic = inner_section(f, tex.data, tex.end(), "its chunked texture");
  if (dic.type != 0x01) throw FrameDamage(texture + " is chunked but does not start with its decode instructions");
  HapSection tables[3];  // compressors, sizes, offsets
  bool found[3] = {false, false, false};
  int seen = 0;
  for (uint64_t at = dic.data; at < dic.end();) {
    if (++seen > kMostInnerSections)
      throw FrameDamage("the decode instructions of " + texture + " hold more than " +
                        std::to_string(kMostInnerSections) + " sections");
    const HapSection s = inner_section(f, at, dic.end(), "its decode instructions");
    at = s.end();
    if (s.type < 0x02 || s.type > 0x04) continue;
    if (found[s.type - 2]) throw FrameDamage("the decode instructions of " + texture + " give a chunk table twice");
    found[s.type - 2] = true;
    tables[s.type - 2] = s;
  }
  const uint64_t n = tables[0].size;
  if (!found[0] || !found[1] || n == 0 || tables[1].size != 4 * n || (found[2] && tables[2].size != 4 * n))
    throw FrameDamage("the chunk tables of " + texture + " are missing or disagree");
  if (4 * n > kFrameHeadBytes) return;  // many chunks: their entries are checked as they are decoded
  const unsigned char* p = f.at(tables[0].data, n);
  const std::vector<unsigned char> kinds(p, p + n);
  p = f.at(tables[1].data, 4 * n);
  const std::vector<unsigned char> sizes(p, p + 4 * n);
  std::vector<unsigned char> offsets;
  if (found[2]) {
    p = f.at(tables[2].data, 4 * n);
    offsets.assign(p, p + 4 * n);
  }
  const auto le32 = [](const unsigned char* q) {
    return q[0] | uint64_t{q[1]} << 8 | uint64_t{q[2]} << 16 | uint64_t{q[3]} << 24;
  };
  const uint64_t region = tex.end() - dic.end();
  uint64_t running = 0, plain = 0, most = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t size = le32(&sizes[4 * i]);
    const uint64_t offset = found[2] ? le32(&offsets[4 * i]) : running;
    if ((kinds[i] != 0x0A && kinds[i] != 0x0B) || offset > region || size > region - offset)
      throw FrameDamage("chunk " + std::to_string(i + 1) + " of " + texture + " is not one that its section holds");
    running = offset + size;
    if (kinds[i] == 0x0A) plain += size;
    most += kinds[i] == 0x0A ? size : size * 64 / 3;
  }
  if (plain > want || most < want)
    throw FrameDamage("the chunks of " + texture + " cannot make its " + std::to_string(want) + " bytes");
}

}  // namespace

uint64_t check_frame_headers(FramePeek& f, uint64_t frame_size, uint32_t width, uint32_t height) {
  HapSection top;
  if (!section_header(f, 0, frame_size, &top) || (!texture_format(top.type) && top.type != 0x0D))
    throw FrameDamage("not a Hap frame: its first bytes are no Hap section header");
  if (top.size > frame_size - top.data)
    throw FrameDamage("its Hap section claims " + std::to_string(top.size) + " bytes, more than the " +
                      std::to_string(frame_size - top.data) + " the frame holds after its header");
  std::vector<HapSection> textures;
  if (top.type != 0x0D) {
    textures.push_back(top);
  } else {
    int seen = 0;
    for (uint64_t at = top.data; at < top.end();) {
      if (++seen > kMostInnerSections)
        throw FrameDamage("its multiple-images section holds more than " + std::to_string(kMostInnerSections) +
                          " sections");
      const HapSection s = inner_section(f, at, top.end(), "its multiple-images section");
      at = s.end();
      if (!texture_format(s.type)) continue;
      if (textures.size() == 2) throw FrameDamage("not a Hap frame: it holds more than two textures");
      textures.push_back(s);
    }
    if (textures.empty()) throw FrameDamage("not a Hap frame: its multiple-images section holds no texture");
  }
  uint64_t all = 0;
  for (const HapSection& t : textures) all += texture_bytes(texture_format(t.type), width, height);
  // Snappy gives at most 64 bytes for 3 (its longest copy), so a frame smaller than this
  // cannot fill its textures.
  if (all > frame_size * 64 / 3)
    throw FrameDamage("its " + std::to_string(frame_size) + " bytes cannot hold the textures of a " +
                      std::to_string(width) + "x" + std::to_string(height) + " frame (" +
                      std::to_string(all) + " bytes)");
  for (const HapSection& t : textures) {
    const unsigned format = texture_format(t.type);
    const uint64_t want = texture_bytes(format, width, height);
    const std::string texture = textures.size() == 1 ? "its texture"
                                : format == HapTextureFormat_A_RGTC1 ? "its alpha texture"
                                                                     : "its colour texture";
    if (want > t.size * 64 / 3)
      throw FrameDamage(texture + " section's " + std::to_string(t.size) + " bytes cannot hold a " +
                        std::to_string(width) + "x" + std::to_string(height) + " texture (" +
                        std::to_string(want) + " bytes)");
    switch (t.type & 0xF0) {
      case 0xA0:
        if (t.size != want)
          throw FrameDamage(texture + " is stored whole in " + std::to_string(t.size) + " bytes, not the " +
                            std::to_string(want) + " of a " + std::to_string(width) + "x" +
                            std::to_string(height) + " texture");
        break;
      case 0xB0: {
        // Snappy data starts with the length it decodes to, a little-endian base-128 number.
        const unsigned char* p = f.at(t.data, static_cast<size_t>(std::min<uint64_t>(t.size, 5)));
        uint64_t length = 0;
        bool whole = false;
        for (uint64_t i = 0; i < std::min<uint64_t>(t.size, 5) && !whole; ++i) {
          length |= uint64_t{p[i] & 0x7Fu} << (7 * i);
          whole = !(p[i] & 0x80);
        }
        if (!whole || length != want)
          throw FrameDamage(texture + "'s Snappy data does not make the " + std::to_string(want) + " bytes of a " +
                            std::to_string(width) + "x" + std::to_string(height) + " texture");
        break;
      }
      default:
        check_chunks(f, t, want, texture);
    }
  }
  return top.end();
}


}  // namespace zdecode
