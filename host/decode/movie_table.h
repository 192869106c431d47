// The frame table of a Hap movie's video track, read from an untrusted QuickTime file: where each
// frame lies and how large it claims to be. Nothing is kept per frame: the frames are walked over
// the tables the file holds, so memory follows the movie header's bytes, never a count it claims.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zdecode {

// The movie's refusal before any frame was written: the reason, for "is not a Hap movie: ...".
struct NotAMovie : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Too little memory to read the movie header; says how large it is.
struct OutOfMemory : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The movie header is larger than this program reads (implausible even for ten million frames).
constexpr uint64_t kLargestMovieHeader = uint64_t(1) << 30;

// A byte range of the loaded movie header; reads outside it are refused, never made. A range
// that is `cut` stops where the file stops, short of its own size.
struct Bytes {
  const unsigned char* p = nullptr;
  uint64_t n = 0;
  bool cut = false;
  bool has(uint64_t at, uint64_t len) const { return at <= n && n - at >= len; }
  void need(uint64_t at, uint64_t len, const char* what) const;
  uint32_t u32(uint64_t at, const char* what) const;
  uint64_t u64(uint64_t at, const char* what) const;
};

struct Codec {
  const char* tag;
  const char* name;
};

// The movie header's bytes, zero-filled memory of their own: the parts of a sparse file that are
// holes are never read into it nor touched, so they take address space but no memory.
class HeaderBytes {
 public:
  HeaderBytes() = default;
  HeaderBytes(HeaderBytes&& o) noexcept : p_(o.p_), n_(o.n_) { o.p_ = nullptr, o.n_ = 0; }
  HeaderBytes& operator=(HeaderBytes&& o) noexcept;
  ~HeaderBytes() { release(); }
  // `n` zero bytes in place of what it held. False when memory runs out.
  bool allocate(uint64_t n);
  unsigned char* data() const { return p_; }
  uint64_t size() const { return n_; }

 private:
  void release();
  unsigned char* p_ = nullptr;
  uint64_t n_ = 0;
};

struct Movie {
  Movie() = default;
  Movie(Movie&&) = default;
  Movie& operator=(Movie&&) = default;
  Movie(const Movie&) = delete;  // the byte ranges point into `header`
  Movie& operator=(const Movie&) = delete;

  HeaderBytes header;  // the movie header's payload, as far as the file holds it
  uint64_t file_size = 0;

  const Codec* codec = nullptr;  // null only in a cut file whose video description is gone
  uint32_t width = 0, height = 0;
  Bytes stbl;                    // the video track's sample table (when codec is set)
  bool has_media = false;        // a media data atom (mdat) was found
  // A file that ends early: `located` counts the whole frames it still holds, from the first on.
  bool cut = false;
  bool has_header = true;     // false: the file ends before its movie header
  bool frames_known = true;   // whether `frames` (the movie's own frame count) is known
  uint64_t frames = 0;
  bool frames_located = false;  // locate_frames ran: `located` is set
  uint64_t located = 0;
};

// The movie header and the video track's description from `f` (file_size bytes). Throws NotAMovie
// with the reason; OutOfMemory when the movie header (at most kLargestMovieHeader bytes, and
// never more than the file holds) does not fit in memory. The frames are not walked yet.
Movie read_movie(FILE* f, uint64_t file_size);

// Whether walking the frames can change what is known: a whole file whose media data is there
// places every frame, or is refused by locate_frames.
inline bool may_hold_fewer_frames(const Movie& m) { return m.codec && (m.cut || !m.has_media); }

// Checks the video track's frame table against the file and counts the frames it places
// (m.located). In a file that ends early it stops at the first frame whose place, size or bytes
// are gone and marks the movie cut. Throws NotAMovie for a table that a whole file cannot have.
// Takes time in proportion to the table's bytes, never to a count it claims.
void locate_frames(Movie& m);

// Calls visit(index, offset, size) for the first `limit` frames that locate_frames counted, in
// order. What `visit` throws passes through.
void walk_frames(const Movie& m, uint64_t limit,
                 const std::function<void(uint64_t index, uint64_t offset, uint32_t size)>& visit);

// The most bytes a Hap frame of width x height can take, as its writers lay it out: the largest
// pair of textures, every chunk Snappy could make of them, their tables and section headers. A
// frame that claims more is damaged, and is not read.
uint64_t largest_hap_frame(uint32_t width, uint32_t height);

}  // namespace zdecode
