// The headers of a Hap frame, checked against the movie's frame size from the frame's first bytes
// before its body is read or anything is allocated for it: a frame whose headers do not fit costs
// nothing more than those bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <vector>

namespace zdecode {

// A frame that cannot be decoded, and why.
struct FrameDamage : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A frame's first bytes are read ahead of its body, at most this many: enough for its section
// headers and the chunk tables of any frame our writers make.
constexpr size_t kFrameHeadBytes = 64 << 10;

// Reads `n` bytes of the frame from its byte `at` into `out`, or throws.
using ReadFrameBytes = std::function<void(uint64_t at, unsigned char* out, size_t n)>;

// The bytes of a frame that its headers lead to: its first kFrameHeadBytes read once (into
// `head`, where the body is read after them), a few more wherever a header lies past them.
class FramePeek {
 public:
  FramePeek(const ReadFrameBytes& read, uint64_t frame_size, std::vector<unsigned char>* head,
            std::vector<unsigned char>* scratch)
      : read_(read), head_(*head), scratch_(*scratch) {
    head_.resize(static_cast<size_t>(std::min<uint64_t>(frame_size, kFrameHeadBytes)));
    read_(0, head_.data(), head_.size());
  }
  // The `n` bytes (at most kFrameHeadBytes) at `at`, inside the frame; valid until the next call.
  const unsigned char* at(uint64_t at, size_t n) {
    if (at <= head_.size() && head_.size() - at >= n) return head_.data() + at;
    scratch_.resize(n);
    read_(at, scratch_.data(), n);
    return scratch_.data();
  }

 private:
  const ReadFrameBytes& read_;
  std::vector<unsigned char>& head_;
  std::vector<unsigned char>& scratch_;
};

// Checks the headers of a frame that claims `frame_size` bytes against a movie of width x height:
// one top section of a known type inside the frame, each texture of a known format in a section
// that can hold a texture of that size (an uncompressed one exactly, a Snappy one by its stored
// length, a chunked one by its chunk tables). Returns the bytes of the frame to read: its top
// section's. Throws FrameDamage with the reason.
uint64_t check_frame_headers(FramePeek& f, uint64_t frame_size, uint32_t width, uint32_t height);

}  // namespace zdecode
