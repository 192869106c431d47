// BC7 textures decoded by Pillow (Debian's python3-pil), a decoder that shares nothing with ours:
// a table error common to our encoder and decoder survives every round trip, not this one.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/time_limit.h"

namespace pillow {

// The RGBA pixels (4 bytes a pixel, rows of 4 * width bytes) of `blocks`, a texture of
// ceil(width / 4) x ceil(height / 4) BC7 blocks stored row by row. Throws when Python or Pillow
// cannot decode it.
inline std::vector<unsigned char> decode_bc7(const std::vector<unsigned char>& blocks,
                                             unsigned width, unsigned height,
                                             const std::string& scratch_prefix) {
  const unsigned bw = (width + 3) / 4, bh = (height + 3) / 4;
  if (blocks.size() != static_cast<size_t>(bw) * bh * 16)
    throw std::runtime_error("not a whole BC7 texture");
  const std::string in = scratch_prefix + ".bc7", out = scratch_prefix + ".rgba";
  FILE* f = fopen(in.c_str(), "wb");
  if (!f || fwrite(blocks.data(), 1, blocks.size(), f) != blocks.size())
    throw std::runtime_error("cannot write " + in);
  fclose(f);
  const std::string cmd =
      "/usr/bin/python3 -c \"import sys\nfrom PIL import Image\n"
      "data = open(sys.argv[1], 'rb').read()\n"
      "img = Image.frombytes('RGBA', (int(sys.argv[3]), int(sys.argv[4])), data, 'bcn', 7)\n"
      "img = img.crop((0, 0, int(sys.argv[5]), int(sys.argv[6])))\n"
      "open(sys.argv[2], 'wb').write(img.tobytes())\" '" +
      in + "' '" + out + "' " + std::to_string(bw * 4) + " " + std::to_string(bh * 4) + " " +
      std::to_string(width) + " " + std::to_string(height) + " 2>&1";
  const ztest::Limited said = ztest::run_limited(cmd);
  unlink(in.c_str());
  if (said.wait_status != 0)
    throw std::runtime_error("Pillow could not decode BC7: " + said.out.substr(0, 2000));
  std::vector<unsigned char> rgba;
  char buf[512];
  size_t n;
  f = fopen(out.c_str(), "rb");
  if (!f) throw std::runtime_error("no output from Pillow");
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) rgba.insert(rgba.end(), buf, buf + n);
  fclose(f);
  unlink(out.c_str());
  if (rgba.size() != static_cast<size_t>(width) * height * 4)
    throw std::runtime_error("Pillow gave " + std::to_string(rgba.size()) + " bytes");
  return rgba;
}

}  // namespace pillow
