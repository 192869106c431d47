// Helpers of the encoder tests: seeded source frames, a small independent movie reader, scratch
// files and running Debian's ffmpeg/ffprobe as a real reader of our movies.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tests/time_limit.h"

namespace enc_test {

// A packed 8-bit ARGB frame (4 bytes a pixel) or 16-bit ARGB little-endian 0..32768 frame (8 bytes
// a pixel), rows of `stride` bytes (padding filled with junk). Even seeds give noise, odd seeds a
// flat colour, so expensive and cheap frames alternate.
inline std::vector<unsigned char> make_frame(unsigned w, unsigned h, long stride, unsigned seed,
                                             bool sixteen_bit = false) {
  std::vector<unsigned char> f(static_cast<size_t>(stride) * h);
  std::mt19937 rng(seed * 2654435761u + 17);
  for (auto& b : f) b = static_cast<unsigned char>(rng());  // row padding stays junk
  const bool flat = seed % 2 == 1;
  const unsigned flat_colour = rng();
  for (unsigned y = 0; y < h; ++y) {
    for (unsigned x = 0; x < w; ++x) {
      unsigned v[4];
      for (int c = 0; c < 4; ++c) {
        v[c] = flat ? (flat_colour >> (8 * c)) & 255
                    : (c == 1 ? (x * 255) / (w ? w : 1) : (rng() & 255));
      }
      v[0] = flat ? 255 : (y * 255) / (h ? h : 1);  // alpha ramp
      unsigned char* p = &f[static_cast<size_t>(y) * stride + x * (sixteen_bit ? 8 : 4)];
      for (int c = 0; c < 4; ++c) {
        if (sixteen_bit) {
          const unsigned s = v[c] == 255 ? 32768 : v[c] << 7;
          p[2 * c] = s & 255;
          p[2 * c + 1] = s >> 8;
        } else {
          p[c] = static_cast<unsigned char>(v[c]);
        }
      }
    }
  }
  return f;
}

inline std::vector<unsigned char> read_file(const std::string& path) {
  std::vector<unsigned char> out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  unsigned char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return out;
}

inline bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// `name` in a fresh folder of this test program's own under the build tree's test_scratch
// (mkdtemp, made on first use), removed with its files when the program ends.
inline std::string scratch_path(const std::string& name) {
  struct Folder {
    std::string path;
    Folder() {
      const std::string root = std::string(ZELVO_BINARY_DIR) + "/test_scratch";
      mkdir(root.c_str(), 0755);  // may exist already
      path = root + "/encoder_XXXXXX";
      if (!mkdtemp(path.data())) throw std::runtime_error("cannot make a folder like " + path);
    }
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const Folder folder;
  return folder.path + "/" + name;
}

// Standard output of `cmd`, run within the tests' time limit; *status as pclose gives it.
inline std::string run(const std::string& cmd, int* status = nullptr) {
  ztest::Limited r = ztest::run_limited(cmd);
  if (status) *status = r.wait_status;
  return std::move(r.out);
}

inline bool have_ffmpeg() {
  int st = 0;
  run("ffmpeg -version >/dev/null 2>&1", &st);
  return st == 0;
}

inline uint32_t be32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint64_t be64(const unsigned char* p) { return (uint64_t(be32(p)) << 32) | be32(p + 4); }

struct Atom {
  std::string type;
  size_t payload;  // offset of the payload
  size_t end;
};

// The child atoms of [begin, end); throws on sizes that do not tile the range.
inline std::vector<Atom> children(const std::vector<unsigned char>& f, size_t begin, size_t end) {
  std::vector<Atom> out;
  size_t pos = begin;
  while (pos + 8 <= end) {
    uint64_t size = be32(&f[pos]);
    size_t header = 8;
    if (size == 1) {
      if (pos + 16 > end) throw std::runtime_error("truncated 64-bit atom header");
      size = be64(&f[pos + 8]);
      header = 16;
    } else if (size == 0) {
      size = end - pos;
    }
    if (size < header || pos + size > end) throw std::runtime_error("atom overruns its parent");
    out.push_back({std::string(reinterpret_cast<const char*>(&f[pos + 4]), 4), pos + header,
                   static_cast<size_t>(pos + size)});
    pos += size;
  }
  if (pos != end) throw std::runtime_error("atoms do not tile their parent");
  return out;
}

inline const Atom* find(const std::vector<Atom>& atoms, const std::string& type) {
  for (const Atom& a : atoms)
    if (a.type == type) return &a;
  return nullptr;
}

// The samples (offset, size) of the first track whose handler is `handler` ("vide" or "soun"),
// read from stsz and stco/co64 (one sample per chunk for video); for sound, `sample_count`
// receives stsz's count.
struct Track_Samples {
  bool found = false;
  std::vector<uint64_t> offsets;
  std::vector<uint32_t> sizes;
  uint32_t sample_count = 0;
  uint32_t media_timescale = 0;
  uint64_t media_duration = 0;
};

inline Track_Samples read_track(const std::vector<unsigned char>& f, const std::string& handler) {
  Track_Samples t;
  const auto top = children(f, 0, f.size());
  const Atom* moov = find(top, "moov");
  if (!moov) return t;
  for (const Atom& trak : children(f, moov->payload, moov->end)) {
    if (trak.type != "trak") continue;
    const auto tk = children(f, trak.payload, trak.end);
    const Atom* mdia = find(tk, "mdia");
    if (!mdia) continue;
    const auto md = children(f, mdia->payload, mdia->end);
    const Atom* hdlr = find(md, "hdlr");
    const Atom* mdhd = find(md, "mdhd");
    if (!hdlr || std::string(reinterpret_cast<const char*>(&f[hdlr->payload + 8]), 4) != handler)
      continue;
    if (mdhd) {
      const unsigned char* p = &f[mdhd->payload];
      if (p[0] == 1) {
        t.media_timescale = be32(p + 20);
        t.media_duration = be64(p + 24);
      } else {
        t.media_timescale = be32(p + 12);
        t.media_duration = be32(p + 16);
      }
    }
    const Atom* minf = find(md, "minf");
    const auto mi = children(f, minf->payload, minf->end);
    const Atom* stbl = find(mi, "stbl");
    const auto st = children(f, stbl->payload, stbl->end);
    const Atom* stsz = find(st, "stsz");
    const unsigned char* p = &f[stsz->payload];
    const uint32_t uniform = be32(p + 4);
    t.sample_count = be32(p + 8);
    if (uniform == 0)
      for (uint32_t i = 0; i < t.sample_count; ++i) t.sizes.push_back(be32(p + 12 + 4 * i));
    if (const Atom* stco = find(st, "stco")) {
      const unsigned char* q = &f[stco->payload];
      for (uint32_t i = 0, n = be32(q + 4); i < n; ++i) t.offsets.push_back(be32(q + 8 + 4 * i));
    } else if (const Atom* co64 = find(st, "co64")) {
      const unsigned char* q = &f[co64->payload];
      for (uint32_t i = 0, n = be32(q + 4); i < n; ++i) t.offsets.push_back(be64(q + 8 + 8 * i));
    }
    t.found = true;
    return t;
  }
  return t;
}

}  // namespace enc_test
