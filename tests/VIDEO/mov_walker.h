// An independent QuickTime reader for the tests: walks the atom tree of a file or buffer,
// checks that children tile their parents exactly, and reads samples back through
// stsc/stsz/stco/co64. It shares no code with the writer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mov_walk {

// Movie bytes are turned into plain tables here so that a test can compare them with what it fed
// in. File opens a movie and parse_range, which sees bytes just through a Reader, builds a tree of
// Atom values from it. read_tracks then decodes the big-endian payloads of each trak into a Track,
// whose offsets can be handed back to File::read to fetch the media bytes. Structural errors that
// are detected throw std::runtime_error. The be helpers check no bounds, so the caller must supply
// enough bytes.
inline uint32_t be32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint64_t be64(const unsigned char* p) { return (uint64_t(be32(p)) << 32) | be32(p + 4); }
inline uint16_t be16(const unsigned char* p) { return uint16_t((p[0] << 8) | p[1]); }

struct Atom {
  std::string type;
  uint64_t offset = 0;  // of the size field, in the file or buffer
  uint64_t size = 0;    // header included
  uint64_t header = 0;  // 8 or 16
  // A container keeps just the fixed bytes in front of its children, so for stsd the entry count
  // is at payload offset 4.
  std::vector<unsigned char> payload;  // filled for leaves (and for stsd entries)
  std::vector<Atom> children;

  // Looks at direct children and returns the first match, or nullptr. The pointer refers into this
  // atom's children, so the tree must outlive it.
  const Atom* find(const std::string& t) const {
    for (const Atom& c : children)
      if (c.type == t) return &c;
    return nullptr;
  }
  std::vector<const Atom*> all(const std::string& t) const {
    std::vector<const Atom*> r;
    for (const Atom& c : children)
      if (c.type == t) r.push_back(&c);
    return r;
  }
  // Follows a path such as "mdia/minf/stbl/stsz"; throws when a step is missing.
  const Atom& at(const std::string& path) const {
    const Atom* a = this;
    size_t start = 0;
    // The last step sets start to path.size() + 1, which ends the loop: for "tkhd", end is 4 and
    // start becomes 5. An empty path or a trailing slash asks for an atom with an empty name.
    while (start <= path.size()) {
      size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      const Atom* next = a->find(path.substr(start, end - start));
      if (!next) throw std::runtime_error("missing atom " + path.substr(start, end - start));
      a = next;
      start = end + 1;
    }
    return *a;
  }
};

using Reader = std::function<std::vector<unsigned char>(uint64_t offset, uint64_t length)>;

// Atoms made only of atoms, with the count of fixed bytes in front of their children.
inline bool is_container(const std::string& type, const std::string& parent, uint64_t* skip) {
  *skip = 0;
  static const char* plain[] = {"moov", "trak", "mdia", "minf", "stbl", "edts",
                                "tref", "tapt", "dinf", "gmhd"};
  for (const char* p : plain)
    if (type == p) return true;
  if (type == "stsd" || type == "dref") {
    *skip = 8;  // version/flags and the entry count
    return true;
  }
  // The parent decides here: tmcd is also a plain reference list in tref and a sample entry in
  // stsd, and neither is parsed as a container.
  if (type == "tmcd" && parent == "gmhd") return true;
  return false;
}

