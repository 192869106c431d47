// Reading a QuickTime movie's header and walking its video track's frame table. The file is
// untrusted: every size is checked before it is used, and no sum of an offset and a length is
// formed before it is known to fit.
#include "host/decode/movie_table.h"

#include <errno.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <new>

namespace zdecode {
namespace {

// A read past the last byte of a file that ends early: that part of the movie is gone.
struct Gone {};

uint32_t be32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint64_t be64(const unsigned char* p) { return (uint64_t(be32(p)) << 32) | be32(p + 4); }

// Reads the `n` bytes at `at` into `out` (zeros already), leaving out the holes of a sparse file:
// they read as zeros. False when the bytes cannot be read.
bool read_data_parts(FILE* f, uint64_t at, unsigned char* out, uint64_t n) {
  const int fd = fileno(f);
  if (fd < 0)  // not a file of the system (a test's bytes in memory)
    return fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0 && fread(out, 1, n, f) == n;
  const uint64_t end = at + n;
  for (uint64_t pos = at; pos < end;) {
    off_t data = lseek(fd, static_cast<off_t>(pos), SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // a hole to the end of the file
    if (data < 0) data = static_cast<off_t>(pos);  // holes unknown here: all of it is read
    if (static_cast<uint64_t>(data) >= end) break;
    off_t hole = lseek(fd, data, SEEK_HOLE);
    if (hole < 0 || static_cast<uint64_t>(hole) > end) hole = static_cast<off_t>(end);
    for (pos = static_cast<uint64_t>(data); pos < static_cast<uint64_t>(hole);) {
      const ssize_t got = pread(fd, out + (pos - at), static_cast<size_t>(hole - static_cast<off_t>(pos)),
                                static_cast<off_t>(pos));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      pos += static_cast<uint64_t>(got);
    }
  }
  // A hole to the end is only one if the file still reaches the end.
  struct stat st;
  return fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) >= end;
}

}  // namespace

HeaderBytes& HeaderBytes::operator=(HeaderBytes&& o) noexcept {
  if (this != &o) {
    release();
    p_ = o.p_;
    n_ = o.n_;
    o.p_ = nullptr;
    o.n_ = 0;
  }
  return *this;
}

void HeaderBytes::release() {
  if (p_) munmap(p_, static_cast<size_t>(n_));
  p_ = nullptr;
  n_ = 0;
}

bool HeaderBytes::allocate(uint64_t n) {
  release();
  if (n == 0) return true;
  if (n > SIZE_MAX) return false;
  // Anonymous pages read as zeros and take memory only once written.
  void* p = mmap(nullptr, static_cast<size_t>(n), PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return false;
  p_ = static_cast<unsigned char*>(p);
  n_ = n;
  return true;
}

// A range that is `cut` finds, past its end, a part of the movie that is gone (Gone), not a
// damaged one (NotAMovie).
void Bytes::need(uint64_t at, uint64_t len, const char* what) const {
  if (has(at, len)) return;
  if (cut) throw Gone{};
  throw NotAMovie(std::string("the ") + what + " is cut short");
}

uint32_t Bytes::u32(uint64_t at, const char* what) const {
  need(at, 4, what);
  return be32(p + at);
}

uint64_t Bytes::u64(uint64_t at, const char* what) const {
  need(at, 8, what);
  return be64(p + at);
}

namespace {

// The child atoms of `parent` (its payload from `skip` bytes on) with the type `type`. In a
// cut parent the last child may be cut too, or its header gone.
std::vector<Bytes> children(const Bytes& parent, uint64_t skip, const char* type) {
  std::vector<Bytes> found;
  uint64_t at = skip;
  while (at < parent.n) {
    if (parent.n - at < 8) {
      if (parent.cut) break;
      throw NotAMovie("an atom header is cut short");
    }
    uint64_t size = be32(parent.p + at), header = 8;
    bool cut = false;
    if (size == 1) {
      if (parent.n - at < 16) {
        if (parent.cut) break;
        throw NotAMovie("an atom header is cut short");
      }
      size = be64(parent.p + at + 8);
      header = 16;
    } else if (size == 0) {
      size = parent.n - at;  // to the end of the parent
      cut = parent.cut;
    }
    if (size < header) throw NotAMovie("an atom is smaller than its header");
    if (size > parent.n - at) {
      if (!parent.cut) throw NotAMovie("an atom runs past its parent");
      size = parent.n - at;  // the file ends inside it
      cut = true;
    }
    if (memcmp(parent.p + at + 4, type, 4) == 0)
      found.push_back(Bytes{parent.p + at + header, size - header, cut});
    at += size;
  }
  return found;
}

Bytes child(const Bytes& parent, const char* type, uint64_t skip = 0) {
  std::vector<Bytes> c = children(parent, skip, type);
  if (c.empty()) {
    if (parent.cut) throw Gone{};
    throw NotAMovie(std::string("no '") + type + "' atom");
  }
  return c.front();
}

const Codec kCodecs[] = {{"Hap1", "Hap"},          {"Hap5", "Hap Alpha"},
                         {"HapY", "Hap Q"},        {"HapM", "Hap Q Alpha"},
                         {"HapA", "Hap Alpha-Only"}, {"Hap7", "Hap R"}};

// The frame count that the time-to-sample table gives, if it is there whole.
bool stts_frames(const Bytes& stbl, uint64_t* frames) {
  try {
    const Bytes stts = child(stbl, "stts");
    const uint64_t entries = stts.u32(4, "time-to-sample table");
    if ((stts.n - 8) / 8 < entries) return false;
    uint64_t sum = 0;
    for (uint64_t e = 0; e < entries; ++e) sum += stts.u32(8 + 8 * e, "time-to-sample table");
    *frames = sum;
    return true;
  } catch (const Gone&) {
  } catch (const NotAMovie&) {
  }
  return false;
}

// The three tables that place the frames: sample sizes, chunk offsets, samples per chunk.
struct FrameTable {
  Bytes stsz, co, stsc;
  bool wide = false;     // 64-bit chunk offsets (co64)
  uint32_t common = 0;   // one size for every frame; 0: a size per frame in stsz
  uint64_t count = 0;    // frames
  uint64_t chunks = 0;
  uint64_t runs = 0;     // entries of stsc
};

// The tables, each checked to hold what it claims; in a cut file a table may stop short (its
// reads then find the part that is gone). `file_cut`: a frame past the end of the file was cut off.
FrameTable frame_table(const Bytes& stbl, uint64_t file_size, bool file_cut) {
  FrameTable t;
  // Sample sizes: one common size or one per sample, each frame inside the file.
  t.stsz = child(stbl, "stsz");
  t.common = t.stsz.u32(4, "sample size table");
  t.count = t.stsz.u32(8, "sample size table");
  if (t.common ? !file_cut && t.count > file_size / t.common
               : !t.stsz.cut && (t.stsz.n - 12) / 4 < t.count)
    throw NotAMovie("the sample size table does not fit the file");
  // Chunk offsets, 32 or 64 bits.
  std::vector<Bytes> co = children(stbl, 0, "stco");
  t.wide = co.empty();
  if (t.wide) co = children(stbl, 0, "co64");
  if (co.empty()) {
    if (stbl.cut) throw Gone{};
    throw NotAMovie("no chunk offset table");
  }
  t.co = co[0];
  t.chunks = t.co.u32(4, "chunk offset table");
  if (!t.co.cut && (t.co.n - 8) / (t.wide ? 8 : 4) < t.chunks)
    throw NotAMovie("the chunk offset table is cut short");
  // Sample-to-chunk runs: (first chunk, samples per chunk), first chunks rising from 1.
  t.stsc = child(stbl, "stsc");
  t.runs = t.stsc.u32(4, "sample-to-chunk table");
  if (!t.stsc.cut && (t.stsc.n - 8) / 12 < t.runs)
    throw NotAMovie("the sample-to-chunk table is cut short");
  return t;
}

using Visit = std::function<void(uint64_t, uint64_t, uint32_t)>;

// Walks the frames in order, up to `limit`, counting them in *placed; calls `visit` for each when
// given. Without `visit`, a chunk of frames of one common size is taken whole, so a count claimed
// in a few bytes costs no time. Throws Gone at the first frame a cut file has lost, NotAMovie for a
// table a whole file cannot have.
void walk(const FrameTable& t, uint64_t file_size, bool file_cut, uint64_t limit, const Visit* visit,
          uint64_t* placed) {
  uint64_t& s = *placed;
  const uint64_t end = std::min(t.count, limit);
  for (uint64_t r = 0; r < t.runs && s < end; ++r) {
    const uint64_t first = t.stsc.u32(8 + 12 * r, "sample-to-chunk table");
    const uint64_t per = t.stsc.u32(12 + 12 * r, "sample-to-chunk table");
    // A run ends where the next begins; when the next is gone only its first chunk is sure.
    uint64_t last = t.chunks + 1;
    if (r + 1 < t.runs) last = t.stsc.has(20 + 12 * r, 4) ? t.stsc.u32(20 + 12 * r, "") : first + 1;
    if (first < 1 || last <= first || last > t.chunks + 1)
      throw NotAMovie("the sample-to-chunk table is out of order");
    for (uint64_t c = first; c < last && s < end; ++c) {
      uint64_t at = t.wide ? t.co.u64(8 + 8 * (c - 1), "chunk offset table")
                           : t.co.u32(8 + 4 * (c - 1), "chunk offset table");
      if (!visit && t.common) {
        const uint64_t n = std::min(per, end - s);
        const uint64_t fit = at <= file_size ? (file_size - at) / t.common : 0;
        if (n <= fit) {
          s += n;
          continue;
        }
        if (!file_cut) throw NotAMovie("a frame lies past the end of the file");
        s += fit;
        throw Gone{};
      }
      for (uint64_t k = 0; k < per && s < end; ++k, ++s) {
        const uint32_t size = t.common ? t.common : t.stsz.u32(12 + 4 * s, "sample size table");
        if (at > file_size || size > file_size - at) {
          if (file_cut) throw Gone{};
          throw NotAMovie("a frame lies past the end of the file");
        }
        if (visit) (*visit)(s, at, size);
        at += size;
      }
    }
  }
  if (s < end) throw NotAMovie("some frames belong to no chunk");
}

}  // namespace

Movie read_movie(FILE* f, uint64_t file_size) {
  Movie m;
  m.file_size = file_size;
  // Top-level atoms, read header by header: the sample data is never loaded here. Our movies
  // put the movie header (moov) after the frames (mdat); others put it first.
  bool have_moov = false, moov_cut = false;
  if (file_size == 0) throw NotAMovie("it is empty");
  for (uint64_t at = 0; at < file_size;) {
    unsigned char h[16];
    const uint64_t want = std::min<uint64_t>(16, file_size - at);
    if (fseeko(f, static_cast<off_t>(at), SEEK_SET) != 0 || fread(h, 1, want, f) != want)
      throw NotAMovie("its atoms cannot be read");
    if (want < 8) {
      if (at == 0) throw NotAMovie("it is too short to be a movie");
      m.cut = true;  // the file ends inside an atom header
      break;
    }
    if (at == 0 && memcmp(h + 4, "ftyp", 4) != 0 && memcmp(h + 4, "moov", 4) != 0 &&
        memcmp(h + 4, "wide", 4) != 0 && memcmp(h + 4, "mdat", 4) != 0 &&
        memcmp(h + 4, "free", 4) != 0)
      throw NotAMovie("it does not start like a QuickTime movie");
    uint64_t size = be32(h), header = 8;
    if (size == 1) {
      if (want < 16) {
        m.cut = true;
        break;
      }
      size = be64(h + 8);
      header = 16;
    }
    if (size == 0) size = file_size - at;  // to the end of the file
    if (size < header) {
      if (have_moov) break;  // bytes after the movie header are not needed
      throw NotAMovie("an atom is smaller than its header");
    }
    bool atom_cut = false;
    if (size > file_size - at) {
      m.cut = atom_cut = true;  // the file ends inside this atom
      size = file_size - at;
    }
    if (memcmp(h + 4, "mdat", 4) == 0) m.has_media = true;
    if (!have_moov && memcmp(h + 4, "moov", 4) == 0) {
      // Only bytes the file holds are read (`size` stops at its end), at most this many.
      if (size - header > kLargestMovieHeader)
        throw NotAMovie("its movie header holds " + std::to_string(size - header) +
                        " bytes, more than the 1 GiB this program reads");
      if (!m.header.allocate(size - header))
        throw OutOfMemory("not enough memory to read its movie header (" + std::to_string(size - header) +
                          " bytes)");
      if (!read_data_parts(f, at + header, m.header.data(), m.header.size()))
        throw NotAMovie("its movie header cannot be read");
      have_moov = true;
      moov_cut = atom_cut;
    }
    at += size;
  }
  if (!have_moov) {
    // It starts like a movie but its header is gone. Ours put it last: an unfinished movie of
    // ours has its media data (mdat, size 0: to the end of the file) and no movie header, and
    // a copy cut anywhere before the header's end has lost it.
    m.cut = true;
    m.has_header = m.frames_known = false;
    return m;
  }

  const Bytes top{m.header.data(), m.header.size(), moov_cut};
  try {
    for (const Bytes& trak : children(top, 0, "trak")) {
      const Bytes mdia = child(trak, "mdia");
      const Bytes hdlr = child(mdia, "hdlr");
      if (hdlr.n < 12 && hdlr.cut) throw Gone{};
      if (hdlr.n < 12 || memcmp(hdlr.p + 8, "vide", 4) != 0) continue;
      const Bytes stbl = child(child(mdia, "minf"), "stbl");

      const Bytes stsd = child(stbl, "stsd");
      if (stsd.u32(4, "sample description") < 1)
        throw NotAMovie("the video track has no sample description");
      const uint64_t entry_size = stsd.u32(8, "sample description");
      if (entry_size < 8 + 28) throw NotAMovie("the video sample description is cut short");
      stsd.need(8, entry_size, "video sample description");
      const Bytes entry{stsd.p + 8, entry_size};
      for (const Codec& c : kCodecs)
        if (memcmp(entry.p + 4, c.tag, 4) == 0) m.codec = &c;
      if (!m.codec) {
        std::string tag(reinterpret_cast<const char*>(entry.p + 4), 4);
        for (char& ch : tag)
          if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) > 0x7e) ch = '?';
        throw NotAMovie("its video is '" + tag + "', not one of the Hap codecs");
      }
      m.width = (uint32_t(entry.p[32]) << 8) | entry.p[33];
      m.height = (uint32_t(entry.p[34]) << 8) | entry.p[35];
      if (m.width == 0 || m.height == 0) throw NotAMovie("the video has no frame size");
      m.stbl = stbl;

      // From here on a part that is gone only shortens the list of frames.
      try {
        m.frames = child(stbl, "stsz").u32(8, "sample size table");
      } catch (const Gone&) {
        m.frames_known = stts_frames(stbl, &m.frames);
      }
      return m;
    }
    if (top.cut) throw Gone{};
    throw NotAMovie("it has no video track");
  } catch (const Gone&) {
    // The file ends before the video's description: nothing of it can be read.
    m.codec = nullptr;
    m.frames_known = false;
    m.cut = true;
    return m;
  }
}

