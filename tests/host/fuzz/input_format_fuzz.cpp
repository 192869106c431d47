// libFuzzer target: arbitrary first bytes of an input, as the frame and sound inputs look at them
// to tell a movie, an image or a compressed file from raw data. Nothing may read outside the
// bytes given; a name, when one is given, is a plain line of text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/input_format.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Looks at exactly `size` bytes, alone in their own allocation so that any read past either end
// is caught.
std::string look(const uint8_t* data, size_t size) {
  std::vector<unsigned char> copy(data, data + size);
  const std::string name = zhost::known_format(copy.data(), size);
  for (char c : name) check(c >= 0x20 && c < 0x7F);
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // As the inputs look: at most kFormatProbeBytes, or fewer where the input ends first.
  const size_t probe = size < zhost::kFormatProbeBytes ? size : zhost::kFormatProbeBytes;
  const std::string name = look(data, probe);
  // Any longer start too: the function takes any size.
  if (size > probe) look(data, size);
  if (!name.empty()) {
    const std::string message = zhost::not_raw_message("the input x", name);
    check(message.find(name) != std::string::npos);
  }
  return 0;
}