// Parses atoms tiling [begin, end) exactly; throws on any overlap, gap or overrun.
inline std::vector<Atom> parse_range(const Reader& read, uint64_t begin, uint64_t end,
                                     const std::string& parent, bool load_leaves) {
  std::vector<Atom> atoms;
  uint64_t at = begin;
  while (at < end) {
    if (end - at < 8) throw std::runtime_error("trailing bytes in " + parent);
    // A 64-bit header can't be recognised before its first bytes are read, so 16 are fetched when
    // available. A last atom of 8 to 15 bytes gets 8, to stay inside the range.
    std::vector<unsigned char> h = read(at, end - at >= 16 ? 16 : 8);
    Atom a;
    a.offset = at;
    a.type.assign(reinterpret_cast<const char*>(h.data() + 4), 4);
    const uint32_t s32 = be32(h.data());
    // A 32-bit size of 1 means that the real size follows the type as 64 bits.
    if (s32 == 1) {
      if (h.size() < 16) throw std::runtime_error("short 64-bit header");
      a.size = be64(h.data() + 8);
      a.header = 16;
    } else {
      // This also refuses size 0, so an atom can't be declared as running to the end of the file.
      if (s32 < 8) throw std::runtime_error("bad atom size in " + parent);
      a.size = s32;
      a.header = 8;
    }
    // Comparing with the remaining length avoids the overflow that at + a.size could have with a
    // huge 64-bit size. The lower bound ensures that the loop advances.
    if (a.size < a.header || a.size > end - at)
      throw std::runtime_error("atom " + a.type + " overruns " + parent);
    uint64_t skip = 0;
    if (is_container(a.type, parent, &skip)) {
      a.payload = read(at + a.header, skip);
      // Leaves inside a container are always loaded; the caller's load_leaves governs just the
      // level it asked for.
      a.children = parse_range(read, at + a.header + skip, at + a.size, a.type, true);
    } else if (load_leaves || a.type == "moov") {
      a.payload = read(at + a.header, a.size - a.header);
    }
    atoms.push_back(std::move(a));
    at += atoms.back().size;
  }
  return atoms;
}

// The vector is captured by reference and must outlive the returned reader.
inline Reader buffer_reader(const std::vector<unsigned char>& bytes) {
  return [&bytes](uint64_t offset, uint64_t length) {
    if (offset + length > bytes.size()) throw std::runtime_error("read past buffer");
    return std::vector<unsigned char>(bytes.begin() + offset, bytes.begin() + offset + length);
  };
}

// The handle is borrowed, not owned. Each call seeks first, so reads may come in any order, but
// they move the handle's shared position.
inline Reader file_reader(FILE* f) {
  return [f](uint64_t offset, uint64_t length) {
    std::vector<unsigned char> out(length);
    if (fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) throw std::runtime_error("seek");
    if (length && fread(out.data(), 1, length, f) != length) throw std::runtime_error("short read");
    return out;
  };
}

struct File {
  FILE* f = nullptr;
  uint64_t size = 0;
  std::vector<Atom> top;  // mdat payloads are not loaded
  explicit File(const std::string& path) {
    f = fopen(path.c_str(), "rb");
    if (!f) throw std::runtime_error("cannot open " + path);
    fseeko(f, 0, SEEK_END);
    size = static_cast<uint64_t>(ftello(f));
    top = parse_range(file_reader(f), 0, size, "file", false);
  }
  ~File() { fclose(f); }
  // The destructor closes the handle, so a copy would close it twice.
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  std::vector<unsigned char> read(uint64_t offset, uint64_t length) const {
    return file_reader(f)(offset, length);
  }
  const Atom& moov() const {
    for (const Atom& a : top)
      if (a.type == "moov") return a;
    throw std::runtime_error("no moov");
  }
};

// Sample table of one track.
struct Track {
  uint32_t id = 0;
  std::string handler;      // vide, soun, tmcd
  std::string sample_type;  // type of the stsd entry
  uint32_t media_timescale = 0;
  uint32_t media_duration = 0;
  uint32_t track_duration = 0;
  std::vector<uint64_t> chunk_offsets;
  bool co64 = false;
  std::vector<uint32_t> sample_sizes;  // one per sample
  // Expanded from the stsc runs to one entry per chunk.
  std::vector<uint32_t> samples_per_chunk;
  std::vector<std::pair<uint32_t, uint32_t>> stts;  // (count, duration)
  std::vector<uint32_t> tref_tmcd;
  // (offset, size) of every sample, from the chunk offsets and the stsc runs.
  std::vector<std::pair<uint64_t, uint32_t>> samples;
  // (offset, byte length) of every chunk.
  std::vector<std::pair<uint64_t, uint64_t>> chunks;
};

