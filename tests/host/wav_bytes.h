// WAV files built byte by byte, for the tests of the sound input.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace ztest {

using Bytes = std::vector<unsigned char>;

// Stores the low 16 bits, low byte first, as WAV needs on a host of either byte order. Higher bits
// are dropped.
inline void put16(Bytes* b, unsigned v) {
  b->push_back(v & 0xFF);
  b->push_back((v >> 8) & 0xFF);
}
// The low half goes first: 0x00010002 becomes 02 00 01 00.
inline void put32(Bytes* b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
// Copies exactly four characters and no terminator, so a shorter name needs its space, as in "fmt
// ".
inline void put_id(Bytes* b, const char* id) { b->insert(b->end(), id, id + 4); }

// `size_field` is written as given, whatever the payload's length, so a chunk can claim a size it
// does not have.
inline Bytes chunk(const char* id, const Bytes& payload, uint32_t size_field) {
  Bytes b;
  put_id(&b, id);
  put32(&b, size_field);
  b.insert(b.end(), payload.begin(), payload.end());
  // RIFF chunks start on even offsets. The pad byte is not counted in the size field.
  if (payload.size() & 1) b.push_back(0);
  return b;
}
inline Bytes chunk(const char* id, const Bytes& payload) {
  return chunk(id, payload, static_cast<uint32_t>(payload.size()));
}

// A fmt payload; `sub` > 0 makes it WAVE_FORMAT_EXTENSIBLE with that subformat.
inline Bytes fmt(unsigned tag, unsigned channels, uint32_t rate, unsigned bits, unsigned sub = 0,
          unsigned block = 0) {
  Bytes b;
  put16(&b, sub ? 0xFFFE : tag);
  put16(&b, channels);
  put32(&b, rate);
  // Zero means derive it: 2 channels of 16 bits give 4 bytes. A block passed in also changes the
  // byte rate below.
  if (!block) block = channels * bits / 8;
  put32(&b, rate * block);
  put16(&b, block);
  put16(&b, bits);
  if (sub) {
    // Length of the extension that follows: 2 + 4 + 2 + 14 bytes.
    put16(&b, 22);
    put16(&b, bits);
    put32(&b, channels == 2 ? 3 : 4);
    put16(&b, sub);
    const unsigned char tail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    b.insert(b.end(), tail, tail + 14);
  }
  return b;
}

inline Bytes riff(const std::vector<Bytes>& chunks, const char* kind = "WAVE", const char* id = "RIFF") {
  Bytes body;
  put_id(&body, kind);
  for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
  Bytes b;
  put_id(&b, id);
  // Counts the kind and the chunks with their padding, but not the 8 bytes of id and size. No
  // chunks gives 4.
  put32(&b, static_cast<uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// A whole WAV of PCM (tag 1) or float (tag 3) samples.
inline Bytes wav_file(unsigned tag, unsigned channels, uint32_t rate, unsigned bits,
                      const Bytes& samples, unsigned sub = 0) {
  return riff({chunk("fmt ", fmt(tag, channels, rate, bits, sub)), chunk("data", samples)});
}

}  // namespace ztest
