// libFuzzer target: arbitrary bytes as a QuickTime movie, through zelvo-decode's reading of the
// movie header, the count of the frames its table places and the walk over them. Nothing may
// crash or read outside the bytes; every frame walked lies inside the file, in order, and the walk
// places exactly the frames counted.
#include <stdio.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "host/decode/movie_table.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;  // fmemopen refuses an empty buffer; the program refuses an empty file
  FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!f) return 0;
  try {
    zdecode::Movie m = zdecode::read_movie(f, size);
    check(m.header.size() <= size);
    zdecode::locate_frames(m);
    check(m.codec || m.located == 0);
    if (m.codec) {
      check(m.width > 0 && m.height > 0);
      check(zdecode::largest_hap_frame(m.width, m.height) > 0);
    }
    // A count claimed in a few bytes may be large: walk a bounded start of it.
    const uint64_t limit = std::min<uint64_t>(m.located, 1 << 16);
    uint64_t next = 0;
    zdecode::walk_frames(m, limit, [&](uint64_t index, uint64_t offset, uint32_t bytes) {
      check(index == next++);
      check(offset <= size && bytes <= size - offset);
    });
    check(next == limit);
  } catch (const zdecode::NotAMovie&) {
  } catch (const zdecode::OutOfMemory&) {
  }
  fclose(f);
  return 0;
}