inline Track read_track(const Atom& trak) {
  Track t;
  // The fixed offsets in tkhd and mdhd are those of version 0 atoms, with 32-bit times.
  const Atom& tkhd = trak.at("tkhd");
  t.id = be32(tkhd.payload.data() + 12);
  t.track_duration = be32(tkhd.payload.data() + 20);
  const Atom& mdhd = trak.at("mdia/mdhd");
  t.media_timescale = be32(mdhd.payload.data() + 12);
  t.media_duration = be32(mdhd.payload.data() + 16);
  t.handler.assign(reinterpret_cast<const char*>(trak.at("mdia/hdlr").payload.data() + 8), 4);
  if (const Atom* tref = trak.find("tref"))
    for (const Atom* e : tref->all("tmcd"))
      for (size_t i = 0; i + 4 <= e->payload.size(); i += 4)
        t.tref_tmcd.push_back(be32(e->payload.data() + i));
  const Atom& stbl = trak.at("mdia/minf/stbl");
  const Atom& stsd = stbl.at("stsd");
  if (be32(stsd.payload.data() + 4) != 1 || stsd.children.size() != 1)
    throw std::runtime_error("stsd must list one entry");
  t.sample_type = stsd.children[0].type;

  const Atom& stts = stbl.at("stts");
  for (uint32_t i = 0, n = be32(stts.payload.data() + 4); i < n; ++i)
    t.stts.emplace_back(be32(stts.payload.data() + 8 + 8 * i), be32(stts.payload.data() + 12 + 8 * i));

  const Atom* co = stbl.find("stco");
  if (!co) {
    co = &stbl.at("co64");
    t.co64 = true;
  }
  const uint32_t chunks = be32(co->payload.data() + 4);
  // Four chunks need 24 payload bytes in stco and 40 in co64. The 64-bit arithmetic keeps a large
  // count from wrapping.
  if (co->payload.size() != 8 + uint64_t(chunks) * (t.co64 ? 8 : 4))
    throw std::runtime_error("chunk offset table size");
  for (uint32_t i = 0; i < chunks; ++i)
    t.chunk_offsets.push_back(t.co64 ? be64(co->payload.data() + 8 + 8 * i)
                                     : be32(co->payload.data() + 8 + 4 * i));

  const Atom& stsc = stbl.at("stsc");
  const uint32_t runs = be32(stsc.payload.data() + 4);
  if (stsc.payload.size() != 8 + 12ull * runs) throw std::runtime_error("stsc size");
  // Chunk numbers in stsc start at 1, and a run lasts until the next run's first chunk. The last
  // run that starts at or before c wins, which relies on ascending runs: (1, 48000) and (4, 16160)
  // over four chunks give 48000 three times, then 16160.
  for (uint32_t c = 1; c <= chunks; ++c) {
    uint32_t per = 0;
    for (uint32_t r = 0; r < runs; ++r)
      if (be32(stsc.payload.data() + 8 + 12 * r) <= c) per = be32(stsc.payload.data() + 12 + 12 * r);
    t.samples_per_chunk.push_back(per);
  }

  const Atom& stsz = stbl.at("stsz");
  // A nonzero common size applies to every sample, and the per-sample table is then not read.
  const uint32_t common = be32(stsz.payload.data() + 4);
  const uint32_t count = be32(stsz.payload.data() + 8);
  if (common == 0 && stsz.payload.size() != 12 + 4ull * count) throw std::runtime_error("stsz size");
  for (uint32_t i = 0; i < count; ++i)
    t.sample_sizes.push_back(common ? common : be32(stsz.payload.data() + 12 + 4 * i));

  // The sample index carries on across chunks, while the offset restarts at each chunk. Sizes 10
  // and 20 in a chunk at 48 give samples (48, 10) and (58, 20) and the chunk (48, 30).
  size_t s = 0;
  for (uint32_t c = 0; c < chunks; ++c) {
    uint64_t at = t.chunk_offsets[c];
    const uint64_t start = at;
    for (uint32_t k = 0; k < t.samples_per_chunk[c] && s < t.sample_sizes.size(); ++k, ++s) {
      t.samples.emplace_back(at, t.sample_sizes[s]);
      at += t.sample_sizes[s];
    }
    t.chunks.emplace_back(start, at - start);
  }
  if (s != t.sample_sizes.size()) throw std::runtime_error("samples left without a chunk");
  return t;
}

// Tracks keep the order of the trak atoms in moov, so tests can pick them by index.
inline std::vector<Track> read_tracks(const Atom& moov) {
  std::vector<Track> tracks;
  for (const Atom* trak : moov.all("trak")) tracks.push_back(read_track(*trak));
  return tracks;
}

}  // namespace mov_walk
