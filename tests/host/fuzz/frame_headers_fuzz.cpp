// libFuzzer target: arbitrary bytes as one frame of zelvo-decode's movies, through the check of
// its headers that comes before its body is read, at a few frame sizes (those of the seeds, and
// one the bytes choose). Nothing may crash or read outside the frame, and the part it keeps lies
// inside the frame.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/decode/frame_headers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const zdecode::ReadFrameBytes read = [&](uint64_t at, unsigned char* out, size_t n) {
    if (at > size || n > size - at) std::abort();  // past the frame its headers said it holds
    if (n) memcpy(out, data + at, n);
  };
  const uint32_t chosen_w = size >= 2 ? 1u + (data[size - 1] | data[size - 2] << 8) : 1;
  const uint32_t chosen_h = size >= 4 ? 1u + (data[size - 3] | data[size - 4] << 8) : 1;
  const uint32_t sizes[][2] = {{4, 4}, {16, 12}, {64, 32}, {chosen_w, chosen_h}};
  std::vector<unsigned char> head, scratch;
  for (const auto& wh : sizes) {
    try {
      zdecode::FramePeek peek(read, size, &head, &scratch);
      const uint64_t keep = zdecode::check_frame_headers(peek, size, wh[0], wh[1]);
      if (keep > size) std::abort();
    } catch (const zdecode::FrameDamage&) {
    }
  }
  return 0;
}