void locate_frames(Movie& m) {
  m.frames_located = true;
  m.located = 0;
  if (!m.codec) return;
  // A header-first file cut right after its header has lost its media data (mdat) whole.
  const bool file_cut = m.cut || !m.has_media;
  try {
    const FrameTable t = frame_table(m.stbl, m.file_size, file_cut);
    walk(t, m.file_size, file_cut, UINT64_MAX, nullptr, &m.located);
  } catch (const Gone&) {
    m.cut = true;  // the frames located before the gap are kept, in order
  }
}

void walk_frames(const Movie& m, uint64_t limit, const Visit& visit) {
  if (!m.codec || limit == 0) return;
  const bool file_cut = m.cut || !m.has_media;
  uint64_t placed = 0;
  try {
    const FrameTable t = frame_table(m.stbl, m.file_size, file_cut);
    walk(t, m.file_size, file_cut, limit, &visit, &placed);
  } catch (const Gone&) {
    // Not before `limit`: locate_frames walked the same bytes and counted the frames before it.
  }
}

uint64_t largest_hap_frame(uint32_t width, uint32_t height) {
  const uint64_t blocks = uint64_t{(width + 3) / 4} * ((height + 3) / 4);
  // Per texture: its section header (8), the decode instructions' header (8) and its three
  // tables' headers (8 each) and entries (1 + 4 + 4 per chunk, a chunk holding at least one
  // block), and the chunks, each at most what Snappy makes of n bytes: 32 + n + n / 6.
  const auto texture = [blocks](uint64_t bytes_per_block) {
    const uint64_t bytes = blocks * bytes_per_block;
    return 8 + 8 + 3 * 8 + 9 * blocks + 32 * blocks + bytes + bytes / 6;
  };
  // The largest pair: scaled YCoCg DXT5 (16 bytes a block) and alpha RGTC1 (8), in a section of
  // their own (8); and room for sections a reader skips.
  return 8 + texture(16) + texture(8) + 65536;
}

}  // namespace zdecode
