// libFuzzer target: arbitrary bytes as a sound input, through the WAV header reader and then the
// samples after it, as a file or pipe gives them (whole reads but at the end). Nothing may read
// outside the input; a usable header describes sound the host can take and ends where the
// samples start; the samples are exactly the input's bytes after the header, never past the data
// chunk. Once more with the input failing halfway: the failure is told, nothing crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/sound_input.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

struct Input {
  std::vector<unsigned char> bytes;
  size_t position = 0;
  size_t fail_at = SIZE_MAX;  // a read that reaches past this fails
};

zhost::ReadBytes reader(Input* in) {
  return [in](unsigned char* dst, size_t size) -> long {
    if (in->position + size > in->fail_at) return -1;
    const size_t n = std::min(size, in->bytes.size() - in->position);
    if (n) std::memcpy(dst, in->bytes.data() + in->position, n);
    in->position += n;
    return static_cast<long>(n);
  };
}

void whole(const uint8_t* data, size_t size) {
  Input in;
  in.bytes.assign(data, data + size);
  const zhost::ReadBytes read = reader(&in);
  zhost::SoundHeader h = zhost::read_sound_header(read);
  check(!h.read_failed);
  if (!h.not_raw.empty() || !h.error.empty()) return;  // refused
  uint64_t start = 0, length = size;
  if (h.wav) {
    check(h.channels == 1 || h.channels == 2);
    check(h.sample_size == 1 || h.sample_size == 2 || h.sample_size == 4);
    check(h.rate >= 1 && h.rate <= 768000);
    check(h.header_bytes == in.position && h.pending.empty());
    start = h.header_bytes;
    length = size - start;
    if (!h.to_end && h.data_bytes < length) length = h.data_bytes;
  } else {
    // Raw sound: the bytes read to look for a header are its first samples.
    check(h.pending.size() == in.position &&
          (in.position == 0 || std::memcmp(h.pending.data(), data, in.position) == 0));
  }
  const uint64_t header_bytes = h.header_bytes;
  zhost::SoundSamples samples(std::move(h), read);
  check(samples.sound_end(size) == start + length);
  std::vector<unsigned char> got;
  unsigned char block[1000];
  for (;;) {
    const long n = samples.read(block, sizeof block);
    check(n >= 0);
    got.insert(got.end(), block, block + n);
    if (static_cast<size_t>(n) < sizeof block) break;
  }
  check(got.size() == length && (length == 0 || std::memcmp(got.data(), data + start, length) == 0));
  check(samples.bytes_read() == length && samples.header_bytes() == header_bytes);
  check(samples.at_end());
}

void failing(const uint8_t* data, size_t size) {
  Input in;
  in.bytes.assign(data, data + size);
  in.fail_at = size / 2;
  const zhost::ReadBytes read = reader(&in);
  zhost::SoundHeader h = zhost::read_sound_header(read);
  if (h.read_failed || !h.not_raw.empty() || !h.error.empty()) return;
  zhost::SoundSamples samples(std::move(h), read);
  unsigned char block[1000];
  while (samples.read(block, sizeof block) == static_cast<long>(sizeof block)) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  whole(data, size);
  failing(data, size);
  return 0;
}
