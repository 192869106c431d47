// zelvo-decode: reads the video track of a Hap movie (any of the six codecs, Hap R included)
// and writes its frames as raw 8-bit RGBA, top row first, for ffmpeg's rawvideo reader or a
// comparison with the source. The file is untrusted: every size is checked before it is used.
// A file that ends early gives the whole frames that what is left of its frame table places.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "HAP/DXT_Frame.h"
#include "platform/bc7enc/bc7_decode.h"
#include "platform/hap/hap.h"

namespace {

const char* const kUsage =
    "usage: zelvo-decode [-o OUTPUT] [--size] MOVIE.mov\n"
    "Writes the frames of a Hap movie (Hap, Hap Alpha, Hap Q, Hap Q Alpha, Hap Alpha-Only or\n"
    "Hap R) as raw 8-bit RGBA, top row first, to standard output or OUTPUT. Hap Alpha-Only\n"
    "frames come out grey (its plane in R, G and B), opaque. For example:\n"
    "  zelvo-decode in.mov | ffmpeg -f rawvideo -pix_fmt rgba -s WxH -i - out.png\n"
    "  -o FILE   write to FILE instead of standard output\n"
    "  --size    print the frame size as WxH and nothing else\n"
    "Exit 2: not a Hap movie (or a bad option); exit 1: a damaged frame, a write failure, or a\n"
    "movie cut short (the file ends early): the whole frames that what is left of its frame table\n"
    "still places are written first, and counted.\n";

// A refusal of the input before any frame was written (exit 2).
struct NotAMovie : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A read past the last byte of a file that ends early: that part of the movie is gone.
struct Gone {};

uint32_t be32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint64_t be64(const unsigned char* p) { return (uint64_t(be32(p)) << 32) | be32(p + 4); }

// A byte range of the loaded movie header; reads outside it are refused, never made. A range
// that is `cut` stops where the file stops, short of its own size: a read past its end finds
// a part of the movie that is gone (Gone), not a damaged one (NotAMovie).
struct Bytes {
  const unsigned char* p = nullptr;
  uint64_t n = 0;
  bool cut = false;
  bool has(uint64_t at, uint64_t len) const { return at <= n && n - at >= len; }
  void need(uint64_t at, uint64_t len, const char* what) const {
    if (has(at, len)) return;
    if (cut) throw Gone{};
    throw NotAMovie(std::string("the ") + what + " is cut short");
  }
  uint32_t u32(uint64_t at, const char* what) const {
    need(at, 4, what);
    return be32(p + at);
  }
  uint64_t u64(uint64_t at, const char* what) const {
    need(at, 8, what);
    return be64(p + at);
  }
};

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

struct Codec {
  const char* tag;
  const char* name;
};
const Codec kCodecs[] = {{"Hap1", "Hap"},          {"Hap5", "Hap Alpha"},
                         {"HapY", "Hap Q"},        {"HapM", "Hap Q Alpha"},
                         {"HapA", "Hap Alpha-Only"}, {"Hap7", "Hap R"}};

struct Movie {
  const Codec* codec = nullptr;  // null only in a cut file whose video description is gone
  uint32_t width = 0, height = 0;
  std::vector<std::pair<uint64_t, uint32_t>> samples;  // (offset, size) of each frame
  // A file that ends early: `samples` are the whole frames it still holds, from the first on.
  bool cut = false;
  bool has_header = true;     // false: the file ends before its movie header
  bool frames_known = true;   // whether `frames` (the movie's own frame count) is known
  uint64_t frames = 0;
};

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

// Appends the (offset, size) of each frame of the video track's sample table to m.samples, in
// order. In a cut file it stops (with Gone) at the first frame whose place, size or bytes are
// gone; what it appended before stays. `file_cut`: a frame past the end of the file was cut off.
void locate_frames(const Bytes& stbl, uint64_t file_size, bool file_cut, Movie& m) {
  // Sample sizes: one common size or one per sample, each frame inside the file.
  const Bytes stsz = child(stbl, "stsz");
  const uint32_t common = stsz.u32(4, "sample size table");
  const uint64_t count = stsz.u32(8, "sample size table");
  if (common ? !file_cut && count > file_size / common : !stsz.cut && (stsz.n - 12) / 4 < count)
    throw NotAMovie("the sample size table does not fit the file");
  // Chunk offsets, 32 or 64 bits.
  std::vector<Bytes> co = children(stbl, 0, "stco");
  const bool wide = co.empty();
  if (wide) co = children(stbl, 0, "co64");
  if (co.empty()) {
    if (stbl.cut) throw Gone{};
    throw NotAMovie("no chunk offset table");
  }
  const uint64_t chunks = co[0].u32(4, "chunk offset table");
  if (!co[0].cut && (co[0].n - 8) / (wide ? 8 : 4) < chunks)
    throw NotAMovie("the chunk offset table is cut short");
  // Sample-to-chunk runs: (first chunk, samples per chunk), first chunks rising from 1.
  const Bytes stsc = child(stbl, "stsc");
  const uint64_t runs = stsc.u32(4, "sample-to-chunk table");
  if (!stsc.cut && (stsc.n - 8) / 12 < runs) throw NotAMovie("the sample-to-chunk table is cut short");

  uint64_t s = 0;
  for (uint64_t r = 0; r < runs && s < count; ++r) {
    const uint64_t first = stsc.u32(8 + 12 * r, "sample-to-chunk table");
    const uint64_t per = stsc.u32(12 + 12 * r, "sample-to-chunk table");
    // A run ends where the next begins; when the next is gone only its first chunk is sure.
    uint64_t last = chunks + 1;
    if (r + 1 < runs) last = stsc.has(20 + 12 * r, 4) ? stsc.u32(20 + 12 * r, "") : first + 1;
    if (first < 1 || last <= first || last > chunks + 1)
      throw NotAMovie("the sample-to-chunk table is out of order");
    for (uint64_t c = first; c < last && s < count; ++c) {
      uint64_t at = wide ? co[0].u64(8 + 8 * (c - 1), "chunk offset table")
                         : co[0].u32(8 + 4 * (c - 1), "chunk offset table");
      for (uint64_t k = 0; k < per && s < count; ++k, ++s) {
        const uint32_t size = common ? common : stsz.u32(12 + 4 * s, "sample size table");
        if (at > file_size || size > file_size - at) {
          if (file_cut) throw Gone{};
          throw NotAMovie("a frame lies past the end of the file");
        }
        m.samples.emplace_back(at, size);
        at += size;
      }
    }
  }
  if (s != count) throw NotAMovie("some frames belong to no chunk");
}

// The frame table of the movie's first video track. A file that ends early (a render that was
// stopped, a copy cut short) gives what it still holds, marked `cut`.
Movie read_movie(FILE* f, uint64_t file_size) {
  Movie m;
  // Top-level atoms, read header by header: the sample data is never loaded here. Our movies
  // put the movie header (moov) after the frames (mdat); others put it first.
  std::vector<unsigned char> moov;
  bool have_moov = false, moov_cut = false, have_mdat = false;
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
    if (memcmp(h + 4, "mdat", 4) == 0) have_mdat = true;
    if (!have_moov && memcmp(h + 4, "moov", 4) == 0) {
      // Even ten million frames need far less than this.
      if (size - header > (1ull << 30)) throw NotAMovie("its movie header is implausibly large");
      moov.resize(size - header);
      if (fseeko(f, static_cast<off_t>(at + header), SEEK_SET) != 0 ||
          fread(moov.data(), 1, moov.size(), f) != moov.size())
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

  const Bytes top{moov.data(), moov.size(), moov_cut};
  try {
    for (const Bytes& trak : children(top, 0, "trak")) {
      const Bytes mdia = child(trak, "mdia");
      const Bytes hdlr = child(mdia, "hdlr");
      if (hdlr.n < 12 && hdlr.cut) throw Gone{};
      if (hdlr.n < 12 || memcmp(hdlr.p + 8, "vide", 4) != 0) continue;
      const Bytes stbl = child(child(mdia, "minf"), "stbl");

      const Bytes stsd = child(stbl, "stsd");
      if (stsd.u32(4, "sample description") < 1) throw NotAMovie("the video track has no sample description");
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

      // From here on a part that is gone only shortens the list of frames.
      try {
        m.frames = child(stbl, "stsz").u32(8, "sample size table");
      } catch (const Gone&) {
        m.frames_known = stts_frames(stbl, &m.frames);
      }
      // A header-first file cut right after its header has lost its media data (mdat) whole.
      try {
        locate_frames(stbl, file_size, m.cut || !have_mdat, m);
      } catch (const Gone&) {
        m.cut = true;  // the frames located before the gap are kept, in order
      }
      return m;
    }
    if (top.cut) throw Gone{};
    throw NotAMovie("it has no video track");
  } catch (const Gone&) {
    // The file ends before the video's description: nothing of it can be read.
    m.codec = nullptr;
    m.samples.clear();
    m.frames_known = false;
    return m;
  }
}

// One frame's textures, decoded and turned into RGBA rows.
class FrameDecoder {
 public:
  FrameDecoder(uint32_t width, uint32_t height) : width_(width), height_(height) {
    blocks_x_ = (width + 3) / 4;
    blocks_y_ = (height + 3) / 4;
  }

  // Decodes `frame` into `rgba` (width x height x 4 bytes); throws with the reason.
  void decode(const std::vector<unsigned char>& frame, unsigned char* rgba) {
    int count = 0;
    unsigned int r = HapGetFrameTextureCount(frame.data(), frame.size(), &count);
    if (r != HapResult_No_Error || count < 1 || count > 2) throw std::runtime_error("not a Hap frame");
    unsigned int formats[2] = {0, 0};
    for (int t = 0; t < count; ++t) {
      if (HapGetFrameTextureFormat(frame.data(), frame.size(), t, &formats[t]) != HapResult_No_Error)
        throw std::runtime_error("unreadable texture format");
      const uint64_t want = texture_bytes(formats[t]);
      if (want == 0) throw std::runtime_error("unknown texture format");
      if (textures_[t].size < want) {
        textures_[t].data.reset(new unsigned char[want]);
        textures_[t].size = want;
      }
      uint64_t used = 0;
      r = HapDecode(frame.data(), frame.size(), t, nullptr, nullptr, textures_[t].data.get(), want,
                    &used, nullptr);
      if (r != HapResult_No_Error || used != want)
        throw std::runtime_error(r == HapResult_Buffer_Too_Small || used != want
                                     ? "texture size does not match the frame size"
                                     : "damaged texture");
    }
    if (count == 2 && !(formats[0] == HapTextureFormat_YCoCg_DXT5 && formats[1] == HapTextureFormat_A_RGTC1))
      throw std::runtime_error("unexpected pair of textures");
    if (formats[0] == HapTextureFormat_RGBA_BPTC_UNORM) {
      bc7_decode_texture(textures_[0].data.get(), width_, height_, rgba, size_t{width_} * 4);
      return;
    }
    for (uint32_t by = 0; by < blocks_y_; ++by)
      for (uint32_t bx = 0; bx < blocks_x_; ++bx) {
        unsigned char px[64];
        block(formats[0], 0, by * blocks_x_ + bx, px);
        if (count == 2) {
          unsigned char alpha[16];
          uncompress_dxt5_alpha_bloc(textures_[1].data.get() + 8 * (uint64_t{by} * blocks_x_ + bx), alpha);
          for (int i = 0; i < 16; ++i) px[4 * i + 3] = alpha[i];
        }
        // Keep the pixels inside the picture (edge blocks may reach past it).
        for (uint32_t y = 0; y < 4 && by * 4 + y < height_; ++y)
          for (uint32_t x = 0; x < 4 && bx * 4 + x < width_; ++x)
            memcpy(rgba + (uint64_t{by * 4 + y} * width_ + bx * 4 + x) * 4, px + 4 * (4 * y + x), 4);
      }
  }

 private:
  uint64_t texture_bytes(unsigned int format) const {
    const uint64_t blocks = uint64_t{blocks_x_} * blocks_y_;
    switch (format) {
      case HapTextureFormat_RGB_DXT1:
      case HapTextureFormat_A_RGTC1: return blocks * 8;
      case HapTextureFormat_RGBA_DXT5:
      case HapTextureFormat_YCoCg_DXT5:
      case HapTextureFormat_RGBA_BPTC_UNORM: return blocks * 16;
    }
    return 0;
  }

  // Block `index` of texture `t` as 16 RGBA pixels.
  void block(unsigned int format, int t, uint64_t index, unsigned char* px) const {
    DXT_Frame tex{width_, height_, textures_[t].data.get(), textures_[t].size, DXT_CODEC_DXT1};
    unsigned char tmp[64];
    switch (format) {
      case HapTextureFormat_RGB_DXT1:
      case HapTextureFormat_YCoCg_DXT5:
        if (format == HapTextureFormat_RGB_DXT1) uncompress_dxt1_bloc(&tex, index * 8, tmp);
        else uncompress_dxt5_bloc_yCoCgScale(&tex, index * 16, tmp);
        for (int i = 0; i < 16; ++i) {
          memcpy(px + 4 * i, tmp + 3 * i, 3);
          px[4 * i + 3] = 255;
        }
        return;
      case HapTextureFormat_RGBA_DXT5:
        uncompress_dxt5_bloc(&tex, index * 16, tmp);  // A, R, G, B
        for (int i = 0; i < 16; ++i) {
          memcpy(px + 4 * i, tmp + 4 * i + 1, 3);
          px[4 * i + 3] = tmp[4 * i];
        }
        return;
      case HapTextureFormat_A_RGTC1:
        uncompress_dxt5_alpha_bloc(textures_[t].data.get() + index * 8, tmp);
        for (int i = 0; i < 16; ++i) {
          memset(px + 4 * i, tmp[i], 3);
          px[4 * i + 3] = 255;
        }
        return;
    }
  }

  struct Texture {
    std::unique_ptr<unsigned char[]> data;
    uint64_t size = 0;
  };
  uint32_t width_, height_, blocks_x_, blocks_y_;
  Texture textures_[2];
};

bool write_all(FILE* out, const unsigned char* p, size_t n) {
  return fwrite(p, 1, n, out) == n;
}

// What a cut file gave: "wrote 3 of its 10 frames" (`verb` "wrote") or "it holds 3 of its 10 frames".
std::string cut_note(const Movie& m, const std::string& input, const char* verb, size_t done) {
  std::string note = input + " is cut short: " + verb + " " + std::to_string(done);
  if (m.frames_known) return note + " of its " + std::to_string(m.frames) + " frames";
  note += done == 1 ? " frame" : " frames";
  if (!m.has_header)
    return note + "; the file ends before its movie header, which places the frames and gives their size";
  if (!m.codec) return note + "; the file ends inside its movie header, before the video's description";
  return note + "; its frame count is in the part that is gone";
}

}  // namespace

int main(int argc, char** argv) {
  std::string input, output;
  bool size_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--size") {
      size_only = true;
    } else if (arg == "-o" || arg == "--output") {
      if (i + 1 >= argc) {
        fprintf(stderr, "zelvo-decode: %s needs a file name\n", arg.c_str());
        return 2;
      }
      output = argv[++i];
    } else if (arg.size() > 1 && arg[0] == '-') {
      fprintf(stderr, "zelvo-decode: unknown option %s\n%s", arg.c_str(), kUsage);
      return 2;
    } else if (input.empty()) {
      input = arg;
    } else {
      fprintf(stderr, "zelvo-decode: one movie at a time (%s, then %s)\n", input.c_str(), arg.c_str());
      return 2;
    }
  }
  if (input.empty()) {
    fputs(kUsage, stderr);
    return 2;
  }

  FILE* in = fopen(input.c_str(), "rb");
  if (!in) {
    fprintf(stderr, "zelvo-decode: cannot open %s: %s\n", input.c_str(), strerror(errno));
    return 2;
  }
  struct stat st;
  if (fstat(fileno(in), &st) != 0 || !S_ISREG(st.st_mode)) {
    fprintf(stderr, "zelvo-decode: %s is not a regular file\n", input.c_str());
    fclose(in);
    return 2;
  }
  Movie movie;
  try {
    movie = read_movie(in, static_cast<uint64_t>(st.st_size));
  } catch (const std::exception& e) {
    fprintf(stderr, "zelvo-decode: %s is not a Hap movie: %s\n", input.c_str(), e.what());
    fclose(in);
    return 2;
  }
  if (size_only) {
    if (movie.codec) printf("%ux%u\n", movie.width, movie.height);
    if (movie.cut) {
      const std::string note = movie.codec
                                   ? cut_note(movie, input, "it holds", movie.samples.size())
                                   : input + " is cut short: its frame size is in the part that is gone";
      fprintf(stderr, "zelvo-decode: %s\n", note.c_str());
    }
    fclose(in);
    return movie.cut ? 1 : 0;
  }

  // Every failure from here on is exit 1, failing to make the output file included.
  FILE* out = stdout;
  const bool to_file = !output.empty() && output != "-";
  const std::string out_name = to_file ? output : "standard output";
  if (to_file) {
    out = fopen(output.c_str(), "wb");
    if (!out) {
      fprintf(stderr, "zelvo-decode: cannot write the frames to %s: %s\n", output.c_str(), strerror(errno));
      fclose(in);
      return 1;
    }
  } else if (isatty(STDOUT_FILENO)) {
    fprintf(stderr, "zelvo-decode: standard output is a terminal; pipe it or give -o FILE\n");
    fclose(in);
    return 2;
  }
  // A reader that stops early (head, a failed ffmpeg) is reported as a write failure below.
  signal(SIGPIPE, SIG_IGN);
  if (movie.codec) {
    std::string frames = std::to_string(movie.samples.size());
    if (movie.cut && movie.frames_known) frames += " of " + std::to_string(movie.frames);
    fprintf(stderr, "zelvo-decode: %s: %s (%s), %ux%u, %s frames, RGBA\n", input.c_str(), movie.codec->name,
            movie.codec->tag, movie.width, movie.height, frames.c_str());
  }

  int status = 0;
  size_t written = 0;
  const auto write_failure = [&] {
    return std::runtime_error("cannot write the frames to " + out_name + ": " + strerror(errno));
  };
  try {
    FrameDecoder decoder(movie.width, movie.height);
    // Not zero-filled: every frame writes every pixel before it is written out.
    const size_t frame_bytes = size_t{movie.width} * movie.height * 4;
    std::unique_ptr<unsigned char[]> rgba(new unsigned char[frame_bytes]);
    std::vector<unsigned char> frame;
    for (size_t i = 0; i < movie.samples.size(); ++i) {
      frame.resize(movie.samples[i].second);
      if (fseeko(in, static_cast<off_t>(movie.samples[i].first), SEEK_SET) != 0 ||
          fread(frame.data(), 1, frame.size(), in) != frame.size())
        throw std::runtime_error(input + ": frame " + std::to_string(i + 1) + " cannot be read: " +
                                 (ferror(in) ? strerror(errno) : "the file ends early"));
      try {
        decoder.decode(frame, rgba.get());
      } catch (const std::runtime_error& e) {
        throw std::runtime_error(input + ": frame " + std::to_string(i + 1) + " is damaged: " + e.what());
      }
      if (!write_all(out, rgba.get(), frame_bytes)) throw write_failure();
      ++written;
    }
    if (fflush(out) != 0) throw write_failure();
  } catch (const std::bad_alloc&) {
    fprintf(stderr, "zelvo-decode: not enough memory for %ux%u frames\n", movie.width, movie.height);
    status = 1;
  } catch (const std::exception& e) {
    fprintf(stderr, "zelvo-decode: %s\n", e.what());
    status = 1;
  }
  fclose(in);
  if (out != stdout && fclose(out) != 0 && status == 0) {
    fprintf(stderr, "zelvo-decode: cannot write the frames to %s: %s\n", out_name.c_str(), strerror(errno));
    status = 1;
  }
  if (movie.cut) {
    // After a failure above the frames written are fewer than the file holds: say what it holds.
    const std::string note = status == 0 ? cut_note(movie, input, "wrote", written)
                                         : cut_note(movie, input, "it holds", movie.samples.size());
    fprintf(stderr, "zelvo-decode: %s\n", note.c_str());
    status = 1;
  }
  return status;
}
